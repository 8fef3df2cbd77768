#pragma once
// The hub's level bar: the rider level, the XP still missing, the cols held,
// the way from this level to the next and the best completed set. Its
// numbers come afresh from the directory's "progress" on every ask; any
// failure hides the bar.
//
//   auto bar = level_bar_numbers(online::fetch_progress(identity, base));
//   nlohmann::ordered_json view = level_bar_json(bar);   // {"state": "shown", ...}

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "online/calls.hpp"
#include "online/errors.hpp"
#include "common/json_record.hpp"
#include "online/records.hpp"

namespace quillmost::progression {

struct LevelBarShown {
  std::uint8_t rider_level = 0;
  std::optional<std::uint64_t> xp_to_next;  // as the directory sent it
  std::uint64_t cols = 0;
  double fraction = 0;                         // 0 to 1, toward the next level
  std::optional<online::Rarity> set_mark;      // the highest completed set
  bool operator==(const LevelBarShown&) const = default;
};
constexpr auto json_record(json::Tag<LevelBarShown>) {
  using B = LevelBarShown;
  return json::record<B>("LevelBarShown", {}, json::field("rider_level", &B::rider_level),
                         json::field("xp_to_next", &B::xp_to_next), json::field("cols", &B::cols),
                         json::field("fraction", &B::fraction), json::field("set_mark", &B::set_mark));
}
// None: the bar is hidden.
using LevelBar = std::optional<LevelBarShown>;

// The bar as the hub receives it: {"state": "hidden"}, or {"state": "shown"}
// with the numbers' members.
struct LevelBarView {
  LevelBar bar;
};
void json_write(json::ValueWriter& w, const LevelBarView& view);
constexpr std::string_view json_typescript(json::Tag<LevelBarView>) {
  return "{ state: \"hidden\" } | ({ state: \"shown\" } & LevelBarShown)";
}
constexpr json::Refers<LevelBarShown> json_typescript_refers(json::Tag<LevelBarView>) { return {}; }

// The share of the way from the answer's level to the next one.
double level_fraction(std::uint8_t rider_level, std::uint64_t xp);

LevelBar level_bar_numbers(const std::expected<online::Progress, online::DirectoryError>& progress);

// {"state": "hidden"}, or {"state": "shown", "rider_level", "xp_to_next",
// "cols", "fraction", "set_mark"} in this order.
nlohmann::ordered_json level_bar_json(const LevelBar& bar);

// The command's body: never an error, a failure hides the bar.
LevelBarView progress_status(online::DirectoryIdentity& identity, std::string_view base);

}  // namespace quillmost::progression
