/*
 * Tests the ride's child tables against real SQLite stores in temporary files: rows are written
 * through the insert functions, sometimes altered by raw SQL, and read back as rows, profiles or
 * reports. Two kinds of check go further than a round trip. One records the same samples per row
 * and as a batch, with a failure planted at a chosen row, and compares what a second connection
 * finds. The other kills a recording child process and reopens its file. Most tests build a store
 * of their own, so ride ids and row counts start from nothing.
 */
#include "store/ride_samples.hpp"

#include "common/process.hpp"
#include "store/ride_rows.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

#include <signal.h>

namespace quillmost::store {
namespace {

using testing::exec;
using testing::query_int;
using testing::synthetic_samples;
using testing::TempStore;

RideId new_ride(RideStore& store, std::int64_t started = 1000) {
  // A failed insert is reported with EXPECT, since ASSERT cannot be used in a function that
  // returns a value. The caller then goes on with a default id.
  auto id = insert_ride(store, "ride", started, std::nullopt);
  EXPECT_TRUE(id);
  return id ? *id : RideId{};
}

TEST(RideSampleRows, RoundTripInTimeOrderWhateverTheInsertOrder) {
  TempStore t;
  RideId id = new_ride(t.store());
  std::vector<RideSample> samples = synthetic_samples(200);
  // One sample without a heart rate makes the round trip cover the NULL column as well as the
  // filled ones.
  samples[5].heart_rate_bpm.reset();
  std::vector<RideSample> shuffled = samples;
  // The fixed seed gives the same insert order on each run, so a failure here can be repeated.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const RideSample& s : shuffled) ASSERT_TRUE(insert_ride_sample(t.store(), id, s));
  auto back = ride_sample_rows(t.store(), id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, samples);
  // An id with no ride behind it reads as an empty list, not as an error.
  auto other = ride_sample_rows(t.store(), RideId{id.value + 1});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(RideSampleRows, ASecondSampleOfTheSameSecondFailsAndReadsCheckRanges) {
  TempStore t;
  RideId id = new_ride(t.store());
  RideSample s = synthetic_samples(1)[0];
  ASSERT_TRUE(insert_ride_sample(t.store(), id, s));
  auto again = insert_ride_sample(t.store(), id, s);
  ASSERT_FALSE(again);
  // The text comes from SQLite's own constraint message, so this also checks that the source error
  // survives into message().
  EXPECT_NE(again.error().message().find("UNIQUE"), std::string::npos) << again.error().message();

  // SQLite stores 300 in an INTEGER column without complaint, but cadence_rpm is a uint8_t with a
  // maximum of 255. The read has to fail rather than wrap to 44.
  exec(t.store(), "UPDATE ride_samples SET cadence_rpm = 300");
  EXPECT_FALSE(ride_sample_rows(t.store(), id));
  // Cadence goes back into range so that the NULL route distance is the one thing left for the
  // read to refuse. The schema allows NULL in that column, while RideSample has no way to express
  // it.
  exec(t.store(), "UPDATE ride_samples SET cadence_rpm = 90, route_distance_m = NULL");
  EXPECT_FALSE(ride_sample_rows(t.store(), id));
}

TEST(RideBlockRows, RoundTripInIndexOrder) {
  TempStore t;
  RideId id = new_ride(t.store());
  // Index 1 is inserted before index 0, so reading in insert order would fail below. The second
  // row also carries the absent average power and both flags set.
  std::vector<RideBlockRow> blocks = {
      {1, 300, 600, 590, 500, 251, 240, 260, 95, false, false},
      {0, 0, 300, 300, 280, std::nullopt, 100, 150, 55, true, true},
  };
  ASSERT_TRUE(insert_ride_blocks(t.store(), id, blocks));
  auto back = ride_block_rows(t.store(), id);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], blocks[1]);
  EXPECT_EQ((*back)[1], blocks[0]);
  auto dup = insert_ride_block(t.store(), id, blocks[0]);
  EXPECT_FALSE(dup);
}

TEST(PowerBests, ABestOfTheSameDurationReplacesTheStoredOne) {
  TempStore t;
  RideId id = new_ride(t.store());
  std::vector<PowerBest> first = {{5, 10, 400}, {30, 0, 300}};
  ASSERT_TRUE(insert_power_best(t.store(), id, first));
  std::vector<PowerBest> second = {{5, 20, 390}};
  ASSERT_TRUE(insert_power_best(t.store(), id, second));
  // Two rows, not three: the second 5 s best took the place of the first. It is the lower one, 390
  // against 400, which shows that the latest write wins and not the highest power.
  EXPECT_EQ(query_int(t.store(), "SELECT COUNT(*) FROM ride_power_bests"), 2);
  EXPECT_EQ(query_int(t.store(), "SELECT power_w FROM ride_power_bests WHERE duration_s = 5"), 390);
}

std::vector<RideSample> powers_at(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& points) {
  std::vector<RideSample> samples;
  for (auto [t, p] : points) samples.push_back(RideSample{.t_s = t, .power_w = p});
  return samples;
}

TEST(PowerProfile, SlicesTheRideIntoAtMostSixtyMeans) {
  struct Case {
    const char* name;
    std::vector<RideSample> samples;
    PowerProfile expected;
  };
  std::vector<RideSample> thirty;
  PowerProfile thirty_expected;
  for (std::uint16_t i = 0; i < 30; ++i) {
    thirty.push_back(RideSample{.t_s = i, .power_w = static_cast<std::uint16_t>(100 + i * 3)});
    thirty_expected.push_back(static_cast<std::uint16_t>(100 + i * 3));
  }
  std::vector<RideSample> hour;
  PowerProfile hour_expected;
  for (std::uint32_t i = 0; i < 3600; ++i) {
    // Within minute m the powers alternate between m and m + 1, thirty of each, so the mean is m +
    // 0.5. Minute 0 gives 0.5, which rounds to 1, and minute 59 gives 59.5, which rounds to 60.
    hour.push_back(RideSample{.t_s = i, .power_w = static_cast<std::uint16_t>(i / 60 + (i % 2))});
  }
  for (std::uint16_t slice = 0; slice < 60; ++slice) hour_expected.push_back(slice + 1);  // mean .5 rounds up
  const Case cases[] = {
      {"no samples", {}, {}},
      {"one sample", powers_at({{0, 180}}), {180}},
      {"thirty samples, one slice each", thirty, thirty_expected},
      {"an hour, sixty slices of sixty seconds", hour, hour_expected},
      // Three samples over t 0..3: t 0 and 1 share slice 0.
      {"a mean of 150.5 rounds up", powers_at({{0, 150}, {1, 151}, {3, 10}}), {151, 10}},
      // Four samples, so four slices of 25 s over t 0..99: slices 1 and 2 are
      // empty and left out.
      {"a gap leaves slices out", powers_at({{0, 100}, {1, 110}, {2, 120}, {99, 300}}), {110, 300}},
  };
  // In the gap case t 0, 1 and 2 fall in slice 0 with mean (100 + 110 + 120) / 3 = 110, and t 99
  // falls in slice 3 alone. In the rounding case the slices are 4/3 s long, so t 3 lands in slice
  // 2 and the empty slice 1 is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore t;
    RideId id = new_ride(t.store());
    ASSERT_TRUE(insert_ride_samples(t.store(), id, c.samples));
    auto profile = ride_power_profile(t.store(), id);
    ASSERT_TRUE(profile) << profile.error().message();
    EXPECT_EQ(*profile, c.expected);
    auto all = all_rides_power_profiles(t.store());
    ASSERT_TRUE(all);
    // The two forms differ for a ride without samples: asked alone it answers an empty profile,
    // while the listing has no entry for it.
    if (c.samples.empty()) {
      EXPECT_FALSE(all->contains(id));
    } else {
      EXPECT_EQ(all->at(id), c.expected);
    }
  }
}

