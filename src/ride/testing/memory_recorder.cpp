/*
 * Keeps rides in an ordered map in memory and can be told to fail at a chosen statement. Each
 * method first asks check() whether its own name is the one to fail, and changes the rows only
 * after that, so a failed call leaves them as they were. The row number from insert_ride must be
 * used for the later calls; with an unknown one, those that fill a row throw std::out_of_range
 * from at().
 */
#include "ride/testing/memory_recorder.hpp"

namespace quillmost::ride::testing {

// Compares the whole statement name, so setting fail to "insert_ride" does not affect
// "insert_ride_samples". The failure repeats on each call until fail is changed.
std::expected<void, RideRecorder::Failure> MemoryRecorder::check(std::string_view statement) const {
  if (fail && *fail == statement) return std::unexpected(Failure("database error: disk I/O error"));
  return {};
}

std::expected<RideRowId, RideRecorder::Failure> MemoryRecorder::insert_ride(std::string_view name,
                                                                            std::uint64_t started_at_unix_s,
                                                                            const std::optional<RideWorkoutPair>& workout) {
  if (auto ok = check("insert_ride"); !ok) return std::unexpected(ok.error());
  // Runs after the failure check but before the row exists, so the callback still sees the rows
  // without the new ride.
  if (on_insert) on_insert();
  // One more than the highest number present: rows 1, 2 and 5 give 6, and an empty map gives 1.
  // Deleting the highest row makes its number available again.
  const RideRowId id = rows.empty() ? 1 : rows.rbegin()->first + 1;
  rows[id] = Row{.name = std::string(name), .started_at_unix_s = started_at_unix_s, .workout = workout};
  return id;
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w,
                                                                           double rider_kg) {
  if (auto ok = check("set_ride_numbers"); !ok) return ok;
  rows.at(id).ftp_w = ftp_w;
  rows.at(id).rider_kg = rider_kg;
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::set_ride_sha256(RideRowId id, std::string_view hash) {
  if (auto ok = check("set_ride_sha256"); !ok) return ok;
  rows.at(id).ride_sha256 = std::string(hash);
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::set_ride_workout_plan(RideRowId id, std::string_view plan_json) {
  if (auto ok = check("set_ride_workout_plan"); !ok) return ok;
  rows.at(id).workout_plan = std::string(plan_json);
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::insert_ride_samples(RideRowId id,
                                                                              std::span<const RideSample> samples) {
  if (auto ok = check("insert_ride_samples"); !ok) return ok;
  // Appends, so samples can arrive in portions, but passing the same portion twice stores it
  // twice.
  rows.at(id).samples.insert(rows.at(id).samples.end(), samples.begin(), samples.end());
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::insert_ride_blocks(RideRowId id,
                                                                             std::span<const RideBlockRow> blocks) {
  if (auto ok = check("insert_ride_blocks"); !ok) return ok;
  // Replaces the whole list, including blocks stored earlier by keep_ride_progress.
  rows.at(id).blocks.assign(blocks.begin(), blocks.end());
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::insert_power_bests(RideRowId id, std::span<const PowerBest> bests) {
  if (auto ok = check("insert_power_bests"); !ok) return ok;
  rows.at(id).power_bests.assign(bests.begin(), bests.end());
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::finish_ride_row(RideRowId id, const RideTotals& totals) {
  if (auto ok = check("finish_ride_row"); !ok) return ok;
  rows.at(id).totals = totals;
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::set_ride_ftp_test(RideRowId id, const FtpTestRow& test) {
  if (auto ok = check("set_ride_ftp_test"); !ok) return ok;
  rows.at(id).ftp_test = test;
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::keep_ride_progress(RideRowId id,
                                                                             std::span<const RideSample> samples,
                                                                             const std::vector<RideBlockRow>* blocks) {
  if (auto ok = check("keep_ride_progress"); !ok) return ok;
  Row& row = rows.at(id);
  row.samples.insert(row.samples.end(), samples.begin(), samples.end());
  // Null leaves the stored blocks untouched, while a pointer to an empty list clears them. The
  // samples above are appended in both cases, so only new ones should be passed.
  if (blocks) row.blocks = *blocks;
  return {};
}

std::expected<void, RideRecorder::Failure> MemoryRecorder::delete_ride(RideRowId id) {
  if (auto ok = check("delete_ride"); !ok) return ok;
  // Erasing a number that is not there does nothing and still reports success, unlike the methods
  // that use at().
  rows.erase(id);
  return {};
}

}  // namespace quillmost::ride::testing
