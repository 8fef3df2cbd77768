#pragma once
// The ride database `rides.sqlite`: one connection, its schema and the ordered
// steps that bring a file of any earlier version up to it.
//
//   std::expected<RideStore, StoreError> store = open_ride_store(data_dir / "rides.sqlite");
//
// The connection has no mutex of its own: every operation runs while the
// caller holds the ride-session lock. The rows of each table are read and
// written by the operations in ride_rows.hpp (table `rides`) and
// ride_samples.hpp (`ride_samples`, `ride_blocks`, `ride_power_bests`).
//
// The file runs in write-ahead-log mode: a process killed mid-recording
// leaves every committed row readable and the file intact, and a reader
// never waits for the recording.

#include "common/errors.hpp"
#include "store/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quillmost::store {

// A ride's row id (column `id` of `rides`); written RideId(n) in messages.
struct RideId {
  std::int64_t value = 0;
  std::string text() const;  // "RideId(12)"
  friend auto operator<=>(const RideId&, const RideId&) = default;
};

struct StoreError {
  enum class Kind { Open, Database, NoValidFtpTestResult };
  Kind kind = Kind::Database;
  std::string path;    // open: the file's path
  std::string source;  // open, database: SQLite's own text
  RideId ride;         // no_valid_ftp_test_result

  static StoreError open(const std::filesystem::path& path, const sql::SqlError& error);
  static StoreError database(const sql::SqlError& error);
  static StoreError database(std::string text);
  static StoreError no_valid_ftp_test_result(RideId id);

  // "could not open the ride database at {path}: {source}",
  // "database error: {source}",
  // "ride RideId(n) has no valid FTP test result to record an offer for".
  std::string message() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};
static_assert(RiderFacingError<StoreError>);

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The connection with its prepared statements, kept for the life of the
// process inside the ride-session state.
class RideStore {
 public:
  explicit RideStore(sql::Connection connection) : connection_(std::move(connection)) {}
  RideStore(RideStore&&) = default;
  RideStore& operator=(RideStore&&) = default;

  const sql::Connection& connection() const { return connection_; }

  // A statement prepared once and reused; it comes back reset, without
  // bindings. The reference stays valid as long as the store.
  StoreResult<sql::Statement*> statement(std::string_view text);

 private:
  sql::Connection connection_;
  std::map<std::string, sql::Statement, std::less<>> statements_;
};

// Opens (creating when missing) and migrates. A failure to open answers
// `open` with the path; a failing migration step answers `database`.
StoreResult<RideStore> open_ride_store(const std::filesystem::path& path);

// The tables of the schema. Only these names are ever written into SQL text.
enum class Table { Rides, RideSamples, RideBlocks, RidePowerBests };
std::string_view table_name(Table table);

// Runs every migration step in order; each statement commits on its own, so a
// failure leaves the earlier steps applied and the next open resumes.
sql::Result<void> migrate_ride_store(const sql::Connection& connection);

// Whether `table` has a column of that name. SQLite compares column names
// without regard to ASCII case, so this does too: a column added by hand as
// "Workout_Name" is the column "workout_name" and must not be added again.
sql::Result<bool> has_column(const sql::Connection& connection, Table table, std::string_view column);

// A fresh uid: a random version-4 UUID, 36 lower-case characters 8-4-4-4-12.
std::string new_ride_uid();

// "UPDATE rides SET uid = ?2 WHERE id = ?1".
sql::Result<void> backfill_ride_uid(const sql::Connection& connection, RideId id, std::string_view uid);

}  // namespace quillmost::store