TEST(PowerProfile, AllRidesAtOnceEqualsEachRideAlone) {
  TempStore t;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    // The seed doubles as the start time. The rides get 517, 1017, 1517 and 2017 samples, each
    // well past 60, which is why a full 60 slices are expected below.
    RideId id = new_ride(t.store(), seed);
    ASSERT_TRUE(insert_ride_samples(t.store(), id, synthetic_samples(500 * seed + 17, seed)));
  }
  auto all = all_rides_power_profiles(t.store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  for (const auto& [id, profile] : *all) {
    auto alone = ride_power_profile(t.store(), id);
    ASSERT_TRUE(alone);
    EXPECT_EQ(profile, *alone);
    EXPECT_EQ(profile.size(), 60u);
  }
}

// A listing reads each ride's kept profile and computes only the missing
// ones; any change to a ride's samples drops what was kept for it.
TEST(PowerProfile, KeptOnceAndDroppedWhenTheSamplesChange) {
  TempStore t;
  RideId a = new_ride(t.store(), 1);
  RideId b = new_ride(t.store(), 2);
  RideId empty = new_ride(t.store(), 3);
  ASSERT_TRUE(insert_ride_samples(t.store(), a, synthetic_samples(300, 1)));
  ASSERT_TRUE(insert_ride_samples(t.store(), b, synthetic_samples(900, 2)));
  auto kept_rows = [&] {
    auto s = t.store().connection().prepare("SELECT COUNT(*) FROM ride_power_profiles");
    EXPECT_TRUE(s && s->step());
    return s->column_int64(0);
  };
  // Compares the listing with each ride asked alone. Since the listing also keeps what it
  // computes, each call leaves kept rows behind for the next change to invalidate.
  auto expect_fresh = [&](std::string_view when) {
    SCOPED_TRACE(when);
    auto all = all_rides_power_profiles(t.store());
    ASSERT_TRUE(all) << all.error().message();
    for (RideId id : {a, b, empty}) {
      auto alone = ride_power_profile(t.store(), id);
      ASSERT_TRUE(alone);
      if (alone->empty()) {
        EXPECT_FALSE(all->contains(id));
      } else {
        EXPECT_EQ(all->at(id), *alone);
      }
    }
  };
  // Inserting samples computes no profile; the first listing does. It then keeps three rows,
  // because the ride without samples gets one too although the listing leaves it out.
  EXPECT_EQ(kept_rows(), 0);
  expect_fresh("first listing");
  EXPECT_EQ(kept_rows(), 3);

  // Kept, not computed again: a planted value is what the next listing reads.
  std::string plant = "UPDATE ride_power_profiles SET powers_w = '1,2,3' WHERE ride_id = " + std::to_string(a.value);
  // The triggers watch ride_samples and rides, not this table, so the planted value stays in place
  // until a sample of the ride changes.
  ASSERT_TRUE(t.store().connection().execute_batch(plant.c_str()));
  auto planted = all_rides_power_profiles(t.store());
  ASSERT_TRUE(planted);
  EXPECT_EQ(planted->at(a), (PowerProfile{1, 2, 3}));

  // A new sample, a changed one, a deleted one: each drops the kept row.
  ASSERT_TRUE(insert_ride_samples(t.store(), a, powers_at({{400, 999}})));
  // Had the insert not dropped the row, the listing would still answer the planted 1, 2, 3 here.
  expect_fresh("after a sample was added");
  // There is no ride_id in the condition, so rides a and b both change and both kept rows have to
  // go. The deletion below works on both rides in the same way.
  ASSERT_TRUE(t.store().connection().execute_batch("UPDATE ride_samples SET power_w = 0 WHERE t_s < 100"));
  expect_fresh("after samples changed");
  ASSERT_TRUE(t.store().connection().execute_batch("DELETE FROM ride_samples WHERE t_s > 200"));
  expect_fresh("after samples were deleted");
  ASSERT_TRUE(insert_ride_samples(t.store(), empty, powers_at({{0, 120}})));
  expect_fresh("after a ride without samples got one");

  // A kept row that does not read as powers is computed again.
  ASSERT_TRUE(t.store().connection().execute_batch("UPDATE ride_power_profiles SET powers_w = '12,x,70000'"));
  // The damaged text fails twice over: x is not a number, and 70000 does not fit the 65535 limit
  // of a uint16_t.
  expect_fresh("after the kept rows were damaged");

  ASSERT_TRUE(delete_ride_rows(t.store(), b));
  auto gone = t.store().connection().prepare("SELECT COUNT(*) FROM ride_power_profiles WHERE ride_id = " +
                                             std::to_string(b.value));
  ASSERT_TRUE(gone && gone->step());
  EXPECT_EQ(gone->column_int64(0), 0);
}

