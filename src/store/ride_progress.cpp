/*
 * Saves a ride's samples and blocks while it runs, and later gives rides left unfinished their
 * totals and bests. The writes all run inside all_or_nothing, so the helpers open no transaction
 * of their own. finish_unfinished_rides reads and computes first and opens a transaction only to
 * write the results.
 */
#include "store/ride_progress.hpp"

#include "store/ride_rows.hpp"
#include "store/ride_summary.hpp"
#include "store/statements.hpp"

namespace quillmost::store {

namespace {

using detail::execute;

// Runs `steps` between BEGIN and COMMIT; any failure rolls everything back
// and is the answer.
template <class Steps>
StoreResult<void> all_or_nothing(RideStore& store, Steps&& steps) {
  // IMMEDIATE takes SQLite's write lock now, so a competing writer is met before `steps` runs.
  // SQLite does not nest BEGIN, so `steps` must not call all_or_nothing again.
  if (auto r = execute(store, "BEGIN IMMEDIATE"); !r) return r;
  StoreResult<void> done = steps();
  if (done) done = execute(store, "COMMIT");
  // A failed COMMIT can leave the transaction open, while some errors have already ended it. The
  // rollback's own result is dropped so the first error is the answer.
  if (!done && store.connection().in_transaction()) (void)store.connection().execute_batch("ROLLBACK");
  return done;
}

StoreResult<void> write_blocks(RideStore& store, RideId ride_id, std::span<const RideBlockRow> blocks) {
  // Deleting first keeps a shorter list from leaving old rows behind; an empty list clears the
  // ride's blocks.
  if (auto r = execute(store, "DELETE FROM ride_blocks WHERE ride_id = ?1", ride_id); !r) return r;
  for (const RideBlockRow& b : blocks) {
    if (auto r = insert_ride_block(store, ride_id, b); !r) return r;
  }
  return {};
}

StoreResult<std::vector<RideId>> unfinished_rides_with_samples(RideStore& store) {
  return detail::query<RideId>(
      store,
      "SELECT id FROM rides WHERE finished = 0 AND EXISTS (SELECT 1 FROM ride_samples WHERE ride_id = rides.id) "
      "ORDER BY id ASC",
      [](const sql::Statement& s) -> StoreResult<RideId> { return RideId{s.column_int64(0)}; });
}

}  // namespace

StoreResult<void> keep_ride_progress(RideStore& store, RideId ride_id, std::span<const RideSample> samples,
                                     const std::vector<RideBlockRow>* blocks) {
  return all_or_nothing(store, [&]() -> StoreResult<void> {
    for (const RideSample& s : samples) {
      if (auto r = insert_ride_sample(store, ride_id, s); !r) return r;
    }
    if (blocks) return write_blocks(store, ride_id, *blocks);
    return {};
  });
}

StoreResult<void> replace_ride_blocks(RideStore& store, RideId ride_id, std::span<const RideBlockRow> blocks) {
  return all_or_nothing(store, [&] { return write_blocks(store, ride_id, blocks); });
}

StoreResult<std::vector<RideId>> finish_unfinished_rides(RideStore& store) {
  QUILLMOST_TRY(ids, unfinished_rides_with_samples(store));
  for (RideId id : ids) {
    QUILLMOST_TRY(samples, ride_sample_rows(store, id));
    const RideTotals totals = round_ride_summary(samples);
    const std::vector<PowerBest> bests = ride_record_summary(samples);
    StoreResult<void> done = all_or_nothing(store, [&]() -> StoreResult<void> {
      if (auto r = insert_power_best(store, id, bests); !r) return r;
      return finish_ride_row(store, id, totals);
    });
    // Rides finished before this one stay finished; a later call selects only the rest.
    if (!done) return std::unexpected(done.error());
  }
  return ids;
}

}  // namespace quillmost::store
