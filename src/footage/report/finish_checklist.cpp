/*
 * Turns a recipe, and what is known of its footage and processing, into seven verdicts with a
 * sentence for each. finish_rows calls one function per row, and no row depends on another's
 * result, so a failure in one still leaves the others worked out in full. Missing inputs are
 * answered with a verdict: stops that were not looked for pass, while a missing light report or
 * picture height fails. Only picture_row can give a warning.
 */
#include "footage/report/finish_checklist.hpp"

#include "common/bytes.hpp"
#include "footage/report/package_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

namespace quillmost::footage {

namespace finish {

namespace {

CheckRow row(FinishCheck check, RowVerdict verdict, std::string reason, std::optional<EditorSection> section) {
  return CheckRow{check, verdict, std::move(reason), section};
}

// How much of a stop the recipe keeps: its overlap with every kept range.
double kept_time(const TimeRange& stop, const std::vector<TimeRange>& keep) {
  double kept = 0;
  // A range that does not meet the stop gives a negative length, which is raised to 0 so that it
  // takes nothing off the sum. A stop from 8 s to 24 s against ranges 0 to 10 and 20 to 30 keeps 2
  // + 4 = 6 s. Overlapping ranges would count twice, but check_recipe refuses those.
  for (const TimeRange& r : keep) kept += std::max(0.0, std::min(r.to_s, stop.to_s) - std::max(r.from_s, stop.from_s));
  return kept;
}

CheckRow trims_row(const std::optional<std::vector<TimeRange>>& stops, const Recipe& recipe) {
  constexpr auto section = EditorSection::StartFinish;
  // No list and an empty list both pass, but the reason tells them apart.
  if (!stops) {
    return row(FinishCheck::Trims, RowVerdict::Ok, "the footage's stops have not been looked for: no stops to check",
               section);
  }
  for (const TimeRange& stop : *stops) {
    const double kept = kept_time(stop, recipe.keep);
    // Exactly 10 s still passes. The first stop over the limit ends the search, so later ones only
    // show once it has been trimmed. The clock time shown is where the stop begins in the footage,
    // even if that moment is cut.
    if (kept > longest_kept_stop_s) {
      return row(FinishCheck::Trims, RowVerdict::Failure,
                 fmt::format("the stop at {} keeps {:.0f} s standing still: trim it to {:.0f} s or less",
                             clock_text(stop.from_s), kept, longest_kept_stop_s),
                 section);
    }
  }
  return row(FinishCheck::Trims, RowVerdict::Ok, fmt::format("no stop over {:.0f} s is kept", longest_kept_stop_s),
             section);
}

// A steep band is explained by a bridge that touches it, or by a height the
// recipe's profile edits changed inside it.
bool explained(const SteepBand& band, const LightReport& report, const HeightProfile& profile) {
  for (const NumberPair& bridge : report.bridges_m) {
    // Both ends count, so a bridge from 100 m to 150 m explains a band that starts at 150 m.
    if (bridge[0] <= band.to_m && bridge[1] >= band.from_m) return true;
  }
  // The shortest of the three lists sets the limit, so lists of uneven length are not read past
  // their end.
  const std::size_t points = std::min({profile.distance_m.size(), profile.raw_m.size(), profile.edited_m.size()});
  for (std::size_t i = 0; i < points; ++i) {
    const double at = profile.distance_m[i];
    // The heights are compared exactly, so any difference between raw and edited counts as an
    // edit, however small.
    if (at >= band.from_m && at <= band.to_m && profile.raw_m[i] != profile.edited_m[i]) return true;
  }
  return false;
}

// Takes the best evidence there is, in order: a survey comparison settles the row either way, and
// the steep bands are only looked at when there is none.
CheckRow gradient_row(const std::optional<LightReport>& report) {
  const auto make = [](RowVerdict verdict, std::string reason) {
    return row(FinishCheck::Gradient, verdict, std::move(reason), EditorSection::HeightProfile);
  };
  if (!report) return make(RowVerdict::Failure, "not processed yet: the gradient is measured while it is processed");
  if (report->gradient_check) {
    // The check may be absent or hold another alternative than a comparison. Both cases fall
    // through to the steep bands below.
    if (const auto* c = std::get_if<GradientCompared>(&report->gradient_check->value)) {
      // Both conditions are needed: a good typical value does not outweigh a single entry in
      // over_4_pts.
      if (c->typical_within && c->over_4_pts.empty()) {
        return make(RowVerdict::Ok,
                    fmt::format("the heights agree with the terrain survey: {:.1f} points typical, {:.1f} at worst "
                                "over 100 m",
                                c->typical_pts, c->worst_100m_pts));
      }
      return make(RowVerdict::Failure,
                  fmt::format("the heights disagree with the terrain survey: {:.1f} points typical, {:.1f} over "
                              "100 m at {:.0f} m",
                              c->typical_pts, c->worst_100m_pts, c->worst_at_m));
    }
  }
  // Must come before the loop, which reads through the optional profile.
  if (!report->profile) return make(RowVerdict::Failure, "the route has no height profile: process the route again");
  // One band without an explanation is enough to fail the row, and the first one found is the one
  // named.
  for (const SteepBand& band : report->profile->ridden.steep) {
    if (explained(band, *report, *report->profile)) continue;
    return make(RowVerdict::Failure,
                fmt::format("the heights were not checked against a terrain survey, and a gradient of {:.1f}% from "
                            "{:.0f} m to {:.0f} m that nothing explains: over {:.0f}% needs a bridge or a profile edit",
                            band.worst_pct, band.from_m, band.to_m, named_gradient_pct));
  }
  return make(RowVerdict::Ok, fmt::format("the heights were not checked against a terrain survey, and no "
                                          "unexplained gradient over {:.0f}%",
                                          named_gradient_pct));
}

CheckRow lane_row(const Recipe& recipe) {
  constexpr auto section = EditorSection::Lane;
  // Tested before the keyframes, so a keep-left recipe without a lane is told about the side
  // first.
  if (recipe.keep_side == KeepSide::Left) {
    return row(FinishCheck::Lane, RowVerdict::Failure, "keep-left is not ridden yet: riders keep right", section);
  }
  if (!recipe.road.empty()) return row(FinishCheck::Lane, RowVerdict::Ok, "set over the whole kept footage", section);
  return row(FinishCheck::Lane, RowVerdict::Failure, "no lane is set", section);
}

CheckRow package_row(std::string_view recipe_sha256, const std::optional<BakeState>& bake_state,
                     const std::optional<LightReport>& report) {
  std::optional<LightInputs> inputs;
  if (report) inputs = report->inputs;
  // No value means the package is up to date; otherwise it holds the reason why not.
  std::optional<std::string> why = package_freshness(recipe_sha256, bake_state, inputs);
  if (!why) return row(FinishCheck::Package, RowVerdict::Ok, "made from this recipe", std::nullopt);
  // Only reached when the package is not up to date, so a failed stage does not fail the row by
  // itself. It replaces the general reason with advice to process again.
  const bool failed =
      bake_state && std::any_of(bake_state->stages.begin(), bake_state->stages.end(),
                                [](const StageState& s) { return std::holds_alternative<StageFailed>(s.state); });
  if (failed) {
    return row(FinishCheck::Package, RowVerdict::Failure,
               "processing stopped before it was done: process the route again", std::nullopt);
  }
  return row(FinishCheck::Package, RowVerdict::Failure, std::move(*why), std::nullopt);
}

CheckRow name_row(const Recipe& recipe) {
  // A name made only of white space counts as no name. The view points into the recipe, and
  // formatting copies it before the row is returned.
  const std::string_view name = bytes::trim_unicode_whitespace(recipe.name);
  if (name.empty()) return row(FinishCheck::Name, RowVerdict::Failure, "the route has no name", EditorSection::Summary);
  return row(FinishCheck::Name, RowVerdict::Ok, fmt::format("\"{}\"", name), EditorSection::Summary);
}

CheckRow thumbnail_row(const Recipe& recipe) {
  // Tests whether a time is set, not its value, so a thumbnail at 0 s counts.
  if (!recipe.thumbnail) {
    return row(FinishCheck::Thumbnail, RowVerdict::Failure, "no thumbnail: pick a frame at the playhead",
               EditorSection::Summary);
  }
  return row(FinishCheck::Thumbnail, RowVerdict::Ok, "the frame at " + clock_text(*recipe.thumbnail),
             EditorSection::Summary);
}

}  // namespace

std::string clock_text(double seconds) {
  // Below 0 (and not a number) is 0; far past any footage's length the
  // count is held where a double still counts whole seconds exactly.
  constexpr double most = 9.0e15;
  // The cap comes before the conversion because turning a double too large for the integer type
  // into one is undefined. Rounding before the split lets seconds carry over: 59.6 becomes 60 and
  // reads "1:00", not "0:60".
  const double whole = seconds > 0 ? std::round(std::min(seconds, most)) : 0.0;
  const auto count = static_cast<std::uint64_t>(whole);
  return fmt::format("{}:{:02}", count / 60, count % 60);
}

CheckRow picture_row(std::optional<std::uint32_t> picture_lines, std::uint32_t minimum) {
  if (!picture_lines) {
    return row(FinishCheck::Footage, RowVerdict::Failure,
               "the footage file is not on this machine, so its picture cannot be measured", std::nullopt);
  }
  const std::uint32_t lines = *picture_lines;
  // The minimum is tested first and is itself enough. With the 1440 that finish_rows passes, 1080
  // lines fail, 1440 to 2159 give a warning and 2160 is fine.
  if (lines < minimum) {
    return row(FinishCheck::Footage, RowVerdict::Failure,
               fmt::format("{} lines high: at least {} are needed", lines, minimum), std::nullopt);
  }
  if (lines < sharp_picture_lines) {
    return row(FinishCheck::Footage, RowVerdict::Warning,
               fmt::format("{} lines high: {} (4K) would be sharper", lines, sharp_picture_lines), std::nullopt);
  }
  return row(FinishCheck::Footage, RowVerdict::Ok, fmt::format("{} lines high", lines), std::nullopt);
}

std::array<CheckRow, 7> finish_rows(std::optional<std::uint32_t> picture_lines,
                                    const std::optional<std::vector<TimeRange>>& stops, const Recipe& recipe,
                                    std::string_view recipe_sha256, const std::optional<BakeState>& bake_state,
                                    const std::optional<LightReport>& light_report) {
  // The entries follow the order of FinishCheck, so a new check needs the same place in both and a
  // longer array.
  return {picture_row(picture_lines, minimum_picture_lines),
          trims_row(stops, recipe),
          gradient_row(light_report),
          lane_row(recipe),
          package_row(recipe_sha256, bake_state, light_report),
          name_row(recipe),
          thumbnail_row(recipe)};
}

// The ordered type keeps the fields in the order json_record lists them, where plain
// nlohmann::json would sort them by key.
nlohmann::ordered_json check_row_to_json(const CheckRow& r) { return json::to_ordered_json(r); }

}  // namespace finish
}  // namespace quillmost::footage
