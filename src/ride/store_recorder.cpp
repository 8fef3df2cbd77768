/*
 * Forwards each recorder call to one statement of the ride store and translates between the two
 * sides. A row number is wrapped into the store's id type on the way in, and a store error is
 * reduced to its message text on the way out. The statements take no lock themselves: a caller
 * groups them in the work it passes to exclusive, which runs it under the database's lock.
 */
#include "ride/store_recorder.hpp"

#include "store/ride_progress.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"

namespace quillmost::ride {
namespace {

// Shared ending of the statements that return no value: success passes through, and of an error
// only the text survives, so callers cannot tell kinds of error apart.
std::expected<void, RideRecorder::Failure> done(const store::StoreResult<void>& result) {
  if (!result) return std::unexpected(RideRecorder::Failure(result.error().message()));
  return {};
}

store::RideId row(RideRowId id) { return store::RideId{id}; }

}  // namespace

// Does not go through done() because it has a value to return: the new row's number, which the
// other methods expect as their id. The start time changes from unsigned to signed seconds for the
// store.
std::expected<RideRowId, RideRecorder::Failure> StoreRecorder::insert_ride(std::string_view name,
                                                                           std::uint64_t started_at_unix_s,
                                                                           const std::optional<RideWorkoutPair>& workout) {
  auto id = store::insert_ride(store(), name, static_cast<std::int64_t>(started_at_unix_s), workout);
  if (!id) return std::unexpected(Failure(id.error().message()));
  return id->value;
}

std::expected<void, RideRecorder::Failure> StoreRecorder::set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w,
                                                                          double rider_kg) {
  return done(store::set_ride_numbers(store(), row(id), ftp_w, rider_kg));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::set_ride_sha256(RideRowId id, std::string_view hash) {
  return done(store::set_ride_sha256(store(), row(id), hash));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::set_ride_workout_plan(RideRowId id, std::string_view plan_json) {
  return done(store::set_ride_workout_plan(store(), row(id), plan_json));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::insert_ride_samples(RideRowId id,
                                                                             std::span<const RideSample> samples) {
  return done(store::insert_ride_samples(store(), row(id), samples));
}

// Unlike the samples, the blocks go to a replacing statement, so the caller passes the complete
// list each time and not just the new blocks.
std::expected<void, RideRecorder::Failure> StoreRecorder::insert_ride_blocks(RideRowId id,
                                                                            std::span<const RideBlockRow> blocks) {
  return done(store::replace_ride_blocks(store(), row(id), blocks));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::insert_power_bests(RideRowId id, std::span<const PowerBest> bests) {
  return done(store::insert_power_best(store(), row(id), bests));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::finish_ride_row(RideRowId id, const RideTotals& totals) {
  return done(store::finish_ride_row(store(), row(id), totals));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::set_ride_ftp_test(RideRowId id, const FtpTestRow& test) {
  return done(store::set_ride_ftp_test(store(), row(id), test));
}

// The blocks pointer is handed on unchecked and may be null, which is different from pointing to
// an empty list.
std::expected<void, RideRecorder::Failure> StoreRecorder::keep_ride_progress(RideRowId id,
                                                                            std::span<const RideSample> samples,
                                                                            const std::vector<RideBlockRow>* blocks) {
  return done(store::keep_ride_progress(store(), row(id), samples, blocks));
}

std::expected<void, RideRecorder::Failure> StoreRecorder::delete_ride(RideRowId id) {
  return done(store::delete_ride_rows(store(), row(id)));
}

void StoreRecorder::exclusive(const std::function<void()>& work) {
  // The store passed in by the lock is ignored, since the work calls this recorder's methods and
  // they reach the store through store().
  database_->locked([&](store::RideStore&) { work(); });
}

}  // namespace quillmost::ride
