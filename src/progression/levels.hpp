#pragma once
// Rider levels from experience points, one fixed table of 50 levels, and the
// set mark a rarity stands for.
//
//   level_for_xp(4500) == 3; xp_for_level(4) == 6000; set_mark_of(Rarity::Legend) == 4

#include <cstdint>
#include <optional>

#include "progression/items.hpp"

namespace quillmost::progression {

inline constexpr std::uint8_t highest_rider_level = 50;

// The XP total at which a level is reached: 500 × (L − 1) × L, level 0
// counting as 1 and levels above 50 as 50. Level L + 1 takes 1000 × L more.
constexpr std::uint64_t xp_for_level(std::uint8_t level) {
  const std::uint64_t l = level < 1 ? 1 : (level > highest_rider_level ? highest_rider_level : level);
  return 500 * (l - 1) * l;
}

// The highest level from 1 to 50 whose XP is not above the total.
constexpr std::uint8_t level_for_xp(std::uint64_t xp) {
  for (std::uint8_t level = highest_rider_level; level > 1; --level) {
    if (xp_for_level(level) <= xp) return level;
  }
  return 1;
}

// The number 1 to 4 shown for a completed set; stock has none.
constexpr std::optional<std::uint8_t> set_mark_of(Rarity rarity) {
  if (rarity == Rarity::Stock) return std::nullopt;
  return static_cast<std::uint8_t>(rarity);
}

}  // namespace quillmost::progression
