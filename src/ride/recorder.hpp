#pragma once
// What the ride engine writes into the ride database (the store's statements
// behind an interface, so that the engine's tests can fail any of them): the row of a ride as
// it starts, and its samples, blocks, power bests, summary and test result
// as it is recorded. Every value is a bound parameter; each failure answers
// the database error's text, which the engine puts after its own prefix.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sentence_error.hpp"
#include "ride/session.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"

namespace quillmost::ride {

using RideRowId = std::int64_t;

using store::PowerBest;
using store::RideBlockRow;
using store::RideTotals;
using FtpTestRow = store::RideFtpTest;

using RideWorkoutPair = store::RideWorkout;

// The samples and blocks of a ride are written in one go each; a failure at
// any row leaves the rows before it, as row-by-row writes would.
struct RideRecorderErrorTag;
using RideRecorderError = SentenceError<RideRecorderErrorTag>;
static_assert(RiderFacingError<RideRecorderError>);

class RideRecorder {
 public:
  using Failure = RideRecorderError;
  virtual ~RideRecorder() = default;
  virtual std::expected<RideRowId, Failure> insert_ride(std::string_view name, std::uint64_t started_at_unix_s,
                                                        const std::optional<RideWorkoutPair>& workout) = 0;
  virtual std::expected<void, Failure> set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w,
                                                        double rider_kg) = 0;
  virtual std::expected<void, Failure> set_ride_sha256(RideRowId id, std::string_view hash) = 0;
  virtual std::expected<void, Failure> set_ride_workout_plan(RideRowId id, std::string_view plan_json) = 0;
  virtual std::expected<void, Failure> insert_ride_samples(RideRowId id, std::span<const RideSample> samples) = 0;
  // Replaces the blocks kept while the ride ran.
  virtual std::expected<void, Failure> insert_ride_blocks(RideRowId id, std::span<const RideBlockRow> blocks) = 0;
  virtual std::expected<void, Failure> insert_power_bests(RideRowId id, std::span<const PowerBest> bests) = 0;
  virtual std::expected<void, Failure> finish_ride_row(RideRowId id, const RideTotals& totals) = 0;
  virtual std::expected<void, Failure> set_ride_ftp_test(RideRowId id, const FtpTestRow& test) = 0;
  // While the ride runs: appends new samples and, when given, replaces the
  // blocks so far, all or nothing.
  virtual std::expected<void, Failure> keep_ride_progress(RideRowId id, std::span<const RideSample> samples,
                                                          const std::vector<RideBlockRow>* blocks) = 0;
  // Takes back the row of a start that failed after inserting it.
  virtual std::expected<void, Failure> delete_ride(RideRowId id) = 0;

  // Runs `work`, whose statements go in together with no other user of the
  // database between them. The database's own recorder takes the database's
  // lock; a recorder with no one to share with takes its own.
  virtual void exclusive(const std::function<void()>& work) {
    std::lock_guard held(own_lock_);
    work();
  }

 private:
  std::mutex own_lock_;
};

}  // namespace quillmost::ride