TEST(PowerBestsReport, ComparesEachDurationWithTheEarlierRides) {
  TempStore t;
  RideId earlier = new_ride(t.store(), 100);
  RideId same_second_earlier_id = new_ride(t.store(), 200);
  // Three rides start at second 200, and ids rise with insertion. Only the one inserted before
  // this ride counts as earlier; the one after it does not.
  RideId ride = new_ride(t.store(), 200);
  RideId same_second_later_id = new_ride(t.store(), 200);
  RideId later = new_ride(t.store(), 300);
  std::vector<PowerBest> e = {{5, 0, 500}, {30, 0, 350}, {300, 0, 260}};
  std::vector<PowerBest> s = {{60, 0, 290}};
  // The 60 s best equals the earlier 290, and a tie is no new record. The 7 s best is not among
  // best_durations, so its 999 W must not show up in the report.
  std::vector<PowerBest> r = {{5, 3, 501}, {30, 7, 349}, {60, 1, 290}, {1200, 9, 240}, {7, 0, 999}};
  // These powers belong to rides that are not earlier. If either ride were counted, the 5 s entry
  // would no longer be a new record and the 1200 s entry no longer a first one.
  std::vector<PowerBest> huge = {{5, 0, 1500}, {1200, 0, 500}};
  ASSERT_TRUE(insert_power_best(t.store(), earlier, e));
  ASSERT_TRUE(insert_power_best(t.store(), same_second_earlier_id, s));
  ASSERT_TRUE(insert_power_best(t.store(), ride, r));
  ASSERT_TRUE(insert_power_best(t.store(), same_second_later_id, huge));
  ASSERT_TRUE(insert_power_best(t.store(), later, huge));

  auto report = ride_power_bests_report(t.store(), ride);
  ASSERT_TRUE(report) << report.error().message();
  std::vector<PowerBestEntry> expected = {
      {5, PowerBest{5, 3, 501}, 500, RecordOutcome::NewRecord},
      {30, PowerBest{30, 7, 349}, 350, RecordOutcome::UnderRecord},
      {60, PowerBest{60, 1, 290}, 290, RecordOutcome::UnderRecord},
      {300, std::nullopt, 260, RecordOutcome::NoBest},
      {1200, PowerBest{1200, 9, 240}, std::nullopt, RecordOutcome::FirstRecord},
      {3600, std::nullopt, std::nullopt, RecordOutcome::NoBest},
  };
  EXPECT_EQ(*report, expected);

  RideId bare = new_ride(t.store(), 400);
  auto none = ride_power_bests_report(t.store(), bare);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Only the start time counts here, with no tie broken by id, so the 290 W over 60 s from second
  // 200 is missing although the report above used it.
  auto before = power_bests_before(t.store(), 200);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{5, 500}, {30, 350}, {300, 260}}));
  auto none_before = power_bests_before(t.store(), 100);
  ASSERT_TRUE(none_before);
  EXPECT_TRUE(none_before->empty());
  EXPECT_EQ(record_outcome_name(RecordOutcome::UnderRecord), "under_record");
}

