#include "store/ride_store.hpp"

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/random.hpp"
#include "store/logging.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

namespace quillmost::store {

namespace {

// Migration step 1: the four tables with their first columns.
constexpr const char* creation_batch = R"sql(
CREATE TABLE IF NOT EXISTS rides (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  started_at_unix_s INTEGER NOT NULL,
  finished INTEGER NOT NULL DEFAULT 0,
  duration_s INTEGER,
  distance_m REAL,
  elevation_gain_m REAL,
  average_power_w INTEGER,
  max_power_w INTEGER,
  average_cadence_rpm INTEGER,
  normalised_power_w INTEGER,
  average_heart_rate_bpm INTEGER,
  max_heart_rate_bpm INTEGER
);
CREATE TABLE IF NOT EXISTS ride_samples (
  ride_id INTEGER NOT NULL REFERENCES rides(id),
  t_s INTEGER NOT NULL,
  power_w INTEGER NOT NULL,
  cadence_rpm INTEGER NOT NULL,
  speed_ms REAL NOT NULL,
  distance_m REAL NOT NULL,
  route_distance_m REAL,
  elevation_m REAL NOT NULL,
  heart_rate_bpm INTEGER,
  PRIMARY KEY (ride_id, t_s)
);
CREATE TABLE IF NOT EXISTS ride_blocks (
  ride_id INTEGER NOT NULL REFERENCES rides(id),
  block_index INTEGER NOT NULL,
  started_t_s INTEGER NOT NULL,
  extent_s INTEGER NOT NULL,
  pedalled_s INTEGER NOT NULL,
  in_target_s INTEGER NOT NULL,
  average_power_w INTEGER,
  target_from_w INTEGER NOT NULL,
  target_to_w INTEGER NOT NULL,
  intensity_pct INTEGER NOT NULL,
  skipped INTEGER NOT NULL,
  resting INTEGER NOT NULL,
  PRIMARY KEY (ride_id, block_index)
);
CREATE TABLE IF NOT EXISTS ride_power_bests (
  ride_id INTEGER NOT NULL REFERENCES rides(id),
  duration_s INTEGER NOT NULL,
  power_w INTEGER NOT NULL,
  start_t_s INTEGER NOT NULL,
  PRIMARY KEY (ride_id, duration_s)
);
)sql";

// Migration step 24: each ride's power profile, kept once computed so that
// listing the rides reads one short row per ride instead of every sample
// ever stored. A change to a ride's samples (or the ride's deletion) drops
// its row, so a kept profile is always the one its samples give.
constexpr const char* power_profile_batch = R"sql(
CREATE TABLE IF NOT EXISTS ride_power_profiles (
  ride_id INTEGER PRIMARY KEY,
  powers_w TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS ride_power_profiles_on_sample_insert AFTER INSERT ON ride_samples
BEGIN DELETE FROM ride_power_profiles WHERE ride_id = NEW.ride_id; END;
CREATE TRIGGER IF NOT EXISTS ride_power_profiles_on_sample_update AFTER UPDATE ON ride_samples
BEGIN DELETE FROM ride_power_profiles WHERE ride_id IN (OLD.ride_id, NEW.ride_id); END;
CREATE TRIGGER IF NOT EXISTS ride_power_profiles_on_sample_delete AFTER DELETE ON ride_samples
BEGIN DELETE FROM ride_power_profiles WHERE ride_id = OLD.ride_id; END;
CREATE TRIGGER IF NOT EXISTS ride_power_profiles_on_ride_delete AFTER DELETE ON rides
BEGIN DELETE FROM ride_power_profiles WHERE ride_id = OLD.id; END;
)sql";

sql::Result<void> run(const sql::Connection& connection, std::string_view text) {
  QUILLMOST_TRY(statement, connection.prepare(text));
  return statement.run();
}

// Adds the column when the table lacks it; answers whether it did.
sql::Result<bool> add_column_when_missing(const sql::Connection& connection, Table table, std::string_view column,
                                          std::string_view type) {
  QUILLMOST_TRY(present, has_column(connection, table, column));
  if (present) return false;
  sql::Result<void> added =
      run(connection, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table_name(table), column, type));
  if (!added) return std::unexpected(added.error());
  return true;
}

