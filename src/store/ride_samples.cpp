/*
 * Stores the samples, blocks and best powers of rides and derives reports from them. Sample and
 * block batches go through insert_with_one_commit, which saves commits but keeps the rows before a
 * failure. Best powers are compared with the maxima of earlier rides. Power profiles are averaged
 * in SQL and kept as comma-separated text in ride_power_profiles; all_rides_power_profiles reads
 * that text and computes only what is absent or unreadable. The code that opens transactions also
 * copes with a caller that already holds one.
 */
#include "store/ride_samples.hpp"

#include "store/row_reader.hpp"
#include "store/statements.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace quillmost::store {

namespace {

using detail::execute;

// The parameters follow the argument order in insert_ride_sample; a change to one needs the same
// change in the other.
constexpr const char* insert_sample_sql =
    "INSERT INTO ride_samples (ride_id, t_s, power_w, cadence_rpm, speed_ms, distance_m, route_distance_m, "
    "elevation_m, heart_rate_bpm) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

constexpr const char* insert_block_sql =
    "INSERT INTO ride_blocks (ride_id, block_index, started_t_s, extent_s, pedalled_s, in_target_s, "
    "average_power_w, target_from_w, target_to_w, intensity_pct, skipped, resting) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// Writes the rows as if each were its own committed statement, stopping at
// the first failure, but with one commit for all of them. A statement that
// fails inside the transaction is undone alone, so committing then keeps the
// rows before it. When SQLite instead abandoned the whole transaction (a full
// disk, an I/O error, a trigger's ROLLBACK) or the commit fails, the rows
// before the failure are written again one per statement, which is what the
// per-row form would have left on disk.
template <class Row, class InsertOne>
StoreResult<void> insert_with_one_commit(RideStore& store, std::span<const Row> rows, InsertOne insert_one) {
  // The count lets a replay stop just before the row that failed. With no transaction open, each
  // insert commits by itself.
  auto one_by_one = [&](std::size_t count) -> StoreResult<void> {
    for (std::size_t i = 0; i < count; ++i) {
      if (auto r = insert_one(rows[i]); !r) return r;
    }
    return {};
  };
  // SQLite may already have ended the transaction, hence the check. The rollback's result is
  // ignored because the callers go on to write the rows again.
  auto abandon = [&] {
    if (store.connection().in_transaction()) (void)store.connection().execute_batch("ROLLBACK");
  };
  if (rows.empty()) return {};
  // BEGIN also fails when the caller already has a transaction open. The rows then become part of
  // it, and the caller's commit or rollback decides about them.
  if (!execute(store, "BEGIN DEFERRED")) return one_by_one(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    StoreResult<void> r = insert_one(rows[k]);
    if (r) continue;
    // An open transaction means that only the failed statement was undone. If row 2 of 0 to 4 is
    // refused, rows 0 and 1 are committed, rows 3 and 4 are never tried, and the caller gets row
    // 2's error.
    if (store.connection().in_transaction() && execute(store, "COMMIT")) return r;
    // The rollback has to come before the replay, or rows still pending in the transaction would
    // be inserted a second time.
    abandon();
    // Writes rows 0 to k-1 again without retrying row k. An error during the replay takes the
    // place of the original one.
    if (auto replay = one_by_one(k); !replay) return replay;
    return r;
  }
  if (execute(store, "COMMIT")) return {};
  abandon();
  // All inserts had succeeded and only the commit failed, so every row is written again, the last
  // one included.
  return one_by_one(rows.size());
}

// The indexes follow the SELECT in ride_sample_rows, which leaves out ride_id; t_s is therefore
// column 0 here but ?2 in the insert.
StoreResult<RideSample> read_sample(const sql::Statement& s) {
  detail::RowReader r(s);
  RideSample v;
  v.t_s = r.integer<std::uint32_t>(0);
  v.power_w = r.integer<std::uint16_t>(1);
  v.cadence_rpm = r.integer<std::uint8_t>(2);
  v.speed_ms = r.real(3);
  v.distance_m = r.real(4);
  v.route_distance_m = r.real(5);
  v.elevation_m = r.real(6);
  v.heart_rate_bpm = r.optional_integer<std::uint8_t>(7);
  if (r.error()) return std::unexpected(*r.error());
  return v;
}

// Matches the SELECT in ride_block_rows by position. Only average_power_w may be NULL; a NULL
// elsewhere makes the block, and with it the whole list, unreadable.
StoreResult<RideBlockRow> read_block(const sql::Statement& s) {
  detail::RowReader r(s);
  RideBlockRow v;
  v.block_index = r.integer<std::int64_t>(0);
  v.started_t_s = r.integer<std::int64_t>(1);
  v.extent_s = r.integer<std::int64_t>(2);
  v.pedalled_s = r.integer<std::int64_t>(3);
  v.in_target_s = r.integer<std::int64_t>(4);
  v.average_power_w = r.optional_integer<std::int64_t>(5);
  v.target_from_w = r.integer<std::int64_t>(6);
  v.target_to_w = r.integer<std::int64_t>(7);
  v.intensity_pct = r.integer<std::int64_t>(8);
  v.skipped = r.flag(9);
  v.resting = r.flag(10);
  if (r.error()) return std::unexpected(*r.error());
  return v;
}

using DurationPower = std::pair<std::uint32_t, std::uint16_t>;

// Serves two queries that both return the duration first and the highest power second.
StoreResult<DurationPower> read_duration_power(const sql::Statement& s) {
  detail::RowReader r(s);
  DurationPower v{r.integer<std::uint32_t>(0), r.integer<std::uint16_t>(1)};
  if (r.error()) return std::unexpected(*r.error());
  return v;
}

// A missing best is decided first, even if an earlier record exists. Equalling a record does not
// beat it: 300 against 300 is UnderRecord, 301 is NewRecord.
RecordOutcome outcome_of(const std::optional<PowerBest>& best, std::optional<std::uint16_t> record_before_w) {
  if (!best) return RecordOutcome::NoBest;
  if (!record_before_w) return RecordOutcome::FirstRecord;
  return best->power_w > *record_before_w ? RecordOutcome::NewRecord : RecordOutcome::UnderRecord;
}

// The profile's value: read as a 64-bit integer, kept as its low 16 bits.
std::uint16_t low_16_bits(const sql::Statement& s, int column) {
  // Out-of-range values wrap instead of failing as they would in RowReader: 65541 becomes 5 and -1
  // becomes 65535. Going through an unsigned type first keeps the mask independent of the sign.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(s.column_int64(column)) & 0xFFFFu);
}

}  // namespace

