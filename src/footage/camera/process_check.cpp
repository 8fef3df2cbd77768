/*
 * Turns a recipe's keep ranges and a video reading into checklist rows, then scans those rows for
 * the first failure and words it as the thing to do first. GPS gaps and stops count only as far as
 * they overlap kept footage, so the keep ranges drive most of the verdicts. The entry points
 * taking JSON parse both documents before judging anything and pass a parse error on; the last
 * step adds a time estimate that is linear in the kept seconds.
 */
#include "footage/camera/process_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace quillmost::footage {

namespace {

// Nearest whole number, halves away from zero, printed without a decimal
// point (and without a sign on zero).
std::string whole(double value) { return json::plain_real(std::round(value) + 0.0); }

// "{m}:{ss}" of a number of seconds, clamped at 0 and taken to the nearest
// whole second.
std::string minutes_seconds(double seconds) {
  // Rounding comes before the split into minutes and seconds, so 59.6 gives "1:00" and not "0:60".
  // NaN and infinity leave on the next line, before the cast to int.
  const double s = std::round(std::max(seconds, 0.0));
  if (!std::isfinite(s)) return json::plain_real(s);
  const double m = std::floor(s / 60);
  return fmt::format("{}:{:02}", json::plain_real(m), static_cast<int>(std::clamp(s - m * 60, 0.0, 59.0)));
}

// Adds the lengths without merging, so the sum is the true kept time only while the ranges don't
// overlap each other.
double kept_seconds(const std::vector<TimeRange>& keep) {
  double k = 0;
  for (const auto& r : keep) k += r.to_s - r.from_s;
  return k;
}

// The inner maximum drops ranges that don't meet: keep 22 to 200 against 0 to 30 adds 30 - 22 = 8,
// while against 650 to 690 the difference is -450 and adds 0.
double kept_overlap(const std::vector<TimeRange>& keep, TimeRange range) {
  double total = 0;
  for (const auto& k : keep) total += std::max(0.0, std::min(range.to_s, k.to_s) - std::max(range.from_s, k.from_s));
  return total;
}

}  // namespace

