/*
 * Declares the recorder that keeps rides in the database. Its methods are meant to be called from
 * within the work given to exclusive, starting with insert_ride, whose returned number identifies
 * the ride in the later calls.
 */
#pragma once
// The ride recorder over the ride database: the store's statements, with the
// database error's text as the failure, each step under the database's lock.

#include <memory>

#include "ride/recorder.hpp"
#include "store/ride_database.hpp"

namespace quillmost::ride {

class StoreRecorder final : public RideRecorder {
 public:
  // The pointer must not be null: store() and exclusive() dereference it without a check.
  explicit StoreRecorder(std::shared_ptr<store::RideDatabase> database) : database_(std::move(database)) {}

  std::expected<RideRowId, Failure> insert_ride(std::string_view name, std::uint64_t started_at_unix_s,
                                                const std::optional<RideWorkoutPair>& workout) override;
  std::expected<void, Failure> set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w, double rider_kg) override;
  std::expected<void, Failure> set_ride_sha256(RideRowId id, std::string_view hash) override;
  std::expected<void, Failure> set_ride_workout_plan(RideRowId id, std::string_view plan_json) override;
  std::expected<void, Failure> insert_ride_samples(RideRowId id, std::span<const RideSample> samples) override;
  std::expected<void, Failure> insert_ride_blocks(RideRowId id, std::span<const RideBlockRow> blocks) override;
  std::expected<void, Failure> insert_power_bests(RideRowId id, std::span<const PowerBest> bests) override;
  std::expected<void, Failure> finish_ride_row(RideRowId id, const RideTotals& totals) override;
  std::expected<void, Failure> set_ride_ftp_test(RideRowId id, const FtpTestRow& test) override;
  // The samples come as a view and the blocks as a plain pointer; neither is owned here, so both
  // must outlive the call.
  std::expected<void, Failure> keep_ride_progress(RideRowId id, std::span<const RideSample> samples,
                                                  const std::vector<RideBlockRow>* blocks) override;
  std::expected<void, Failure> delete_ride(RideRowId id) override;
  void exclusive(const std::function<void()>& work) override;

 private:
  // The store itself: every statement runs inside `exclusive`.
  store::RideStore& store() { return database_->shared().store; }
  // Shared ownership keeps the database alive for as long as the recorder exists, even if its
  // other holders let go.
  std::shared_ptr<store::RideDatabase> database_;
};

}  // namespace quillmost::ride