StoreResult<void> insert_ride_sample(RideStore& store, RideId ride_id, const RideSample& s) {
  return execute(store, insert_sample_sql, ride_id, s.t_s, s.power_w, s.cadence_rpm, s.speed_ms, s.distance_m,
                 s.route_distance_m, s.elevation_m, s.heart_rate_bpm);
}

// An error does not mean that nothing was stored: samples before the refused one normally remain.
StoreResult<void> insert_ride_samples(RideStore& store, RideId ride_id, std::span<const RideSample> samples) {
  return insert_with_one_commit(store, samples,
                                [&](const RideSample& s) { return insert_ride_sample(store, ride_id, s); });
}

// An unknown ride and a ride without samples both give an empty vector.
StoreResult<std::vector<RideSample>> ride_sample_rows(RideStore& store, RideId ride_id) {
  return detail::query<RideSample>(store,
                                   "SELECT t_s, power_w, cadence_rpm, speed_ms, distance_m, route_distance_m, "
                                   "elevation_m, heart_rate_bpm FROM ride_samples WHERE ride_id = ?1 ORDER BY t_s ASC",
                                   read_sample, ride_id);
}

StoreResult<void> insert_ride_block(RideStore& store, RideId ride_id, const RideBlockRow& b) {
  return execute(store, insert_block_sql, ride_id, b.block_index, b.started_t_s, b.extent_s, b.pedalled_s, b.in_target_s,
                 b.average_power_w, b.target_from_w, b.target_to_w, b.intensity_pct, b.skipped, b.resting);
}

StoreResult<void> insert_ride_blocks(RideStore& store, RideId ride_id, std::span<const RideBlockRow> blocks) {
  return insert_with_one_commit(store, blocks,
                                [&](const RideBlockRow& b) { return insert_ride_block(store, ride_id, b); });
}

StoreResult<std::vector<RideBlockRow>> ride_block_rows(RideStore& store, RideId ride_id) {
  return detail::query<RideBlockRow>(store,
                                     "SELECT block_index, started_t_s, extent_s, pedalled_s, in_target_s, "
                                     "average_power_w, target_from_w, target_to_w, intensity_pct, skipped, resting "
                                     "FROM ride_blocks WHERE ride_id = ?1 ORDER BY block_index ASC",
                                     read_block, ride_id);
}

