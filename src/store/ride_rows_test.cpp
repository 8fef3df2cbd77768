/*
 * Exercises the ride row functions against a temporary store that each test, or each case within
 * it, creates for itself. Rows are mostly made and read through the functions under test. Raw SQL
 * steps in where a row must reach a state those functions do not write, where a delete must be
 * made to fail, or where rows are counted across tables. The delete tests also check that no
 * transaction stays open afterwards.
 */
#include "store/ride_rows.hpp"

#include "store/ride_samples.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using testing::exec;
using testing::query_int;
using testing::TempStore;

// Every field is set and no two values are equal, so a swapped pair of columns shows in the
// comparison. The fractions .5 and .25 are exact in binary and can be compared with ==.
RideTotals sample_totals() {
  return RideTotals{.duration_s = 3600,
                    .distance_m = 30123.5,
                    .elevation_gain_m = 412.25,
                    .average_power_w = 201,
                    .max_power_w = 812,
                    .average_cadence_rpm = 88,
                    .normalised_power_w = 220,
                    .average_heart_rate_bpm = 141,
                    .max_heart_rate_bpm = 179};
}

TEST(RideRows, InsertMakesAnUnfinishedRowWithOrWithoutAWorkout) {
  TempStore t;
  auto plain = insert_ride(t.store(), "Morning ride", 1700000000, std::nullopt);
  // Both rides start in the same second, so their ids and uids have to differ without help from
  // the time.
  auto workout = insert_ride(t.store(), "Intervals", 1700000000, RideWorkout{"4x8", 265});
  ASSERT_TRUE(plain && workout);
  EXPECT_NE(plain->value, workout->value);

  auto a = select_ride_by_id(t.store(), *plain);
  auto b = select_ride_by_id(t.store(), *workout);
  // Each read is checked twice, first for a failed query and then for an absent row, before the
  // row is dereferenced.
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->name, "Morning ride");
  EXPECT_EQ((*a)->started_at_unix_s, 1700000000);
  EXPECT_FALSE((*a)->finished);
  EXPECT_EQ((*a)->summary, std::nullopt);
  EXPECT_EQ((*a)->workout_name, std::nullopt);
  EXPECT_EQ((*a)->workout_ftp_w, std::nullopt);
  EXPECT_EQ((*b)->workout_name, "4x8");
  EXPECT_EQ((*b)->workout_ftp_w, 265);
  EXPECT_NE((*a)->uid, (*b)->uid);
  // Only the length is checked here, not the form of the text.
  EXPECT_EQ((*a)->uid.size(), 36u);

  auto by_uid = select_ride_by_uid(t.store(), (*b)->uid);
  ASSERT_TRUE(by_uid && *by_uid);
  // Comparing whole rows shows that both lookups fill every field alike.
  EXPECT_EQ(**by_uid, **b);
}

// All setters act on one row that is read once at the end, so a statement writing into another's
// column would show up as a wrong value.
TEST(RideRows, EveryWriteReadsBack) {
  TempStore t;
  auto id = insert_ride(t.store(), "Ramp", 1000, std::nullopt);
  ASSERT_TRUE(id);
  ASSERT_TRUE(set_ride_numbers(t.store(), *id, 250, 72.5));
  ASSERT_TRUE(set_ride_sha256(t.store(), *id, "ab12"));
  ASSERT_TRUE(set_ride_workout_plan(t.store(), *id, R"({"blocks":[]})"));
  ASSERT_TRUE(set_ride_lease(t.store(), *id, "lease-1"));
  ASSERT_TRUE(finish_ride_row(t.store(), *id, sample_totals()));
  ASSERT_TRUE(set_ride_ftp_test(t.store(), *id, RideFtpTest{"ramp", 262, 349, 60, std::nullopt}));
  ASSERT_TRUE(set_ride_uploaded_at(t.store(), *id, 1005));
  // Set on a ride that already has an upload time: the two columns are independent, and neither
  // write clears the other.
  ASSERT_TRUE(set_ride_upload_refused(t.store(), *id, "too_old"));
  // Has to follow set_ride_ftp_test, since an answer is refused while ftp_test_ftp_w is NULL.
  ASSERT_TRUE(record_ftp_offer(t.store(), *id, FtpOffer::Used));

  auto row = select_ride_by_id(t.store(), *id);
  ASSERT_TRUE(row && *row) << (row ? "" : row.error().message());
  const RideRow& r = **row;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.summary, sample_totals());
  EXPECT_EQ(r.ftp_w, 250);
  EXPECT_EQ(r.rider_kg, 72.5);
  EXPECT_EQ(r.ride_sha256, "ab12");
  EXPECT_EQ(r.workout_plan, R"({"blocks":[]})");
  EXPECT_EQ(r.lease, "lease-1");
  EXPECT_EQ(r.ftp_test_protocol, "ramp");
  EXPECT_EQ(r.ftp_test_ftp_w, 262);
  EXPECT_EQ(r.ftp_test_effort_w, 349);
  EXPECT_EQ(r.ftp_test_effort_s, 60);
  EXPECT_EQ(r.ftp_test_invalid, std::nullopt);
  EXPECT_EQ(r.uploaded_at_unix_s, 1005);
  EXPECT_EQ(r.upload_refused, "too_old");
  EXPECT_EQ(r.ftp_offer, "used");

  // Absent optionals of the summary are stored as NULL and read back absent.
  RideTotals bare = sample_totals();
  bare.normalised_power_w.reset();
  bare.average_heart_rate_bpm.reset();
  bare.max_heart_rate_bpm.reset();
  // Finishing a finished ride is accepted and replaces 220, 141 and 179 with NULL.
  ASSERT_TRUE(finish_ride_row(t.store(), *id, bare));
  ASSERT_TRUE(set_ride_numbers(t.store(), *id, std::nullopt, 80.0));
  row = select_ride_by_id(t.store(), *id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->summary, bare);
  EXPECT_EQ((*row)->ftp_w, std::nullopt);
}