// Each section must add exactly one row, in the order of CheckItem: the scan at the end takes the
// first failure, so this order is also the priority of what to fix.
ProcessChecklist process_checklist(const Recipe& recipe, const VideoReading& reading, std::uint32_t min_lines) {
  ProcessChecklist out;
  const double k = kept_seconds(recipe.keep);
  // The detail comes last here, unlike in CheckRow, so that rows without a second sentence can
  // leave it out.
  auto row = [&](CheckItem item, Verdict verdict, std::string reason, std::optional<RowFix> fix,
                 std::optional<std::string> detail = std::nullopt) {
    out.rows.push_back({item, verdict, std::move(reason), std::move(detail), fix});
  };

  // Resolution.
  if (reading.height < min_lines)
    row(CheckItem::Resolution, Verdict::Failure,
        fmt::format("{} \u00D7 {}: a route needs at least {} lines", reading.width, reading.height, min_lines),
        RowFix::Video);
  else
    row(CheckItem::Resolution, Verdict::Ok,
        fmt::format("{} \u00D7 {} \u00B7 at least {} lines", reading.width, reading.height, min_lines), std::nullopt);

  // Kept footage.
  if (k > 0)
    row(CheckItem::KeptLength, Verdict::Ok,
        fmt::format("{} of {} kept", minutes_seconds(k), minutes_seconds(reading.duration_s)), std::nullopt);
  else
    row(CheckItem::KeptLength, Verdict::Failure, "nothing is kept", RowFix::Trim);

  // GPS of the kept seconds.
  double g = 0;
  for (const auto& gap : reading.gps_coverage.gaps) g += kept_overlap(recipe.keep, gap);
  // Gaps that overlap each other would count a second twice and could take g above k; the floor
  // keeps the count from going negative.
  const double c = std::max(k - g, 0.0);
  const std::string coverage = fmt::format("{} of {} seconds kept have a position", whole(c), whole(k));
  // The kept length is tested before dividing: 0 / 0 is NaN, which is not below 0.9 and would
  // pass. The ratio uses unrounded seconds, so the whole numbers in the text can hide a near miss.
  if (!reading.gps)
    row(CheckItem::Gps, Verdict::Failure, "the video has no GPS", RowFix::Video);
  else if (k <= 0 || c / k < 0.9)
    row(CheckItem::Gps, Verdict::Failure, coverage + ": a route needs 90%", RowFix::Trim);
  else
    row(CheckItem::Gps, g > 0 ? Verdict::Warning : Verdict::Ok, coverage, std::nullopt);

  // Camera motion.
  if (reading.orientation)
    row(CheckItem::CameraMotion, Verdict::Ok, "found for the whole video", std::nullopt);
  else
    row(CheckItem::CameraMotion, Verdict::Warning, "not found: the route's direction stands in for it", std::nullopt);

  // Stops.
  std::vector<double> long_overlaps;
  for (const auto& stop : reading.stops) {
    // A stop is judged by its kept part but listed with its full range, so a 30 s stop with 8 s
    // kept is in kept_stops and not in long_stops.
    const double overlap = kept_overlap(recipe.keep, stop);
    if (!(overlap > 0)) continue;
    out.kept_stops.push_back(stop);
    // Strictly more than 10, so a stop with exactly 10 s kept passes. long_overlaps runs parallel
    // to long_stops and holds the kept lengths for the blocking sentence.
    if (overlap > 10) {
      out.long_stops.push_back(stop);
      long_overlaps.push_back(overlap);
    }
  }
  if (!out.long_stops.empty())
    row(CheckItem::Stops, Verdict::Failure, fmt::format("{} longer than 10 s", out.long_stops.size()), RowFix::Trim);
  else
    row(CheckItem::Stops, Verdict::Ok, "none longer than 10 s", std::nullopt);

  // Bottom crop.
  if (recipe.bottom_crop) {
    const double s = recipe.bottom_crop->share;
    // Rounds half the remaining height and doubles it later, so the height shown is even: 0.88 ×
    // 2160 / 2 = 950.4 becomes 950, then 1900. The clamp lets NaN through, hence the test for it
    // below.
    const double half = std::clamp(std::round((1 - s) * reading.height * 0.5), 0.0, 4294967295.0);
    row(CheckItem::BottomCrop, Verdict::Ok, fmt::format("cropped {}%", whole(s * 100)), RowFix::BottomCrop,
        fmt::format("Riders see {} \u00D7 {}, without the bonnet. It can't be changed after processing.", reading.width,
                    json::plain_real(std::isnan(half) ? 0.0 : half * 2)));
  } else {
    row(CheckItem::BottomCrop, Verdict::Ok, "nothing cropped", RowFix::BottomCrop,
        "If your bonnet or handlebars are in the picture, crop them out so riders see only the road. It can't be "
        "changed after processing.");
  }

  // Warnings don't block. Camera motion and bottom crop get no failure above; their cases only
  // complete the switch.
  for (const auto& r : out.rows) {
    if (r.verdict != Verdict::Failure) continue;
    switch (r.check) {
      case CheckItem::Resolution: out.blocked = "This video's resolution is too low"; break;
      case CheckItem::KeptLength: out.blocked = "Keep some of the video first"; break;
      case CheckItem::Gps: out.blocked = "Keep only footage with GPS first"; break;
      case CheckItem::Stops:
        out.blocked = long_overlaps.size() == 1
                          ? fmt::format("Cut the {} s stop first", json::fixed_real(long_overlaps[0], 0))
                          : fmt::format("Cut the {} stops first", long_overlaps.size());
        break;
      case CheckItem::CameraMotion:
      case CheckItem::BottomCrop: continue;
    }
    // Leaves the loop after the first failure; the breaks inside the switch leave only the switch.
    break;
  }
  return out;
}

std::expected<ProcessChecklist, FootageError> process_check_of_recipe(const nlohmann::json& recipe,
                                                                      const nlohmann::json& reading,
                                                                      std::uint32_t min_lines) {
  // The recipe is read first, so when both documents are bad the recipe's error is the one
  // returned.
  QUILLMOST_TRY(r, parse_recipe(recipe));
  QUILLMOST_TRY(v, parse_video_reading(reading));
  return process_checklist(r, v, min_lines);
}

// A failed row is still a successful result with `blocked` set and an estimate filled in; the
// error side is for documents that can't be read.
std::expected<ProcessCheck, FootageError> check_recipe_for_processing(const nlohmann::json& recipe,
                                                                      const nlohmann::json& reading,
                                                                      std::uint32_t min_lines,
                                                                      const StageTimes& stage_times) {
  QUILLMOST_TRY(list, process_check_of_recipe(recipe, reading, min_lines));
  // The recipe read once more only for its keep ranges: it has just read.
  QUILLMOST_TRY(again, parse_recipe(recipe));
  const double k = kept_seconds(again.keep);
  double estimate = 0;
  // Fixed times count even when nothing is kept. With 150 s kept, a stage of 5 fixed and 2 per
  // second adds 5 + 2 × 150 = 305.
  for (const ExpectedTime& t : {stage_times.plan, stage_times.reconstruct, stage_times.fuse, stage_times.layers,
                                stage_times.privacy, stage_times.encode, stage_times.light})
    estimate += t.fixed_s + t.per_kept_s * k;
  return ProcessCheck{std::move(list.rows), std::move(list.kept_stops), std::move(list.long_stops),
                      std::move(list.blocked), estimate};
}

nlohmann::ordered_json process_check_json(const ProcessCheck& check) { return json::to_ordered_json(check); }

}  // namespace quillmost::footage
