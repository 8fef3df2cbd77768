/*
 * Reads and writes ride rows with one SQL statement per operation, each bound by position. The
 * three SELECTs share one column list, and read_ride_row turns its positions into a RideRow, so
 * the list, the indexes and the struct have to change together. Key lookups pass through
 * select_one, which keeps a failed read apart from an absent row. Two functions look beyond the
 * statement's own result: record_ftp_offer asks the connection how many rows changed, and
 * delete_ride_rows manages a transaction over four tables.
 */
#include "store/ride_rows.hpp"

#include "store/row_reader.hpp"
#include "store/statements.hpp"

#include <fmt/format.h>

namespace quillmost::store {

namespace {

using detail::execute;

// A column's place here, counted from 0, is the index read_ride_row uses: id is 0, finished 3,
// upload_refused 28. A column inserted in the middle shifts all later indexes without a compile
// error, so a new one goes at the end.
#define QUILLMOST_RIDE_COLUMNS                                                                             \
  "id, name, started_at_unix_s, finished, duration_s, distance_m, elevation_gain_m, average_power_w, "   \
  "max_power_w, average_cadence_rpm, normalised_power_w, average_heart_rate_bpm, max_heart_rate_bpm, "   \
  "workout_name, workout_ftp_w, workout_plan, ftp_test_protocol, ftp_test_ftp_w, ftp_test_effort_w, "    \
  "ftp_test_effort_s, ftp_test_invalid, ftp_offer, ride_sha256, uid, ftp_w, rider_kg, lease, "            \
  "uploaded_at_unix_s, upload_refused"

constexpr const char* select_by_id_sql = "SELECT " QUILLMOST_RIDE_COLUMNS " FROM rides WHERE id = ?1";
constexpr const char* select_by_uid_sql = "SELECT " QUILLMOST_RIDE_COLUMNS " FROM rides WHERE uid = ?1";
constexpr const char* select_all_sql = "SELECT " QUILLMOST_RIDE_COLUMNS " FROM rides ORDER BY id ASC";

#undef QUILLMOST_RIDE_COLUMNS

// `finished` first, then the summary only for a finished ride, then the rest
// in the order of the column list.
StoreResult<RideRow> read_ride_row(const sql::Statement& s) {
  detail::RowReader r(s);
  RideRow row;
  row.finished = r.flag(3);
  // The summary columns of an unfinished ride are not looked at, so values left in them neither
  // appear in the row nor make it unreadable.
  if (row.finished) {
    RideTotals t;
    t.duration_s = r.integer<std::uint32_t>(4);
    t.distance_m = r.real(5);
    t.elevation_gain_m = r.real(6);
    t.average_power_w = r.integer<std::uint16_t>(7);
    t.max_power_w = r.integer<std::uint16_t>(8);
    t.average_cadence_rpm = r.integer<std::uint8_t>(9);
    t.normalised_power_w = r.optional_integer<std::uint16_t>(10);
    t.average_heart_rate_bpm = r.optional_integer<std::uint8_t>(11);
    t.max_heart_rate_bpm = r.optional_integer<std::uint8_t>(12);
    row.summary = t;
  }
  row.id = RideId{r.integer<std::int64_t>(0)};
  row.name = r.text(1);
  row.started_at_unix_s = r.integer<std::int64_t>(2);
  row.workout_name = r.optional_text(13);
  // Read at 64 bits although insert_ride binds 16, so the narrow range applied to the summary's
  // watts does not apply here.
  row.workout_ftp_w = r.optional_integer<std::int64_t>(14);
  row.workout_plan = r.optional_text(15);
  row.ftp_test_protocol = r.optional_text(16);
  row.ftp_test_ftp_w = r.optional_integer<std::int64_t>(17);
  row.ftp_test_effort_w = r.optional_integer<std::int64_t>(18);
  row.ftp_test_effort_s = r.optional_integer<std::int64_t>(19);
  row.ftp_test_invalid = r.optional_text(20);
  row.ftp_offer = r.optional_text(21);
  row.ride_sha256 = r.optional_text(22);
  row.uid = r.text(23);
  row.ftp_w = r.optional_integer<std::int64_t>(24);
  row.rider_kg = r.optional_real(25);
  row.lease = r.optional_text(26);
  row.uploaded_at_unix_s = r.optional_integer<std::int64_t>(27);
  row.upload_refused = r.optional_text(28);
  // The reader remembers an error instead of returning it per column, so this one check covers
  // every read above. The partly filled row is dropped.
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

// The outer result carries a failed query or an unreadable row; the inner optional is empty when
// no row matched the key. If several matched, the first would be taken.
template <class Key>
StoreResult<std::optional<RideRow>> select_one(RideStore& store, const char* text, const Key& key) {
  QUILLMOST_TRY(rows, detail::query<RideRow>(store, text, read_ride_row, key));
  if (rows.empty()) return std::optional<RideRow>();
  return std::optional<RideRow>(std::move(rows.front()));
}

}  // namespace

std::string_view ftp_offer_name(FtpOffer offer) { return offer == FtpOffer::Used ? "used" : "kept"; }

StoreResult<RideId> insert_ride(RideStore& store, std::string_view name, std::int64_t started_at_unix_s,
                                const std::optional<RideWorkout>& workout) {
  std::optional<std::string_view> workout_name;
  std::optional<std::uint16_t> workout_ftp_w;
  // Without a workout both optionals stay empty and are stored as NULL, so name and threshold are
  // present or absent together.
  if (workout) {
    workout_name = workout->name;
    workout_ftp_w = workout->ftp_w;
  }
  if (auto r = execute(store,
                       "INSERT INTO rides (name, started_at_unix_s, finished, workout_name, workout_ftp_w, uid) "
                       "VALUES (?1, ?2, 0, ?3, ?4, ?5)",
                       name, started_at_unix_s, workout_name, workout_ftp_w, new_ride_uid());
      !r) {
    return std::unexpected(r.error());
  }
  // The connection remembers only its latest insert, so this has to be read before anything else
  // inserts through it.
  return RideId{store.connection().last_insert_rowid()};
}

// An empty ftp_w is written as NULL and erases an earlier value; it does not mean "leave as is".
StoreResult<void> set_ride_numbers(RideStore& store, RideId id, std::optional<std::uint16_t> ftp_w, double rider_kg) {
  return execute(store, "UPDATE rides SET ftp_w = ?2, rider_kg = ?3 WHERE id = ?1", id, ftp_w, rider_kg);
}

StoreResult<void> set_ride_sha256(RideStore& store, RideId id, std::string_view hash) {
  // The hash is ?1 and the id ?2 here, the reverse of the other updates.
  return execute(store, "UPDATE rides SET ride_sha256 = ?1 WHERE id = ?2", hash, id);
}

// The text is stored as given; nothing here parses it as JSON.
StoreResult<void> set_ride_workout_plan(RideStore& store, RideId id, std::string_view plan_json) {
  return execute(store, "UPDATE rides SET workout_plan = ?2 WHERE id = ?1", id, plan_json);
}

StoreResult<void> set_ride_lease(RideStore& store, RideId id, std::string_view lease) {
  return execute(store, "UPDATE rides SET lease = ?2 WHERE id = ?1", id, lease);
}

// Flag and numbers change in one statement, so no reader meets a finished row without the numbers
// read_ride_row requires. A second call overwrites the first, and absent optionals become NULL.
StoreResult<void> finish_ride_row(RideStore& store, RideId id, const RideTotals& s) {
  return execute(store,
                 "UPDATE rides SET finished = 1, duration_s = ?2, distance_m = ?3, elevation_gain_m = ?4, "
                 "average_power_w = ?5, max_power_w = ?6, average_cadence_rpm = ?7, normalised_power_w = ?8, "
                 "average_heart_rate_bpm = ?9, max_heart_rate_bpm = ?10 WHERE id = ?1",
                 id, s.duration_s, s.distance_m, s.elevation_gain_m, s.average_power_w, s.max_power_w,
                 s.average_cadence_rpm, s.normalised_power_w, s.average_heart_rate_bpm, s.max_heart_rate_bpm);
}

// All five columns are rewritten, so an invalid result also clears the numbers of an earlier valid
// one. The ftp_test_ftp_w left here decides whether record_ftp_offer accepts an answer.
StoreResult<void> set_ride_ftp_test(RideStore& store, RideId id, const RideFtpTest& t) {
  return execute(store,
                 "UPDATE rides SET ftp_test_protocol = ?2, ftp_test_ftp_w = ?3, ftp_test_effort_w = ?4, "
                 "ftp_test_effort_s = ?5, ftp_test_invalid = ?6 WHERE id = ?1",
                 id, t.protocol, t.ftp_w, t.effort_w, t.effort_s, t.invalid);
}

StoreResult<void> set_ride_uploaded_at(RideStore& store, RideId id, std::int64_t at_unix_s) {
  return execute(store, "UPDATE rides SET uploaded_at_unix_s = ?2 WHERE id = ?1", id, at_unix_s);
}

StoreResult<void> set_ride_upload_refused(RideStore& store, RideId id, std::string_view reason) {
  return execute(store, "UPDATE rides SET upload_refused = ?2 WHERE id = ?1", id, reason);
}

StoreResult<void> record_ftp_offer(RideStore& store, RideId id, FtpOffer offer) {
  // The condition is part of the UPDATE, so the test result cannot change between a check and the
  // write.
  if (auto r = execute(store, "UPDATE rides SET ftp_offer = ?2 WHERE id = ?1 AND ftp_test_ftp_w IS NOT NULL", id,
                       ftp_offer_name(offer));
      !r) {
    return r;
  }
  // SQLite counts matched rows even when the new value equals the old, so repeating an answer
  // still gives 1. Zero means an unknown id or a NULL ftp_test_ftp_w.
  if (store.connection().changes() == 0) return std::unexpected(StoreError::no_valid_ftp_test_result(id));
  return {};
}

StoreResult<std::optional<RideRow>> select_ride_by_id(RideStore& store, RideId id) {
  return select_one(store, select_by_id_sql, id);
}

StoreResult<std::optional<RideRow>> select_ride_by_uid(RideStore& store, std::string_view uid) {
  return select_one(store, select_by_uid_sql, uid);
}

StoreResult<std::vector<RideRow>> list_ride_rows(RideStore& store) {
  return detail::query<RideRow>(store, select_all_sql, read_ride_row);
}

StoreResult<void> delete_ride_rows(RideStore& store, RideId id) {
  // SQLite does not nest transactions: called inside one, this fails here, before any delete, and
  // leaves the caller's transaction as it was.
  if (auto r = execute(store, "BEGIN DEFERRED"); !r) return r;
  auto steps = [&]() -> StoreResult<void> {
    // Child rows go before the ride, so none is left pointing at a deleted ride at any step.
    for (Table table : {Table::RideSamples, Table::RideBlocks, Table::RidePowerBests}) {
      // A table name cannot be a bound parameter, so it is formatted into the text; it comes from
      // the enum, while the id stays bound.
      std::string text = fmt::format("DELETE FROM {} WHERE ride_id = ?1", table_name(table));
      if (auto r = execute(store, text, id); !r) return r;
    }
    if (auto r = execute(store, "DELETE FROM rides WHERE id = ?1", id); !r) return r;
    // COMMIT counts as a step because it can fail and leave the transaction open, for instance on
    // a deferred foreign key.
    return execute(store, "COMMIT");
  };
  StoreResult<void> done = steps();
  // SQLite ends the transaction itself on some errors, and a ROLLBACK without one would be an
  // error of its own.
  if (!done && store.connection().in_transaction()) {
    // The failing step's error is the answer; a failed rollback changes
    // nothing of that (SQLite then rolls back when the connection closes).
    (void)store.connection().execute_batch("ROLLBACK");
  }
  return done;
}

}  // namespace quillmost::store