// A best that conflicts with a stored row on a unique key replaces it. No transaction is opened
// here, so unless the caller holds one, bests written before a failure stay.
StoreResult<void> insert_power_best(RideStore& store, RideId ride_id, std::span<const PowerBest> bests) {
  for (const PowerBest& b : bests) {
    if (auto r = execute(store,
                         "INSERT OR REPLACE INTO ride_power_bests (ride_id, duration_s, power_w, start_t_s) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         ride_id, b.duration_s, b.power_w, b.start_t_s);
        !r) {
      return r;
    }
  }
  return {};
}

StoreResult<std::vector<PowerBestEntry>> ride_power_bests_report(RideStore& store, RideId ride_id) {
  QUILLMOST_TRY(own, detail::query<PowerBest>(
                         store, "SELECT duration_s, power_w, start_t_s FROM ride_power_bests WHERE ride_id = ?1",
                         [](const sql::Statement& s) -> StoreResult<PowerBest> {
                           detail::RowReader r(s);
                           PowerBest b;
                           b.duration_s = r.integer<std::uint32_t>(0);
                           b.power_w = r.integer<std::uint16_t>(1);
                           b.start_t_s = r.integer<std::uint32_t>(2);
                           if (r.error()) return std::unexpected(*r.error());
                           return b;
                         },
                         ride_id));
  // A ride without bests gets an empty report, not a list of NoBest entries, and the search
  // through earlier rides is skipped.
  if (own.empty()) return std::vector<PowerBestEntry>{};
  // Rides are ordered by start time and then by id. With equal starts, ride 5 counts as earlier
  // than ride 7 because (100, 5) < (100, 7), and a ride never counts as earlier than itself.
  QUILLMOST_TRY(before, detail::query<DurationPower>(
                            store,
                            "SELECT b.duration_s, MAX(b.power_w) FROM ride_power_bests b JOIN rides r ON r.id = "
                            "b.ride_id WHERE (r.started_at_unix_s, r.id) < ((SELECT started_at_unix_s FROM rides "
                            "WHERE id = ?1), ?1) GROUP BY b.duration_s",
                            read_duration_power, ride_id));
  return power_best_entries(own, before);
}

std::vector<PowerBestEntry> power_best_entries(std::span<const PowerBest> bests,
                                               std::span<const std::pair<std::uint32_t, std::uint16_t>> earlier) {
  std::vector<PowerBestEntry> report;
  if (bests.empty()) return report;
  // best_durations sets the length and order of the report. The inputs may come in any order, and
  // a stored duration that is not in the list does not appear.
  for (std::uint32_t d : best_durations) {
    PowerBestEntry entry{.duration_s = d};
    auto best = std::find_if(bests.begin(), bests.end(), [&](const PowerBest& b) { return b.duration_s == d; });
    if (best != bests.end()) entry.best = *best;
    auto record = std::find_if(earlier.begin(), earlier.end(), [&](const auto& p) { return p.first == d; });
    if (record != earlier.end()) entry.record_before_w = record->second;
    entry.outcome = outcome_of(entry.best, entry.record_before_w);
    report.push_back(entry);
  }
  return report;
}

// Compares start times only, and strictly: a ride that began exactly at before_unix_s is left out
// whatever its id, unlike in the report above.
StoreResult<std::vector<std::pair<std::uint32_t, std::uint16_t>>> power_bests_before(RideStore& store,
                                                                                     std::int64_t before_unix_s) {
  return detail::query<DurationPower>(store,
                                      "SELECT b.duration_s, MAX(b.power_w) FROM ride_power_bests b JOIN rides r ON "
                                      "r.id = b.ride_id WHERE r.started_at_unix_s < ?1 GROUP BY b.duration_s ORDER "
                                      "BY b.duration_s",
                                      read_duration_power, before_unix_s);
}

// Averages the power over at most 60 slices of the ride's time. With 120 samples at t_s 0 to 119,
// t_s * 60 / 120 puts 0 and 1 in slice 0 and 119 in slice 59. Dividing by last_t_s + 1 keeps the
// last sample inside the last slice and avoids a zero divisor.
StoreResult<PowerProfile> ride_power_profile(RideStore& store, RideId ride_id) {
  // A slice without samples yields no row, so gaps shorten the profile. Samples at 0, 8 and 9 give
  // slices 0, 2 and 2, hence two values, not three.
  return detail::query<std::uint16_t>(
      store,
      "WITH enriched AS ( SELECT t_s, power_w, COUNT(*) OVER () AS n_samples, MAX(t_s) OVER () AS last_t_s FROM "
      "ride_samples WHERE ride_id = ?1 ), sliced AS ( SELECT power_w, (t_s * MIN(60, n_samples)) / (last_t_s + 1) "
      "AS slice FROM enriched ) SELECT CAST(ROUND(AVG(power_w)) AS INTEGER) FROM sliced GROUP BY slice ORDER BY "
      "slice",
      [](const sql::Statement& s) -> StoreResult<std::uint16_t> { return low_16_bits(s, 0); }, ride_id);
}

namespace {

std::string powers_text(const PowerProfile& profile) {
  std::string text;
  for (std::uint16_t p : profile) {
    // Each number adds at least one digit, so empty text can only mean the first value. Powers
    // 100, 0 and 250 become "100,0,250".
    if (!text.empty()) text += ',';
    text += std::to_string(p);
  }
  return text;
}

// An empty optional means the text is unusable and the profile must be computed again. Empty text
// is valid and gives an empty profile, so a kept ride without samples is not recomputed each time.
std::optional<PowerProfile> powers_of_text(std::string_view text) {
  PowerProfile profile;
  while (!text.empty()) {
    // Without another comma, find returns npos, and the minimum turns that into the end of the
    // text.
    std::size_t end = std::min(text.find(','), text.size());
    unsigned value = 0;
    auto [at, ec] = std::from_chars(text.data(), text.data() + end, value);
    // The number has to fill the whole field and fit 16 bits: "12x" stops early, an empty field
    // before a comma has no digits, and 70000 is too large.
    if (ec != std::errc{} || at != text.data() + end || value > 0xFFFFu) return std::nullopt;
    profile.push_back(static_cast<std::uint16_t>(value));
    // The last number has no comma after it, so skipping one more character would run past the
    // end.
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return profile;
}

// The ride's profile from its samples, kept for the next listing. The read
// and the write share one write transaction, so a sample another process
// adds meanwhile either is in the profile or drops the kept row after it.
// Keeping is best effort: a store that cannot write still lists its rides.
StoreResult<PowerProfile> compute_and_keep_power_profile(RideStore& store, RideId ride_id) {
  // Inside a caller's transaction, or when the write lock cannot be had, the profile is computed
  // but not kept, and a later listing computes it again.
  if (store.connection().in_transaction() || !execute(store, "BEGIN IMMEDIATE")) {
    return ride_power_profile(store, ride_id);
  }
  StoreResult<PowerProfile> profile = ride_power_profile(store, ride_id);
  // The chain stops at the first failure: a failed read is not stored, and a failed insert is not
  // committed.
  if (profile && execute(store, "INSERT OR REPLACE INTO ride_power_profiles (ride_id, powers_w) VALUES (?1, ?2)",
                         ride_id, powers_text(*profile)) &&
      execute(store, "COMMIT")) {
    return profile;
  }
  // Reached when reading, keeping or committing failed. Ending the transaction releases the write
  // lock; the return value is still the computed profile or the read's own error, never the error
  // of keeping it.
  if (store.connection().in_transaction()) (void)store.connection().execute_batch("ROLLBACK");
  return profile;
}

}  // namespace

StoreResult<std::map<RideId, PowerProfile>> all_rides_power_profiles(RideStore& store) {
  using Kept = std::pair<RideId, std::optional<std::string>>;
  // The LEFT JOIN also lists rides that have no kept profile. All rows are collected before the
  // loop below, so its writes do not run while this SELECT is being stepped.
  QUILLMOST_TRY(kept, detail::query<Kept>(
                          store,
                          "SELECT r.id, p.powers_w FROM rides r LEFT JOIN ride_power_profiles p ON p.ride_id = r.id "
                          "ORDER BY r.id",
                          [](const sql::Statement& s) -> StoreResult<Kept> {
                            std::optional<std::string> text;
                            // A NULL from the join, like any other value that is not text, leaves
                            // the optional empty and leads to a computation.
                            if (s.column_type(1) == sql::ColumnType::Text) text = s.column_text(1);
                            return Kept{RideId{s.column_int64(0)}, std::move(text)};
                          }));
  std::map<RideId, PowerProfile> profiles;
  for (const auto& [id, text] : kept) {
    std::optional<PowerProfile> profile = text ? powers_of_text(*text) : std::nullopt;
    if (!profile) {
      // A ride whose samples cannot be read fails the whole call, though profiles committed for
      // rides before it stay kept for the next one.
      QUILLMOST_TRY(computed, compute_and_keep_power_profile(store, id));
      profile = std::move(computed);
    }
    // A ride without samples has no profile, as before the profiles were kept.
    if (!profile->empty()) profiles.emplace(id, std::move(*profile));
  }
  return profiles;
}

}  // namespace quillmost::store
