/*
 * Checks that opening a ride database creates the full schema, or brings an older file up to it,
 * and that the rows survive. Fresh files come from TempStore. Old ones are built by make_old_file,
 * which runs the oldest schema and then the first entries of later_columns through a bare
 * connection, so that open_ride_store meets them unmigrated. Schema results are read back from
 * SQLite's own catalogue. The fresh-file and migration tests share one expected column list, so a
 * new column of rides has to be entered there as well as in later_columns.
 */
#include "store/ride_store.hpp"

#include "store/ride_rows.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quillmost::store {
namespace {

using testing::exec;
using testing::query_int;
using testing::TempStore;

std::vector<std::string> columns_of(const sql::Connection& c, const char* table) {
  auto s = c.prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
  EXPECT_TRUE(s);
  std::vector<std::string> names;
  while (s && *s->step()) names.push_back(s->column_text(0));
  return names;
}

// In the order of a fresh file: the eleven columns of the oldest table, then the later ones in the
// order later_columns adds them.
const std::vector<std::string> ride_columns = {
    "id", "name", "started_at_unix_s", "finished", "duration_s", "distance_m", "elevation_gain_m",
    "average_power_w", "max_power_w", "average_cadence_rpm", "normalised_power_w", "average_heart_rate_bpm",
    "max_heart_rate_bpm", "workout_name", "workout_ftp_w", "ftp_test_protocol", "ftp_test_ftp_w",
    "ftp_test_effort_w", "ftp_test_effort_s", "ftp_test_invalid", "ftp_offer", "workout_plan", "ride_sha256",
    "ftp_w", "rider_kg", "lease", "uploaded_at_unix_s", "upload_refused", "uid"};

TEST(RideStoreOpen, AFreshFileHasTheWholeSchemaInStepOrderAndReopeningChangesNothing) {
  TempStore t;
  const sql::Connection& c = t.store().connection();
  EXPECT_EQ(columns_of(c, "rides"), ride_columns);
  EXPECT_EQ(columns_of(c, "ride_samples"),
            (std::vector<std::string>{"ride_id", "t_s", "power_w", "cadence_rpm", "speed_ms", "distance_m",
                                      "route_distance_m", "elevation_m", "heart_rate_bpm"}));
  EXPECT_EQ(columns_of(c, "ride_blocks").size(), 12u);
  EXPECT_EQ(columns_of(c, "ride_power_bests"),
            (std::vector<std::string>{"ride_id", "duration_s", "power_w", "start_t_s"}));
  EXPECT_EQ(query_int(t.store(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'rides_by_uid'"), 1);
  // With a row in place, the count after the second open also shows that reopening did not drop
  // and recreate the table.
  ASSERT_TRUE(insert_ride(t.store(), "a", 10, std::nullopt));

  // Joins the stored CREATE text of tables and indexes into one string. The indexes SQLite makes
  // by itself for a primary key have NULL there, which group_concat passes over.
  auto schema = [&](RideStore& s) {
    auto st = s.connection().prepare("SELECT group_concat(sql, ';') FROM sqlite_master");
    EXPECT_TRUE(st && *st->step());
    return st->column_text(0);
  };
  std::string before = schema(t.store());
  // The first store is still open, so this is a second connection to the same file.
  auto again = open_ride_store(t.file());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(schema(*again), before);
  EXPECT_EQ(query_int(*again, "SELECT COUNT(*) FROM rides"), 1);
}

TEST(RideStoreOpen, AZeroByteFileIsAnEmptyDatabaseAndGetsTheSameSchema) {
  TempStore fresh;
  quillmost::testing::TempDir dir;
  const std::filesystem::path file = dir / "rides.sqlite";
  // Opening the stream for output creates the file; nothing is written before it is closed.
  std::ofstream(file).close();
  ASSERT_EQ(std::filesystem::file_size(file), 0u);
  auto store = open_ride_store(file);
  ASSERT_TRUE(store) << store.error().message();
  auto schema = [](RideStore& s) {
    // Two separate files are compared here, so the entries are sorted by name to keep the order of
    // creation out of the result.
    auto st = s.connection().prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    EXPECT_TRUE(st && *st->step());
    return st->column_text(0);
  };
  EXPECT_EQ(schema(*store), schema(fresh.store()));
}

TEST(RideStoreOpen, RunsInWriteAheadLogMode) {
  TempStore t;
  auto s = t.store().connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(s && *s->step());
  EXPECT_EQ(s->column_text(0), "wal");
}

TEST(RideStoreOpen, FailuresNameThePathOrTheDatabaseError) {
  quillmost::testing::TempDir dir;
  // SQLite creates a missing file but not a missing folder, so the connection itself cannot be
  // opened.
  auto missing = open_ride_store(dir.path() / "no-such-folder" / "rides.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreError::Kind::Open);
  EXPECT_TRUE(missing.error().message().starts_with("could not open the ride database at " +
                                                    (dir.path() / "no-such-folder" / "rides.sqlite").string() + ": "))
      << missing.error().message();

  std::filesystem::path junk = dir / "junk.sqlite";
  // SQLite does not read the header until a statement needs it. Opening this file therefore
  // succeeds and the first statement fails, which is why the kind is Database and not Open.
  std::ofstream(junk) << std::string(4096, 'x');
  auto not_a_database = open_ride_store(junk);
  ASSERT_FALSE(not_a_database);
  EXPECT_EQ(not_a_database.error().kind, StoreError::Kind::Database);
  EXPECT_TRUE(not_a_database.error().message().starts_with("database error: ")) << not_a_database.error().message();
}

TEST(StoreErrorText, EachKindHasItsSentence) {
  EXPECT_EQ(StoreError::no_valid_ftp_test_result(RideId{7}).message(),
            "ride RideId(7) has no valid FTP test result to record an offer for");
  // The numeric code of the SqlError does not appear in the sentence, only its text.
  EXPECT_EQ(StoreError::database(sql::SqlError{1, "boom"}).message(), "database error: boom");
  EXPECT_EQ(StoreError::open("/x/rides.sqlite", sql::SqlError{14, "unable to open database file"}).message(),
            "could not open the ride database at /x/rides.sqlite: unable to open database file");
}

// The file as the oldest client wrote it: the first tables, without the
// columns that later versions added.
constexpr const char* oldest_schema = R"sql(
CREATE TABLE rides (id INTEGER PRIMARY KEY, name TEXT NOT NULL, started_at_unix_s INTEGER NOT NULL,
  finished INTEGER NOT NULL DEFAULT 0, duration_s INTEGER, distance_m REAL, elevation_gain_m REAL,
  average_power_w INTEGER, max_power_w INTEGER, average_cadence_rpm INTEGER, normalised_power_w INTEGER);
CREATE TABLE ride_samples (ride_id INTEGER NOT NULL REFERENCES rides(id), t_s INTEGER NOT NULL,
  power_w INTEGER NOT NULL, cadence_rpm INTEGER NOT NULL, speed_ms REAL NOT NULL, distance_m REAL NOT NULL,
  elevation_m REAL NOT NULL, PRIMARY KEY (ride_id, t_s));
CREATE TABLE ride_blocks (ride_id INTEGER NOT NULL REFERENCES rides(id), block_index INTEGER NOT NULL,
  started_t_s INTEGER NOT NULL, extent_s INTEGER NOT NULL, pedalled_s INTEGER NOT NULL,
  in_target_s INTEGER NOT NULL, average_power_w INTEGER, target_from_w INTEGER NOT NULL,
  target_to_w INTEGER NOT NULL, intensity_pct INTEGER NOT NULL, skipped INTEGER NOT NULL,
  resting INTEGER NOT NULL, PRIMARY KEY (ride_id, block_index));
CREATE TABLE ride_power_bests (ride_id INTEGER NOT NULL REFERENCES rides(id), duration_s INTEGER NOT NULL,
  power_w INTEGER NOT NULL, start_t_s INTEGER NOT NULL, PRIMARY KEY (ride_id, duration_s));
INSERT INTO rides (id, name, started_at_unix_s, finished) VALUES (1, 'old one', 100, 0), (2, 'old two', 200, 0);
INSERT INTO ride_samples VALUES (1, 0, 200, 90, 8.0, 8.0, 50.0), (1, 1, 210, 91, 8.5, 16.5, 50.5);
)sql";

// What each later version added, in order; a fixture of version k has the
// first k of them.
struct Added {
  const char* sql;
  const char* after;  // a statement that version's client ran with it, or ""
};
// The position matters: entry i is applied when the version is greater than i, so version 6 is the
// first with workout_ftp_w and version 15 the first with ftp_w. New entries go at the end. The uid
// entry fills ride 2 alone, which leaves ride 1 for the open to complete.
const std::vector<Added> later_columns = {
    {"ALTER TABLE ride_samples ADD COLUMN route_distance_m REAL", ""},
    {"ALTER TABLE ride_samples ADD COLUMN heart_rate_bpm INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN average_heart_rate_bpm INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN max_heart_rate_bpm INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN workout_name TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN workout_ftp_w INTEGER", "UPDATE rides SET workout_ftp_w = 250 WHERE id = 1"},
    {"ALTER TABLE rides ADD COLUMN ftp_test_protocol TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_test_ftp_w INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_test_effort_w INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_test_effort_s INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_test_invalid TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_offer TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN workout_plan TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN ride_sha256 TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN ftp_w INTEGER", "UPDATE rides SET ftp_w = workout_ftp_w"},
    {"ALTER TABLE rides ADD COLUMN rider_kg REAL", ""},
    {"ALTER TABLE rides ADD COLUMN lease TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN uploaded_at_unix_s INTEGER", ""},
    {"ALTER TABLE rides ADD COLUMN upload_refused TEXT", ""},
    {"ALTER TABLE rides ADD COLUMN uid TEXT", "UPDATE rides SET uid = 'kept-uid-' || id WHERE id = 2"},
};

// Returns void because the ASSERT macros of GoogleTest need that; they leave this function only,
// not the calling test. The version must not exceed the size of later_columns, as it is used as an
// index bound.
void make_old_file(const std::filesystem::path& path, std::size_t version) {
  auto c = sql::Connection::open(path);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch(oldest_schema));
  for (std::size_t i = 0; i < version; ++i) {
    ASSERT_TRUE(c->execute_batch(later_columns[i].sql)) << later_columns[i].sql;
    if (*later_columns[i].after) {
      ASSERT_TRUE(c->execute_batch(later_columns[i].after));
    }
  }
}

// The parameter is the number of later_columns entries the old file already has.
class RideStoreMigrationFrom : public ::testing::TestWithParam<std::size_t> {};

// Runs once per version: builds the file, opens it, checks columns, uids, thresholds and route
// distances, then opens it again.
TEST_P(RideStoreMigrationFrom, AnEarlierSchemaComesUpToTheCurrentOneKeepingItsRows) {
  std::size_t version = GetParam();
  {
    quillmost::testing::TempDir dir;
    std::filesystem::path file = dir / "rides.sqlite";
    make_old_file(file, version);
    auto store = open_ride_store(file);
    ASSERT_TRUE(store) << store.error().message();

    std::vector<std::string> have = columns_of(store->connection(), "rides");
    // Compared as sets, so this checks which columns exist and leaves their order to the
    // fresh-file test.
    EXPECT_EQ(std::set<std::string>(have.begin(), have.end()),
              std::set<std::string>(ride_columns.begin(), ride_columns.end()));
    // Seven old columns plus two added ones. Only the count is compared, because ALTER TABLE
    // appends: route_distance_m stands after elevation_m here, but before it in a fresh file.
    EXPECT_EQ(columns_of(store->connection(), "ride_samples").size(), 9u);

    // Every ride now has a distinct uid, and a kept uid is not replaced.
    auto rows = list_ride_rows(*store);
    ASSERT_TRUE(rows) << rows.error().message();
    // Must stop the test on a mismatch, since both rows are indexed below.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "old one");
    // No fixture gives ride 1 a uid, not even the newest, so this one comes from the open in every
    // version.
    EXPECT_EQ((*rows)[0].uid.size(), 36u);
    EXPECT_NE((*rows)[0].uid, (*rows)[1].uid);
    // Only the full list of 20 entries includes the uid column; in older files both uids are
    // generated.
    if (version == later_columns.size()) {
      EXPECT_EQ((*rows)[1].uid, "kept-uid-2");
    }
    // The threshold is copied from the workout's only by the open that adds
    // its column.
    bool had_workout_ftp = version >= 6;
    // For versions 6 to 14 the open adds ftp_w and copies the 250. From version 15 on, the
    // fixture's own UPDATE has already done so. Below 6 there was no workout threshold to copy.
    EXPECT_EQ((*rows)[0].ftp_w, had_workout_ftp ? std::optional<std::int64_t>(250) : std::nullopt);
    // The fixture sets workout_ftp_w for ride 1 alone, so ride 2 has nothing to copy in any
    // version.
    EXPECT_EQ((*rows)[1].ftp_w, std::nullopt);
    // Samples from before the route distance read it as their distance.
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM ride_samples WHERE route_distance_m = distance_m"), 2);

    // A second open finds nothing to do.
    auto again = open_ride_store(file);
    ASSERT_TRUE(again);
    auto rows_again = list_ride_rows(*again);
    ASSERT_TRUE(rows_again);
    // Whole rows are compared, so a uid generated anew by the second open would show up here.
    EXPECT_EQ(*rows_again, *rows);
  }
}

// The end of the range is excluded: it yields 0 to 20, and 20 is the size of later_columns. A new
// entry there needs this bound raised too, or the newest fixture is not run.
INSTANTIATE_TEST_SUITE_P(EveryVersion, RideStoreMigrationFrom, ::testing::Range<std::size_t>(0, 21));

TEST(RideStoreMigration, TheThresholdIsCopiedOnceAndRouteDistancesAreFilledOnEveryOpen) {
  TempStore t;
  // ftp_w is there already, so a later open must not copy the workout's
  // threshold into it again.
  auto id = insert_ride(t.store(), "w", 1, RideWorkout{"Sweet spot", 240});
  ASSERT_TRUE(id);
  // The ride's workout still has its threshold of 240, so a repeated copy would turn this NULL
  // into a number.
  exec(t.store(), "UPDATE rides SET ftp_w = NULL");
  exec(t.store(),
       "INSERT INTO ride_samples (ride_id, t_s, power_w, cadence_rpm, speed_ms, distance_m, route_distance_m, "
       "elevation_m) VALUES (1, 0, 100, 80, 5.0, 42.5, NULL, 3.0)");
  auto again = open_ride_store(t.file());
  ASSERT_TRUE(again);
  EXPECT_EQ(query_int(*again, "SELECT COUNT(*) FROM rides WHERE ftp_w IS NULL"), 1);
  // The value can only come from distance_m of the same row, as the route distance was inserted as
  // NULL.
  EXPECT_EQ(query_int(*again, "SELECT COUNT(*) FROM ride_samples WHERE route_distance_m = 42.5"), 1);
}

TEST(RideStoreMigration, AColumnWhoseNameDiffersOnlyInCaseCountsAsPresent) {
  quillmost::testing::TempDir dir;
  std::filesystem::path file = dir / "rides.sqlite";
  // Version 4 stops just before workout_name, which leaves room to add that column under another
  // spelling.
  make_old_file(file, 4);
  {
    auto c = sql::Connection::open(file);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("ALTER TABLE rides ADD COLUMN Workout_Name TEXT"));
    EXPECT_TRUE(*has_column(*c, Table::Rides, "workout_name"));
    EXPECT_TRUE(*has_column(*c, Table::Rides, "WORKOUT_NAME"));
    // One letter more: the whole name has to match, not just its beginning.
    EXPECT_FALSE(*has_column(*c, Table::Rides, "workout_names"));
  }
  // Adding "workout_name" again would fail as a duplicate column on every
  // open, and the ride database would never open.
  auto store = open_ride_store(file);
  ASSERT_TRUE(store) << store.error().message();
  // Writing and reading the workout name shows that the store's statements work against the column
  // as spelled in this file.
  auto id = insert_ride(*store, "x", 5, RideWorkout{"Over-unders", 260});
  ASSERT_TRUE(id);
  auto row = select_ride_by_id(*store, *id);
  // Two checks: the query succeeded, and it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->workout_name, "Over-unders");
}

TEST(RideStoreMigration, AMissingTableHasNoColumns) {
  quillmost::testing::TempDir dir;
  // Opened without migrating, so the file has no tables. The expected answer is a plain false, not
  // an error.
  auto c = sql::Connection::open(dir / "empty.sqlite");
  ASSERT_TRUE(c);
  auto r = has_column(*c, Table::Rides, "id");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(RideUid, IsAFreshLowerCaseVersionFourUuid) {
  std::string a = new_ride_uid();
  std::string b = new_ride_uid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // With groups of 8-4-4-4-12 the hyphens stand at 8, 13, 18 and 23, and the version digit opens
  // the third group, at index 14.
  EXPECT_EQ(a[14], '4');
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[23], '-');
}

}  // namespace
}  // namespace quillmost::store