struct AddedColumn {
  Table table;
  std::string_view column;
  std::string_view type;
};

// Steps 3 to 15 and 17 to 21: columns added when missing, in this order.
constexpr AddedColumn columns_before_ftp[] = {
    {Table::RideSamples, "heart_rate_bpm", "INTEGER"},
    {Table::Rides, "average_heart_rate_bpm", "INTEGER"},
    {Table::Rides, "max_heart_rate_bpm", "INTEGER"},
    {Table::Rides, "workout_name", "TEXT"},
    {Table::Rides, "workout_ftp_w", "INTEGER"},
    {Table::Rides, "ftp_test_protocol", "TEXT"},
    {Table::Rides, "ftp_test_ftp_w", "INTEGER"},
    {Table::Rides, "ftp_test_effort_w", "INTEGER"},
    {Table::Rides, "ftp_test_effort_s", "INTEGER"},
    {Table::Rides, "ftp_test_invalid", "TEXT"},
    {Table::Rides, "ftp_offer", "TEXT"},
    {Table::Rides, "workout_plan", "TEXT"},
    {Table::Rides, "ride_sha256", "TEXT"},
};
constexpr AddedColumn columns_after_ftp[] = {
    {Table::Rides, "rider_kg", "REAL"},
    {Table::Rides, "lease", "TEXT"},
    {Table::Rides, "uploaded_at_unix_s", "INTEGER"},
    {Table::Rides, "upload_refused", "TEXT"},
    {Table::Rides, "uid", "TEXT"},
};