// The batch forms must leave on disk exactly what one committed statement
// per row leaves, for a failure at any row.
struct Recorded {
  std::vector<RideSample> samples;
  bool failed = false;
  bool in_transaction = false;
};

// Records the samples into a store of its own, by either form, and answers what reached the file.
// An empty trigger text means that none is installed.
Recorded record_with(bool batch, const char* trigger, const std::vector<RideSample>& samples) {
  TempStore t;
  RideId id = new_ride(t.store());
  if (*trigger) exec(t.store(), trigger);
  Recorded out;
  if (batch) {
    out.failed = !insert_ride_samples(t.store(), id, samples);
  } else {
    for (const RideSample& s : samples) {
      if (!insert_ride_sample(t.store(), id, s)) {
        out.failed = true;
        break;
      }
    }
  }
  // Taken from the connection that did the writing: a transaction left open there would hold back
  // later commits.
  out.in_transaction = t.store().connection().in_transaction();
  // A fresh connection sees only what was committed.
  auto reopened = open_ride_store(t.file());
  EXPECT_TRUE(reopened);
  out.samples = *ride_sample_rows(*reopened, id);
  return out;
}

TEST(RecordingInOneCommit, KeepsThePerRowOutcomeOfAFailureAtAnyRow) {
  std::vector<RideSample> samples = synthetic_samples(50);
  std::vector<RideSample> with_duplicate = samples;
  // Rows 0 to 29 go in, then row 30 repeats the second of row 12, so 30 rows are kept.
  with_duplicate[30].t_s = 12;  // breaks the key at row 30
  struct Case {
    const char* name;
    std::vector<RideSample> samples;
    const char* trigger;
    std::size_t kept;
  };
  const Case cases[] = {
      {"no failure", samples, "", 50},
      {"the key broken at row 30", with_duplicate, "", 30},
      {"the statement of row 0 refused",
       samples,
       "CREATE TRIGGER refuse BEFORE INSERT ON ride_samples WHEN NEW.t_s = 0 BEGIN SELECT RAISE(ABORT, 'no'); END",
       0},
      // RAISE(ROLLBACK) abandons the whole transaction, as a full disk does.
      {"the transaction abandoned at row 20",
       samples,
       "CREATE TRIGGER abandon BEFORE INSERT ON ride_samples WHEN NEW.t_s = 20 BEGIN SELECT RAISE(ROLLBACK, 'gone'); "
       "END",
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded per_row = record_with(false, c.trigger, c.samples);
    Recorded batch = record_with(true, c.trigger, c.samples);
    // The per-row run is checked against the expected count first, and then serves as the
    // reference for the batch.
    EXPECT_EQ(per_row.samples.size(), c.kept);
    // For the abandoned transaction this is the hard case: RAISE(ROLLBACK) undoes rows 0 to 19
    // when they share a transaction with row 20, yet they must be in the file afterwards, as they
    // are when each row commits alone.
    EXPECT_EQ(batch.samples, per_row.samples);
    EXPECT_EQ(batch.failed, per_row.failed);
    EXPECT_EQ(batch.failed, c.kept != c.samples.size());
    EXPECT_FALSE(batch.in_transaction);
  }
}

TEST(RecordingInOneCommit, BlocksKeepThePerRowOutcomeToo) {
  TempStore t;
  RideId id = new_ride(t.store());
  std::vector<RideBlockRow> blocks(5);
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].block_index = static_cast<std::int64_t>(i);
  // The indexes become 0, 1, 2, 1, 4. The insert stops at the second 1, leaving three rows; the
  // valid row after it is not written.
  blocks[3].block_index = 1;
  EXPECT_FALSE(insert_ride_blocks(t.store(), id, blocks));
  EXPECT_FALSE(t.store().connection().in_transaction());
  auto back = ride_block_rows(t.store(), id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 3u);
}

