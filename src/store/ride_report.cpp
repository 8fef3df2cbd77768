/*
 * Builds the full report of a ride, and the answer about its progress after upload. A ride found
 * in the local store is read from its rows; one known only by uid is fetched from the directory,
 * and its columns and summary are converted to the same row types, so both kinds end as a
 * RideReport. Functions that take a SharedStore lock it themselves, so their callers must not hold
 * the lock.
 */
#include "store/ride_report.hpp"

#include "common/errors.hpp"
#include "common/json_tagged.hpp"
#include "store/ride_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace quillmost::store {

namespace {

RideHistoryError no_ride_with_id(RideId id) { return RideHistoryError::sentence(fmt::format("no ride with id {}", id.value)); }

// An absent value stays absent instead of turning into 0, which would read as a measurement.
template <class T>
std::optional<std::int64_t> widened(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// A value too large for a byte becomes absent, because a plain cast would wrap it into a
// believable number: 260 would turn into 4.
std::optional<std::uint8_t> below_256(const std::optional<std::uint16_t>& v) {
  if (!v || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

}  // namespace

HistoryResult<RideReport> ride_report(SharedStore shared, std::optional<std::int64_t> ride_id,
                                      std::optional<std::string_view> uid, RideDirectory& directory,
                                      const WorkoutLibrary& library) {
  // The id decides alone: when no ride has it, the answer is an error even if the uid would have
  // found one.
  if (ride_id) return ride_report_body(shared, RideId{*ride_id}, library);
  if (uid) return ride_report_for_uid(shared, *uid, directory, library);
  return std::unexpected(RideHistoryError::sentence("a ride is named by its id or its uid"));
}

HistoryResult<RideReport> ride_report_body(SharedStore shared, RideId id, const WorkoutLibrary& library) {
  RideReport report;
  std::optional<RideRow> row;
  PowerProfile profile;
  {
    // The row, samples, blocks and power profile are read under one lock, so no other holder of it
    // can change the ride between these queries.
    std::lock_guard lock(shared.lock);
    QUILLMOST_TRY(found, select_ride_by_id(shared.store, id));
    if (!found) return std::unexpected(no_ride_with_id(id));
    row = std::move(*found);
    QUILLMOST_TRY(samples, ride_sample_rows(shared.store, id));
    QUILLMOST_TRY(blocks, ride_block_rows(shared.store, id));
    QUILLMOST_TRY(power, ride_power_profile(shared.store, id));
    report.samples = std::move(samples);
    report.blocks = std::move(blocks);
    profile = std::move(power);
  }
  // This call takes the same lock again, so the scope above has to end first; a std::mutex locked
  // twice by one thread would hang.
  QUILLMOST_TRY(bests, ride_bests_with_records(shared, id));
  report.power_bests = std::move(bests);
  if (auto plan = ride_plan_for_report(*row, report.blocks, library)) {
    report.plan = std::move(plan->first);
    report.plan_source = std::move(plan->second);
  }
  std::span<const RideSample> unfinished;
  // The span stays empty for a finished ride. For an unfinished one it views report.samples, so
  // that vector must not be moved or resized before ride_list_item has run.
  if (!row->finished) unfinished = report.samples;
  report.row = ride_list_item(*row, unfinished, std::move(profile));
  return report;
}

HistoryResult<std::vector<PowerBestEntry>> ride_bests_with_records(SharedStore shared, RideId id) {
  std::lock_guard lock(shared.lock);
  QUILLMOST_TRY(report, ride_power_bests_report(shared.store, id));
  return report;
}

std::optional<std::pair<nlohmann::json, std::string>> ride_plan_for_report(const RideRow& row,
                                                                            std::span<const RideBlockRow> blocks,
                                                                            const WorkoutLibrary& library) {
  if (row.workout_plan) {
    // With exceptions turned off, bad text gives a discarded value and the search goes on to the
    // library. Any valid JSON is accepted as the snapshot, even an empty array.
    nlohmann::json plan = nlohmann::json::parse(*row.workout_plan, nullptr, /*allow_exceptions=*/false);
    if (!plan.is_discarded()) return std::pair{std::move(plan), std::string("snapshot")};
  }
  // An empty std::function is allowed and means there is no library to ask.
  if (!row.workout_name || !library) return std::nullopt;
  std::optional<LibraryWorkout> workout = library(*row.workout_name);
  if (!workout) return std::nullopt;
  const auto& durations = workout->block_duration_s;
  // The library is searched by name alone, so the workout found may differ from the one ridden.
  // With seven blocks of 300 s, index 6 ridden for 300 s fits, while index 7 or 301 s rejects the
  // plan. Shorter blocks fit, and so does a ride without blocks.
  for (const RideBlockRow& b : blocks) {
    // The range test comes before the lookup because a negative index cast to size_t would become
    // a huge one.
    if (b.block_index < 0 || b.block_index >= static_cast<std::int64_t>(durations.size())) return std::nullopt;
    if (b.extent_s > static_cast<std::int64_t>(durations[static_cast<std::size_t>(b.block_index)])) {
      return std::nullopt;
    }
  }
  return std::pair{std::move(workout->plan), std::string("library")};
}

HistoryResult<RideReport> ride_report_for_uid(SharedStore shared, std::string_view uid, RideDirectory& directory,
                                              const WorkoutLibrary& library) {
  std::optional<RideId> local;
  {
    // Only the id leaves this scope. The lock must be free again before ride_report_body, which
    // takes it for its own queries.
    std::lock_guard lock(shared.lock);
    QUILLMOST_TRY(row, select_ride_by_uid(shared.store, uid));
    if (row) local = row->id;
  }
  if (local) return ride_report_body(shared, *local, library);

  DirectoryResult<StoredRide> stored = directory.get(uid);
  if (!stored) {
    // A refusal is reported as an unknown uid; the other failure kinds are reported as the account
    // being out of reach.
    if (stored.error().kind == DirectoryFailure::Kind::Refused) {
      return std::unexpected(RideHistoryError::sentence(fmt::format("no ride with uid {}", uid)));
    }
    return std::unexpected(
        RideHistoryError::sentence("This ride is not on this machine, and your account could not be reached to fetch it."));
  }
  std::vector<std::pair<std::uint32_t, std::uint16_t>> earlier;
  {
    std::lock_guard lock(shared.lock);
    // The cut-off is the start time of the fetched ride, so this query has to wait for the
    // directory's answer and needs a second lock.
    QUILLMOST_TRY(before, power_bests_before(shared.store, stored->entry.summary.started_at_unix_s));
    earlier = std::move(before);
  }
  return stored_ride_report(*stored, earlier);
}

// Works on plain data without store or lock; the caller supplies the earlier records. Bests and
// power trace are computed from the samples, not taken from the directory's summary.
HistoryResult<RideReport> stored_ride_report(const StoredRide& ride,
                                             const std::vector<std::pair<std::uint32_t, std::uint16_t>>& earlier) {
  auto columns = protocol::read_ride_samples(ride.samples_gz);
  if (!columns) return std::unexpected(RideHistoryError::sentence(columns.error().message()));
  RideReport report;
  report.samples = sample_rows_from_columns(*columns);
  report.power_bests = power_best_entries(ride_record_summary(report.samples), earlier);
  report.row = directory_ride_list_item(ride.entry);
  // Set after the list item is built, since directory_ride_list_item sees only the entry and has
  // no samples.
  report.row.power_trace = sample_power_profile(report.samples);
  if (ride.entry.summary.workout_plan) {
    // The plan comes from the summary alone; the library is not asked for a directory ride.
    report.plan = *ride.entry.summary.workout_plan;
    report.plan_source = "snapshot";
  }
  for (const RideBlock& b : ride.blocks) {
    report.blocks.push_back(RideBlockRow{.block_index = b.block_index,
                                         .started_t_s = b.started_t_s,
                                         .extent_s = b.extent_s,
                                         .pedalled_s = b.pedalled_s,
                                         .in_target_s = b.in_target_s,
                                         .average_power_w = widened(b.average_power_w),
                                         .target_from_w = b.target_from_w,
                                         .target_to_w = b.target_to_w,
                                         .intensity_pct = b.intensity_pct,
                                         .skipped = b.skipped,
                                         .resting = b.resting});
  }
  return report;
}

RideListItem directory_ride_list_item(const StoredRideEntry& entry) {
  const RideSummary& s = entry.summary;
  RideListItem item;
  // The ride has no row here, so 0 fills the id and the uid is what names it.
  item.id = RideId{0};
  item.uid = entry.uid;
  item.on_this_machine = false;
  item.name = s.name;
  item.started_at_unix_s = s.started_at_unix_s;
  item.finished = true;
  // Absent average or maximum power and cadence become 0, while normalised power and heart rate
  // may stay absent. Out-of-range values differ too: a cadence of 300 is capped at 255, a heart
  // rate of 260 is dropped.
  item.summary = RideTotals{
      .duration_s = s.duration_s,
      .distance_m = s.distance_m,
      .elevation_gain_m = s.elevation_gain_m,
      .average_power_w = s.average_power_w.value_or(0),
      .max_power_w = s.max_power_w.value_or(0),
      .average_cadence_rpm = static_cast<std::uint8_t>(std::min<std::uint16_t>(s.average_cadence_rpm.value_or(0), 255)),
      .normalised_power_w = s.normalised_power_w,
      .average_heart_rate_bpm = below_256(s.average_heart_rate_bpm),
      .max_heart_rate_bpm = below_256(s.max_heart_rate_bpm)};
  item.workout_name = s.workout_name;
  item.workout_ftp_w = widened(s.workout_ftp_w);
  item.ftp_test_protocol = s.ftp_test_protocol;
  item.ftp_test_ftp_w = widened(s.ftp_test_ftp_w);
  item.ftp_test_effort_w = widened(s.ftp_test_effort_w);
  item.ftp_test_effort_s = widened(s.ftp_test_effort_s);
  item.ftp_test_invalid = s.ftp_test_invalid;
  item.ftp_offer = s.ftp_offer;
  return item;
}

// Turns parallel columns into one row per second entry. The length of t_s sets the count, so the
// other columns must be at least as long.
std::vector<RideSample> sample_rows_from_columns(const protocol::RideSamples& c) {
  std::vector<RideSample> samples;
  samples.reserve(c.t_s.size());
  for (std::size_t i = 0; i < c.t_s.size(); ++i) {
    RideSample s;
    s.t_s = c.t_s[i];
    s.power_w = c.power_w[i];
    s.cadence_rpm = static_cast<std::uint8_t>(std::min<std::uint16_t>(c.cadence_rpm[i], 255));
    s.speed_ms = c.speed_ms[i];
    s.distance_m = c.distance_m[i];
    // Without a route distance the distance ridden stands in, so the row has a figure in either
    // case.
    s.route_distance_m = c.route_distance_m[i].value_or(c.distance_m[i]);
    s.elevation_m = c.elevation_m[i];
    s.heart_rate_bpm = below_256(c.heart_rate_bpm[i]);
    samples.push_back(s);
  }
  return samples;
}

namespace {
// The rides whose answer is not kept: one still to be sent, or none to come.
struct ProgressPending {};
// Neither struct has fields, so its answer consists of the status alone.
struct NoProgress {};
}  // namespace

HistoryResult<nlohmann::ordered_json> ride_progress_for(SharedStore shared, const KeptAnswers& kept, RideId id) {
  std::optional<RideRow> row;
  {
    // The lock covers the row lookup only and is free again when `kept` is called.
    std::lock_guard lock(shared.lock);
    QUILLMOST_TRY(found, select_ride_by_id(shared.store, id));
    if (!found) return std::unexpected(RideHistoryError::sentence(fmt::format("no ride {}", id.value)));
    row = std::move(*found);
  }
  using Progress = std::variant<KeptRideAnswer, ProgressPending, NoProgress>;
  // Each name belongs to the Progress alternative at the same position, so a change to one list
  // needs the same change in the other.
  static constexpr std::array<std::string_view, 3> statuses = {"ready", "pending", "none"};
  Progress progress = NoProgress{};
  // A kept answer wins whatever state the row is in. Without one, only a finished ride neither
  // uploaded nor refused is pending; an unfinished, uploaded or refused ride gives "none".
  if (std::optional<KeptRideAnswer> answer = kept ? kept(row->uid) : std::nullopt) {
    progress = std::move(*answer);
  } else if (row->finished && !row->uploaded_at_unix_s && !row->upload_refused) {
    progress = ProgressPending{};
  }
  return json::tagged_tree("status", statuses, progress);
}

}  // namespace quillmost::store
