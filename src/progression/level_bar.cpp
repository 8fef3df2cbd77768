/*
 * Derives the level bar's numbers from one progress answer and writes them as JSON. A failed fetch
 * becomes an empty LevelBar, which is written as the hidden state.
 */
#include "progression/level_bar.hpp"

#include <algorithm>

#include "progression/levels.hpp"

namespace quillmost::progression {

double level_fraction(std::uint8_t rider_level, std::uint64_t xp) {
  // Must come before the lookup of the next level, which does not exist at the top.
  if (rider_level >= highest_rider_level) return 1.0;
  const std::uint64_t lo = xp_for_level(rider_level);
  const std::uint64_t hi = xp_for_level(static_cast<std::uint8_t>(rider_level + 1));
  if (hi <= lo) return 1.0;  // level 0 counts as level 1
  // XP below the level's start counts as 0 instead of wrapping. With bounds of 10000 and 15000,
  // 12000 XP would give 0.4.
  const std::uint64_t gained = xp > lo ? xp - lo : 0;
  return std::min(1.0, static_cast<double>(gained) / static_cast<double>(hi - lo));
}

LevelBar level_bar_numbers(const std::expected<online::Progress, online::DirectoryError>& progress) {
  if (!progress) return std::nullopt;
  std::optional<online::Rarity> best;
  for (online::Rarity set : progress->sets) {
    // Picks the highest completed set by the order of Rarity's enumerators; with no sets the mark
    // stays empty.
    if (!best || set > *best) best = set;
  }
  return LevelBarShown{.rider_level = progress->rider_level,
                       .xp_to_next = progress->xp_to_next,
                       .cols = progress->cols,
                       .fraction = level_fraction(progress->rider_level, progress->xp),
                       .set_mark = best};
}

void json_write(json::ValueWriter& w, const LevelBarView& view) {
  w.begin_object();
  w.key("state");
  w.string(view.bar ? "shown" : "hidden");
  // The bar's fields go beside state in the same object; a hidden bar has state alone.
  if (view.bar) json::write_fields(w, *view.bar);
  w.end_object();
}

nlohmann::ordered_json level_bar_json(const LevelBar& bar) { return json::to_ordered_json(LevelBarView{bar}); }

LevelBarView progress_status(online::DirectoryIdentity& identity, std::string_view base) {
  return {level_bar_numbers(online::fetch_progress(identity, base))};
}

}  // namespace quillmost::progression