// A recording killed at random points: the file opens, passes SQLite's
// integrity check and holds every row whose commit the child reported. The
// child is a program of its own (store-recording-child), started and killed
// through the process layer; odd rounds commit 97 rows at a time, even rounds
// every row on its own. The kill points are drawn afresh each run from a
// printed seed; QUILLMOST_CRASH_SEED=<seed> draws the same ones again.
std::uint64_t crash_seed() {
  // A static local is set once per process, so the rounds share one seed and it is printed once.
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    const char* given = std::getenv("QUILLMOST_CRASH_SEED");
    if (given != nullptr && *given != '\0') {
      s = std::strtoull(given, nullptr, 10);
    } else {
      std::random_device device;
      // random_device yields 32 bits a draw, so two draws fill the 64-bit seed.
      s = (std::uint64_t{device()} << 32) | device();
    }
    std::cout << "[ seed     ] kill points from QUILLMOST_CRASH_SEED=" << s << std::endl;
    return s;
  }();
  return seed;
}

class RecordingCrash : public ::testing::TestWithParam<int> {};

TEST_P(RecordingCrash, AProcessKilledWhileRecordingLeavesEveryCommittedRow) {
  const int round = GetParam();
  const std::uint64_t seed = crash_seed();
  SCOPED_TRACE(::testing::Message() << "replay with QUILLMOST_CRASH_SEED=" << seed);
  // Each round has its own generator, seeded from the shared seed plus the round number. A single
  // round run by itself therefore draws the same kill point as in a full run.
  std::mt19937_64 random(seed + static_cast<std::uint64_t>(round));
  const bool batches = round % 2 == 1;
  quillmost::testing::TempDir dir;
  const std::filesystem::path file = dir / "rides.sqlite";
  process::Command command{.program = RECORDING_CHILD_PATH,
                           .args = {file.string(), batches ? "97" : "1"},
                           .stdout_to = process::Output::pipe()};
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child) << child.error().message();

  // One commit per row costs a flush to the disk each, so those rounds stop
  // sooner. The deadline is only a safety net: the counts come as fast as
  // the disk allows.
  const std::size_t kill_after = batches ? 100 + random() % 5000 : 10 + random() % 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  process::LineReader lines(child->stdout_fd());
  std::size_t last = 0;
  // The child reports running totals, not increments, so the latest line replaces the one before.
  while (last < kill_after) {
    auto line = lines.next(deadline);
    ASSERT_TRUE(line) << "the child stopped reporting: " << static_cast<int>(line.error());
    last = std::stoul(*line);
  }
  child->kill(SIGKILL);
  // Counts written before the kill count too.
  while (auto line = lines.next(deadline)) last = std::stoul(*line);
  const process::ExitStatus ended = child->wait();
  // Proves that the kill ended the child. Had it finished by itself first, the round would have
  // tested an ordinary exit.
  ASSERT_EQ(ended.signal(), std::optional<int>(SIGKILL)) << ended.text();

  // Opening the file makes SQLite recover the write-ahead log that the killed process left behind.
  auto store = open_ride_store(file);
  ASSERT_TRUE(store) << store.error().message();
  auto check = store->connection().prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && *check->step());
  EXPECT_EQ(check->column_text(0), "ok");
  auto rows = ride_sample_rows(*store, RideId{1});
  ASSERT_TRUE(rows) << rows.error().message();
  // At least, not exactly: a commit can reach the file just before the kill, with its count not
  // yet reported.
  EXPECT_GE(rows->size(), last);
  // Whole commits only: a batch is in the file entirely or not at all.
  if (batches) {
    EXPECT_EQ(rows->size() % 97, 0u);
  }
  // Comparing with a freshly generated run of the same length checks the contents too: no gap, no
  // altered row, nothing out of order.
  EXPECT_EQ(*rows, synthetic_samples(static_cast<std::uint32_t>(rows->size())));
}

// Six rounds, 0 to 5: three commit row by row and three in batches.
INSTANTIATE_TEST_SUITE_P(RandomPoints, RecordingCrash, ::testing::Range(0, 6));

}  // namespace
}  // namespace quillmost::store
