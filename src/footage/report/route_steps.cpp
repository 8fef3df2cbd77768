/*
 * Turns a recipe, a camera track and a light report into places along the route, measured in
 * metres. route_step_report() reads the three inputs and hands them to route_steps(), which lets
 * one helper per kind of finding append its bands to a shared list and then sorts that list by
 * start. Gaps, keyframes and profile edits are given in video time and have to be placed through
 * the keep ranges and the track, whereas disagreements and steep stretches already come as
 * distances.
 */
#include "footage/report/route_steps.hpp"

#include "common/errors.hpp"
#include "common/float_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>

namespace quillmost::footage {

namespace {

// Serves both the height bands and RouteSteps::height_fixes, so the two stay the same; the order
// shows in the written result.
constexpr std::array<ProfileOp, 2> height_fix_ops = {ProfileOp::Straighten, ProfileOp::Smooth};

// The total order of 64-bit floats (-NaN < -inf < ... < -0 < +0 < ... < inf
// < NaN) as a signed integer key.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative floats have the sign bit set and grow as integers while their value falls. Flipping
  // the other 63 bits reverses them and keeps them below the positives: -0 becomes -1, just under
  // +0 at 0.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

std::string one_decimal(double value) { return json::fixed_real(value, 1); }

// Works for any keyframe type with an at_s. Keyframes in cut footage are dropped, so a position in
// the result is not a position in the recipe.
std::vector<KeyframePlace> keyframe_places(std::span<const TimeRange> keep, const CameraTrack& track,
                                           const auto& keyframes) {
  std::vector<KeyframePlace> places;
  for (const auto& key : keyframes) {
    if (auto d = distance_at_footage_time(keep, track, key.at_s)) places.push_back(KeyframePlace{key.at_s, *d});
  }
  return places;
}

void add_gap_bands(std::vector<RouteStep>& bands, std::span<const TimeRange> keep, const CameraTrack& track,
                   const std::vector<TrackGap>& gaps) {
  for (const TrackGap& gap : gaps) {
    // Taken before the gap is clipped, so every band of a split gap reports the whole length. A
    // gap from 90 to 210 s over kept 0-100 and 200-300 gives two bands of 10 s each, both
    // measuring 120.
    const double duration_s = gap.to_s - gap.from_s;
    for (const TimeRange& range : keep) {
      const double lo = std::max(gap.from_s, range.from_s);
      const double hi = std::min(gap.to_s, range.to_s);
      // Skips ranges the gap misses or only touches. The negated form also skips a NaN bound,
      // which hi <= lo would let through.
      if (!(lo < hi)) continue;
      const auto from_m = distance_at_footage_time(keep, track, lo);
      const auto to_m = distance_at_footage_time(keep, track, hi);
      if (!from_m || !to_m) continue;
      bands.push_back(RouteStep{
          .kind = StepKind::Gap,
          .from_m = *from_m,
          .to_m = *to_m,
          .measured = duration_s,
          .reason = fmt::format("The pictures could not carry the camera for {} s ({}): GPS, speed, the gyro and "
                                "gravity did, and riders are drawn only a short way ahead here",
                                one_decimal(duration_s), gap.why),
          .section = EditorSection::TrackReport,
          .fixes = {},
      });
    }
  }
}

void add_disagreement_bands(std::vector<RouteStep>& bands, const GradientCompared& compared) {
  for (const auto& [from, to] : compared.over_4_pts) {
    RouteStep band{.kind = StepKind::GradientDisagrees,
                   .from_m = from,
                   .to_m = to,
                   .section = EditorSection::HeightProfile,
                   .fixes = {height_fix_ops.begin(), height_fix_ops.end()}};
    // Only the worst place has a known figure, so other bands say "over 4" and leave measured
    // empty. Both ends count as inside.
    if (from <= compared.worst_at_m && compared.worst_at_m <= to) {
      band.measured = compared.worst_100m_pts;
      band.reason = fmt::format("The heights differ from the terrain survey's by {} points over 100 m",
                                one_decimal(compared.worst_100m_pts));
    } else {
      band.reason = "The heights differ from the terrain survey's by over 4 points over 100 m";
    }
    bands.push_back(std::move(band));
  }
}

void add_steep_bands(std::vector<RouteStep>& bands, const HeightProfile& profile) {
  for (const SteepBand& steep : profile.ridden.steep) {
    bands.push_back(RouteStep{
        .kind = StepKind::Steep,
        .from_m = steep.from_m,
        .to_m = steep.to_m,
        .measured = steep.worst_pct,
        .reason = fmt::format("The ridden gradient reaches {}%: review the height profile here",
                              one_decimal(steep.worst_pct)),
        .section = EditorSection::HeightProfile,
        .fixes = {height_fix_ops.begin(), height_fix_ops.end()},
    });
  }
}

}  // namespace

RouteSteps route_steps(const Recipe& recipe, const CameraTrack& track, const LightReport& report) {
  // Guards the back() below, which is undefined on an empty list.
  QUILLMOST_INVARIANT(!track.frames.empty(), "route steps are made from a checked camera track, which has frames");
  const std::span<const TimeRange> keep = recipe.keep;
  RouteSteps steps;
  steps.length_m = track.frames.back().distance_m;

  add_gap_bands(steps.bands, keep, track, report.gaps);
  if (report.gradient_check) {
    // A check may be present and yet hold no comparison, for instance when it was skipped; get_if
    // then gives null and no bands are added.
    if (const auto* compared = std::get_if<GradientCompared>(&report.gradient_check->value)) {
      add_disagreement_bands(steps.bands, *compared);
    }
  }
  if (report.profile) add_steep_bands(steps.bands, *report.profile);
  // Stability makes the order of the calls above the tie-break: at the same start a gap comes
  // first, then a disagreement, then a steep stretch. The integer key keeps the ordering valid
  // even for a NaN start, where a plain < would break the sort's precondition.
  std::stable_sort(steps.bands.begin(), steps.bands.end(), [](const RouteStep& a, const RouteStep& b) {
    return total_order_key(a.from_m) < total_order_key(b.from_m);
  });

  steps.lane = keyframe_places(keep, track, recipe.road);
  steps.lighting = keyframe_places(keep, track, recipe.lighting);
  steps.draw_range = keyframe_places(keep, track, recipe.draw_range);
  for (std::size_t i = 0; i < recipe.profile_edits.size(); ++i) {
    const ProfileEdit& edit = recipe.profile_edits[i];
    const auto from_m = distance_at_footage_time(keep, track, edit.from_s);
    const auto to_m = distance_at_footage_time(keep, track, edit.to_s);
    // Keeps the recipe's own index, so an edit can still be found after an earlier one was
    // dropped. Only the two ends must be kept; the footage between them may contain a cut.
    if (from_m && to_m) steps.profile_edits.push_back(ProfileEditPlace{i, *from_m, *to_m, edit});
  }
  steps.profile = report.profile;
  // Needs length_m, set at the top.
  steps.segments = segment_spans(recipe, track, steps.length_m);
  steps.height_fixes.assign(height_fix_ops.begin(), height_fix_ops.end());
  return steps;
}

std::expected<RouteSteps, FootageError> route_step_report(const nlohmann::json& recipe_value,
                                                          std::string_view camera_track,
                                                          std::string_view light_report) {
  // The order decides which error a caller sees when several inputs are bad. Reading the track
  // also comes before route_steps() because that function requires a checked track.
  QUILLMOST_TRY(recipe, parse_recipe(recipe_value));
  QUILLMOST_TRY(track, read_camera_track(camera_track));
  QUILLMOST_TRY(report, read_light_report(light_report));
  return route_steps(recipe, track, report);
}

}  // namespace quillmost::footage
