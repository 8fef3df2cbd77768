#pragma once
// The child tables of a ride: its samples (one per ride second), its workout
// blocks and its best average powers, read back in order, and three reports
// computed in SQL. A running ride's samples and blocks are kept as it goes
// (ride_progress.hpp); the end of the ride writes the rest.
//
// Recording a finished ride, in this order:
//
//   insert_ride_samples(store, id, samples);   // every sample, by t_s
//   insert_ride_blocks(store, id, blocks);
//   insert_power_best(store, id, bests);
//   finish_ride_row(store, id, totals);         // ride_rows.hpp
//
// A recording that fails part-way leaves what was written before the failing
// row and the ride stays unfinished. The batch forms keep exactly the
// outcome of writing one row per statement, each committing on its own,
// and stopping at the first failure; they only spend one commit for the lot.

#include "common/json_record.hpp"
#include "store/ride_store.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::store {

// One recorded ride second.
struct RideSample {
  std::uint32_t t_s = 0;
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  double speed_ms = 0.0;
  double distance_m = 0.0;
  double route_distance_m = 0.0;
  double elevation_m = 0.0;
  std::optional<std::uint8_t> heart_rate_bpm;
  friend bool operator==(const RideSample&, const RideSample&) = default;
};

// One workout block of a ride.
struct RideBlockRow {
  std::int64_t block_index = 0;
  std::int64_t started_t_s = 0;
  std::int64_t extent_s = 0;
  std::int64_t pedalled_s = 0;
  std::int64_t in_target_s = 0;
  std::optional<std::int64_t> average_power_w;
  std::int64_t target_from_w = 0;
  std::int64_t target_to_w = 0;
  std::int64_t intensity_pct = 0;
  bool skipped = false;
  bool resting = false;
  friend bool operator==(const RideBlockRow&, const RideBlockRow&) = default;
};

// The best average power of a ride over one window length.
struct PowerBest {
  std::uint32_t duration_s = 0;
  std::uint32_t start_t_s = 0;
  std::uint16_t power_w = 0;
  friend bool operator==(const PowerBest&, const PowerBest&) = default;
};

// The window lengths of the power bests, in report order.
inline constexpr std::array<std::uint32_t, 6> best_durations{5, 30, 60, 300, 1200, 3600};

enum class RecordOutcome { NewRecord = 0, FirstRecord = 1, UnderRecord = 2, NoBest = 3 };
constexpr auto json_enum(json::Tag<RecordOutcome>) {
  return json::enumeration<RecordOutcome>("RecordOutcome", {{"new_record", RecordOutcome::NewRecord},
                                                            {"first_record", RecordOutcome::FirstRecord},
                                                            {"under_record", RecordOutcome::UnderRecord},
                                                            {"no_best", RecordOutcome::NoBest}});
}
// "new_record", ...
constexpr std::string_view record_outcome_name(RecordOutcome outcome) { return json::name_of(outcome); }

// One line of a ride's power-best report.
struct PowerBestEntry {
  std::uint32_t duration_s = 0;
  std::optional<PowerBest> best;
  std::optional<std::uint16_t> record_before_w;  // highest best of the earlier rides
  RecordOutcome outcome = RecordOutcome::NoBest;
  friend bool operator==(const PowerBestEntry&, const PowerBestEntry&) = default;
};

// A ride's mean power in at most 60 time slices, empty slices left out.
using PowerProfile = std::vector<std::uint16_t>;

// --- samples
StoreResult<void> insert_ride_sample(RideStore& store, RideId ride_id, const RideSample& sample);
// Every sample in order, in one transaction; on a failure at sample k the
// samples before k are kept (committed) and the error answered.
StoreResult<void> insert_ride_samples(RideStore& store, RideId ride_id, std::span<const RideSample> samples);
// Ordered by t_s.
StoreResult<std::vector<RideSample>> ride_sample_rows(RideStore& store, RideId ride_id);

// --- blocks
StoreResult<void> insert_ride_block(RideStore& store, RideId ride_id, const RideBlockRow& block);
// As insert_ride_samples, for blocks.
StoreResult<void> insert_ride_blocks(RideStore& store, RideId ride_id, std::span<const RideBlockRow> blocks);
// Ordered by block_index.
StoreResult<std::vector<RideBlockRow>> ride_block_rows(RideStore& store, RideId ride_id);

// --- power bests
// Each best in order, replacing a stored best of the same duration; the
// first failure ends the call, bests before it stay.
StoreResult<void> insert_power_best(RideStore& store, RideId ride_id, std::span<const PowerBest> bests);
// Six entries (one per best duration) or none when the ride has no bests.
// Earlier rides: started at an earlier second, or the same second with a
// lower id.
StoreResult<std::vector<PowerBestEntry>> ride_power_bests_report(RideStore& store, RideId ride_id);
// The six report entries of a ride's bests against the earlier records
// (duration, highest power): none when the ride has no bests.
std::vector<PowerBestEntry> power_best_entries(std::span<const PowerBest> bests,
                                               std::span<const std::pair<std::uint32_t, std::uint16_t>> earlier);
// (duration, highest power) over the rides started strictly before the time,
// ascending by duration.
StoreResult<std::vector<std::pair<std::uint32_t, std::uint16_t>>> power_bests_before(RideStore& store,
                                                                                     std::int64_t before_unix_s);

// --- power profiles
StoreResult<PowerProfile> ride_power_profile(RideStore& store, RideId ride_id);
// Every ride that has at least one sample.
StoreResult<std::map<RideId, PowerProfile>> all_rides_power_profiles(RideStore& store);

}  // namespace quillmost::store