TEST(RideRows, UnknownKeysReadAsAbsentAndWritesToThemChangeNothing) {
  TempStore t;
  auto by_id = select_ride_by_id(t.store(), RideId{99});
  auto by_uid = select_ride_by_uid(t.store(), "nope");
  // An unknown key is a successful read with an empty optional, not an error.
  ASSERT_TRUE(by_id && by_uid);
  EXPECT_FALSE(*by_id);
  EXPECT_FALSE(*by_uid);
  EXPECT_TRUE(finish_ride_row(t.store(), RideId{99}, sample_totals()));
  EXPECT_TRUE(set_ride_lease(t.store(), RideId{99}, "x"));
  // The empty list shows that the updates above did not create a row for id 99.
  auto all = list_ride_rows(t.store());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST(RideRows, ReadingRulesRefuseBrokenRows) {
  struct Case {
    const char* name;
    const char* update;  // applied to a finished ride
    bool readable;
  };
  // Each update damages one column. 70000 exceeds the 65535 of a 16-bit field and -1 does not fit
  // an unsigned one, while the whole number 30000 is still accepted as a distance. The uid case
  // needs a table that lets the column become NULL.
  const Case cases[] = {
      {"summary kept but unfinished", "UPDATE rides SET finished = 0", true},
      {"finished without duration", "UPDATE rides SET duration_s = NULL", false},
      {"max power above 16 bits", "UPDATE rides SET max_power_w = 70000", false},
      {"negative duration", "UPDATE rides SET duration_s = -1", false},
      {"text where an integer is expected", "UPDATE rides SET average_power_w = 'lots'", false},
      {"real where an integer is expected", "UPDATE rides SET average_power_w = 200.5", false},
      {"text where a float is expected", "UPDATE rides SET distance_m = 'far'", false},
      {"an integer where a float is expected", "UPDATE rides SET distance_m = 30000", true},
      {"no uid", "UPDATE rides SET uid = NULL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore t;
    auto id = insert_ride(t.store(), "r", 1, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(finish_ride_row(t.store(), *id, sample_totals()));
    // A second, intact ride makes the list check meaningful: it must fail although this row could
    // be read.
    auto second = insert_ride(t.store(), "fine", 2, std::nullopt);
    ASSERT_TRUE(second);
    // The id limits the damage to the first ride.
    std::string update = std::string(c.update) + " WHERE id = " + std::to_string(id->value);
    exec(t.store(), update.c_str());
    auto one = select_ride_by_id(t.store(), *id);
    auto all = list_ride_rows(t.store());
    EXPECT_EQ(bool(one), c.readable);
    EXPECT_EQ(bool(all), c.readable);  // no partial list
    if (!c.readable) {
      EXPECT_TRUE(one.error().message().starts_with("database error: ")) << one.error().message();
    } else if (std::string_view(c.name).starts_with("summary")) {
      // The summary columns still hold their values, so the absent summary shows that `finished`
      // alone decides.
      EXPECT_EQ((*one)->summary, std::nullopt);
    }
  }
}

TEST(RideRows, ListIsInAscendingIdOrder) {
  TempStore t;
  // Start times fall from 100 to 96 while ids rise, so a list ordered by start time would fail
  // below.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(insert_ride(t.store(), "r" + std::to_string(i), 100 - i, std::nullopt));
  auto all = list_ride_rows(t.store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  for (std::size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].id.value, (*all)[i].id.value);
}

TEST(RideRows, AnOfferNeedsAValidTestResult) {
  TempStore t;
  // Raw SQL fixes the id at 7, which the expected message below contains.
  exec(t.store(), "INSERT INTO rides (id, name, started_at_unix_s, uid) VALUES (7, 'r', 1, 'u7')");
  ASSERT_TRUE(set_ride_ftp_test(t.store(), RideId{7}, RideFtpTest{"ramp", std::nullopt, std::nullopt, std::nullopt,
                                                                  "too_short"}));
  // The ride exists, but its test left ftp_test_ftp_w NULL, so the update matches no row.
  auto r = record_ftp_offer(t.store(), RideId{7}, FtpOffer::Kept);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ride RideId(7) has no valid FTP test result to record an offer for");
  auto unknown = record_ftp_offer(t.store(), RideId{8}, FtpOffer::Kept);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, StoreError::Kind::NoValidFtpTestResult);
}

// Adds 20 samples, one block and one best, which makes 23 rows with the ride itself. A failed
// ASSERT leaves only this helper, not the calling test.
void add_children(RideStore& store, RideId id) {
  auto samples = testing::synthetic_samples(20);
  ASSERT_TRUE(insert_ride_samples(store, id, samples));
  RideBlockRow block{.block_index = 0, .extent_s = 10, .target_from_w = 100, .target_to_w = 200};
  ASSERT_TRUE(insert_ride_block(store, id, block));
  PowerBest best{5, 0, 300};
  ASSERT_TRUE(insert_power_best(store, id, std::span(&best, 1)));
}

std::int64_t rows_of(RideStore& store) {
  return query_int(store,
                   "SELECT (SELECT COUNT(*) FROM rides) + (SELECT COUNT(*) FROM ride_samples) + "
                   "(SELECT COUNT(*) FROM ride_blocks) + (SELECT COUNT(*) FROM ride_power_bests)");
}

TEST(RideRowsDelete, RemovesTheRideAndAllItOwnsOnly) {
  TempStore t;
  auto a = insert_ride(t.store(), "a", 1, std::nullopt);
  auto b = insert_ride(t.store(), "b", 2, std::nullopt);
  ASSERT_TRUE(a && b);
  add_children(t.store(), *a);
  add_children(t.store(), *b);
  ASSERT_TRUE(delete_ride_rows(t.store(), *a));
  // Of 46 rows the 23 of ride b remain: the ride, its samples, its block and its best.
  EXPECT_EQ(rows_of(t.store()), 1 + 20 + 1 + 1);
  // Ride a was the first insert into an empty table and so has id 1.
  EXPECT_EQ(query_int(t.store(), "SELECT COUNT(*) FROM ride_samples WHERE ride_id = 1"), 0);
  // Deleting an unknown ride succeeds: each DELETE matches nothing and the transaction still
  // commits.
  EXPECT_TRUE(delete_ride_rows(t.store(), RideId{42}));
  EXPECT_FALSE(t.store().connection().in_transaction());
}

TEST(RideRowsDelete, IsAllOrNothingWhenAStepOrTheCommitFails) {
  // A step fails: a trigger refuses the last DELETE.
  {
    TempStore t;
    auto a = insert_ride(t.store(), "a", 1, std::nullopt);
    ASSERT_TRUE(a);
    add_children(t.store(), *a);
    // ABORT undoes only the failing statement and keeps the transaction open. The child rows are
    // already deleted by then, so only the explicit rollback brings them back.
    exec(t.store(), "CREATE TRIGGER keep BEFORE DELETE ON rides BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto r = delete_ride_rows(t.store(), *a);
    ASSERT_FALSE(r);
    // The trigger's own message must arrive, not one from the cleanup.
    EXPECT_EQ(r.error().message(), "database error: kept");
    EXPECT_EQ(rows_of(t.store()), 23);
    EXPECT_FALSE(t.store().connection().in_transaction());
  }
  // The COMMIT fails: a deferred foreign key still points at the ride.
  {
    TempStore t;
    auto a = insert_ride(t.store(), "a", 1, std::nullopt);
    ASSERT_TRUE(a);
    add_children(t.store(), *a);
    exec(t.store(), "PRAGMA foreign_keys = ON");
    // The deferred reference is checked at COMMIT, so all four deletes succeed first and the
    // commit is what fails.
    exec(t.store(),
         "CREATE TABLE pin (ride_id INTEGER REFERENCES rides(id) DEFERRABLE INITIALLY DEFERRED);"
         "INSERT INTO pin VALUES (1)");
    auto r = delete_ride_rows(t.store(), *a);
    ASSERT_FALSE(r);
    EXPECT_EQ(rows_of(t.store()), 23);
    EXPECT_FALSE(t.store().connection().in_transaction());
  }
}

}  // namespace
}  // namespace quillmost::store