sql::Result<void> add_columns(const sql::Connection& connection, std::span<const AddedColumn> columns) {
  for (const AddedColumn& c : columns) {
    sql::Result<bool> r = add_column_when_missing(connection, c.table, c.column, c.type);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

sql::Result<void> backfill_uids(const sql::Connection& connection) {
  QUILLMOST_TRY(select, connection.prepare("SELECT id FROM rides WHERE uid IS NULL"));
  // Every id is collected before the first change, so the updates never
  // disturb the query that found them.
  std::vector<std::int64_t> ids;
  for (;;) {
    QUILLMOST_TRY(row, select.step());
    if (!row) break;
    ids.push_back(select.column_int64(0));
  }
  for (std::int64_t id : ids) {
    sql::Result<void> r = backfill_ride_uid(connection, RideId{id}, new_ride_uid());
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

std::string RideId::text() const { return fmt::format("RideId({})", value); }

StoreError StoreError::open(const std::filesystem::path& path, const sql::SqlError& error) {
  return StoreError{.kind = Kind::Open, .path = path.string(), .source = error.text};
}

StoreError StoreError::database(const sql::SqlError& error) {
  return StoreError{.kind = Kind::Database, .source = error.text};
}

StoreError StoreError::database(std::string text) {
  return StoreError{.kind = Kind::Database, .source = std::move(text)};
}

StoreError StoreError::no_valid_ftp_test_result(RideId id) {
  return StoreError{.kind = Kind::NoValidFtpTestResult, .ride = id};
}

std::string StoreError::message() const {
  switch (kind) {
    case Kind::Open: return fmt::format("could not open the ride database at {}: {}", path, source);
    case Kind::Database: return fmt::format("database error: {}", source);
    case Kind::NoValidFtpTestResult:
      return fmt::format("ride {} has no valid FTP test result to record an offer for", ride.text());
  }
  return "database error";
}

StoreResult<sql::Statement*> RideStore::statement(std::string_view text) {
  auto found = statements_.find(text);
  if (found == statements_.end()) {
    sql::Result<sql::Statement> prepared = connection_.prepare(text);
    if (!prepared) return std::unexpected(StoreError::database(prepared.error()));
    found = statements_.emplace(std::string(text), std::move(*prepared)).first;
  }
  found->second.reset();
  return &found->second;
}

std::string_view table_name(Table table) {
  switch (table) {
    case Table::Rides: return "rides";
    case Table::RideSamples: return "ride_samples";
    case Table::RideBlocks: return "ride_blocks";
    case Table::RidePowerBests: return "ride_power_bests";
  }
  QUILLMOST_INVARIANT(false, "a table of the ride schema has a name");
  return {};
}

StoreResult<RideStore> open_ride_store(const std::filesystem::path& path) {
  sql::Result<sql::Connection> connection = sql::Connection::open(path);
  if (!connection) return std::unexpected(StoreError::open(path, connection.error()));
  if (auto r = connection->set_busy_timeout_ms(5000); !r) return std::unexpected(StoreError::open(path, r.error()));
  // Write-ahead logging: a commit appends to the log, so a process killed
  // while recording never leaves a half-written page in the database, and
  // readers do not block the writer.
  if (auto r = connection->execute_batch("PRAGMA journal_mode=WAL"); !r) {
    logger(LogTarget::RideStore).warn("could not switch the ride database to write-ahead logging",
              {{"path", path.string()}, {"error", r.error().text}});
    return std::unexpected(StoreError::database(r.error()));
  }
  if (auto r = migrate_ride_store(*connection); !r) {
    logger(LogTarget::RideStore)
        .warn("migrating the ride database failed", {{"path", path.string()}, {"error", r.error().text}});
    return std::unexpected(StoreError::database(r.error()));
  }
  return RideStore(std::move(*connection));
}

sql::Result<void> migrate_ride_store(const sql::Connection& connection) {
  // 1: the tables.
  if (auto r = connection.execute_batch(creation_batch); !r) return r;
  // 2: the route distance, filled from the distance on every open.
  if (auto r = add_column_when_missing(connection, Table::RideSamples, "route_distance_m", "REAL"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run(connection, "UPDATE ride_samples SET route_distance_m = distance_m WHERE route_distance_m IS NULL");
      !r) {
    return r;
  }
  // 3 to 15.
  if (auto r = add_columns(connection, columns_before_ftp); !r) return r;
  // 16: the rider's threshold, filled from the workout's only when added.
  QUILLMOST_TRY(ftp_added, add_column_when_missing(connection, Table::Rides, "ftp_w", "INTEGER"));
  if (ftp_added) {
    if (auto r = run(connection, "UPDATE rides SET ftp_w = workout_ftp_w WHERE workout_ftp_w IS NOT NULL"); !r) return r;
  }
  // 17 to 21.
  if (auto r = add_columns(connection, columns_after_ftp); !r) return r;
  // 22: a uid for every ride that lacks one, before the index demands them unique.
  if (auto r = backfill_uids(connection); !r) return r;
  // 23.
  if (auto r = run(connection, "CREATE UNIQUE INDEX IF NOT EXISTS rides_by_uid ON rides (uid)"); !r) return r;
  // 24.
  return connection.execute_batch(power_profile_batch);
}

sql::Result<bool> has_column(const sql::Connection& connection, Table table, std::string_view column) {
  // The table-valued form of table_info takes the table name as a bound
  // value, so not even our fixed names are spliced into the text here.
  QUILLMOST_TRY(statement, connection.prepare("SELECT name FROM pragma_table_info(?1)"));
  if (auto r = statement.bind(1, table_name(table)); !r) return std::unexpected(r.error());
  for (;;) {
    QUILLMOST_TRY(row, statement.step());
    if (!row) return false;
    if (bytes::equal_ignoring_ascii_case(statement.column_text(0), column)) return true;
  }
}

std::string new_ride_uid() { return random::uuid_v4().to_string(); }

sql::Result<void> backfill_ride_uid(const sql::Connection& connection, RideId id, std::string_view uid) {
  QUILLMOST_TRY(statement, connection.prepare("UPDATE rides SET uid = ?2 WHERE id = ?1"));
  if (auto r = statement.bind(1, id.value); !r) return r;
  if (auto r = statement.bind(2, uid); !r) return r;
  return statement.run();
}

}  // namespace quillmost::store
