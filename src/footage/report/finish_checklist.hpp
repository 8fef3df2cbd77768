#pragma once
// The checklist shown before a processed filmed route is submitted: seven
// rows (the picture, the kept stops, the heights, the lane, the package, the
// name, the thumbnail), each with a verdict, the sentence the rider reads and
// the editor section that puts it right. It is also the light report's
// summary: a route may be submitted only when no row is a failure.
//
//   auto rows = finish::finish_rows(lines, stops, recipe, digest, bake_state, light_report);
//   bool may_submit = summary_is_free_of_failures(rows);   // footage/edit.hpp
//
// The rows are computed afresh from their inputs each time; nothing is kept.

#include "common/json_record.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/editor/editor_section.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/report/light_report.hpp"
#include "footage/recipe/recipe.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage::finish {

// The least picture height a route needs, and the height of 4K.
inline constexpr std::uint32_t minimum_picture_lines = 1440;
inline constexpr std::uint32_t sharp_picture_lines = 2160;
// A stop may keep this long standing still, and no longer.
inline constexpr double longest_kept_stop_s = 10;
// The gradient the heights row names; no band is compared with it.
inline constexpr double named_gradient_pct = 20;

// What a row checks, in the order of the rows.
enum class FinishCheck : std::uint8_t { Footage, Trims, Gradient, Lane, Package, Name, Thumbnail };
enum class RowVerdict : std::uint8_t { Ok, Warning, Failure };

constexpr auto json_enum(json::Tag<FinishCheck>) {
  using C = FinishCheck;
  return json::enumeration<C>("FinishCheck", {{"footage", C::Footage},
                                              {"trims", C::Trims},
                                              {"gradient", C::Gradient},
                                              {"lane", C::Lane},
                                              {"package", C::Package},
                                              {"name", C::Name},
                                              {"thumbnail", C::Thumbnail}});
}
constexpr auto json_enum(json::Tag<RowVerdict>) {
  using V = RowVerdict;
  return json::enumeration<V>("RowVerdict", {{"ok", V::Ok}, {"warning", V::Warning}, {"failure", V::Failure}});
}

struct CheckRow {
  FinishCheck check = FinishCheck::Footage;
  RowVerdict verdict = RowVerdict::Ok;
  std::string reason;
  std::optional<EditorSection> section;  // none: nothing in the editor fixes it
  friend bool operator==(const CheckRow&, const CheckRow&) = default;
};

// {"check": "trims", "verdict": "failure", "reason": "...", "section": "start_finish"},
// the section null when there is none.
constexpr auto json_record(json::Tag<CheckRow>) {
  return json::record<CheckRow>("FinishRow", {},  //
                                json::field("check", &CheckRow::check),
                                json::field("verdict", &CheckRow::verdict),
                                json::field("reason", &CheckRow::reason),
                                json::field("section", &CheckRow::section));
}

// `picture_lines`: the footage's picture height, none when the footage could
// not be measured on this machine. `stops`: where the camera stood still,
// none when they were not looked for. `recipe_sha256`: the recipe file's
// digest, for the package row.
std::array<CheckRow, 7> finish_rows(std::optional<std::uint32_t> picture_lines,
                                    const std::optional<std::vector<TimeRange>>& stops, const Recipe& recipe,
                                    std::string_view recipe_sha256, const std::optional<BakeState>& bake_state,
                                    const std::optional<LightReport>& light_report);

// The footage row alone, against a minimum height.
CheckRow picture_row(std::optional<std::uint32_t> picture_lines, std::uint32_t minimum);

// A time of footage as "{minutes}:{seconds}": below 0 is 0, rounded to the
// whole second with halves away from zero, seconds always two digits and
// minutes without bound (75.4 → "1:15", 3599.5 → "60:00").
std::string clock_text(double seconds);

nlohmann::ordered_json check_row_to_json(const CheckRow& row);

}  // namespace quillmost::footage::finish
