/*
 * Checks the progress writes against a temporary store: samples add up over several calls, blocks
 * are replaced, and a failed call changes nothing. The start-up finish is then run over four rides
 * in different states, and its results are compared with the summary functions applied directly to
 * the same samples.
 */
#include "store/ride_progress.hpp"

#include "store/ride_rows.hpp"
#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using testing::synthetic_samples;
using testing::TempStore;

RideId new_ride(RideStore& store) {
  auto id = insert_ride(store, "Loop", 1000, std::nullopt);
  EXPECT_TRUE(id) << id.error().message();
  return *id;
}

// Lays blocks end to end, ten seconds each: index 2 starts at second 20.
std::vector<RideBlockRow> blocks_of(std::initializer_list<std::int64_t> indexes) {
  std::vector<RideBlockRow> blocks;
  for (std::int64_t i : indexes) blocks.push_back(RideBlockRow{.block_index = i, .started_t_s = 10 * i, .extent_s = 10});
  return blocks;
}

TEST(KeepRideProgress, AppendsSamplesAndReplacesTheBlocks) {
  TempStore t;
  RideId id = new_ride(t.store());
  const std::vector<RideSample> samples = synthetic_samples(30);
  const std::span<const RideSample> all(samples);
  const auto first_blocks = blocks_of({0});
  const auto later_blocks = blocks_of({0, 1, 2});
  // The three calls cover samples 0 to 9, 10 to 19 and 20 to 29, so together they must give back
  // the full vector. Block 0 is in both lists, which would clash or double up if the old rows were
  // not removed first.
  ASSERT_TRUE(keep_ride_progress(t.store(), id, all.first(10), &first_blocks));
  ASSERT_TRUE(keep_ride_progress(t.store(), id, all.subspan(10, 10), &later_blocks));
  ASSERT_TRUE(keep_ride_progress(t.store(), id, all.subspan(20), nullptr));  // blocks untouched
  EXPECT_EQ(*ride_sample_rows(t.store(), id), samples);
  EXPECT_EQ(*ride_block_rows(t.store(), id), later_blocks);
}

TEST(KeepRideProgress, AFailingWriteLeavesNothingOfIt) {
  TempStore t;
  RideId id = new_ride(t.store());
  const std::vector<RideSample> samples = synthetic_samples(20);
  const std::span<const RideSample> all(samples);
  const auto blocks = blocks_of({0});
  ASSERT_TRUE(keep_ride_progress(t.store(), id, all.first(10), &blocks));
  // Seconds 5 to 14: 5 to 9 are on disk already, so the whole write fails.
  const auto more_blocks = blocks_of({0, 1});
  EXPECT_FALSE(keep_ride_progress(t.store(), id, all.subspan(5, 10), &more_blocks));
  // A transaction left open would make the next BEGIN fail, so the rollback has to have closed it.
  EXPECT_FALSE(t.store().connection().in_transaction());
  // Still seconds 0 to 9 alone; keeping the new seconds 10 to 14 would give 15.
  EXPECT_EQ(ride_sample_rows(t.store(), id)->size(), 10u);
  EXPECT_EQ(*ride_block_rows(t.store(), id), blocks);
}

TEST(FinishUnfinishedRides, FinishesEachRideWithSamplesOnceAsTheEndOfARideWould) {
  TempStore t;
  RideStore& s = t.store();
  const std::vector<RideSample> samples = synthetic_samples(400);
  const auto blocks = blocks_of({0, 1});
  RideId killed = new_ride(s);  // killed mid-ride: samples and blocks kept
  ASSERT_TRUE(keep_ride_progress(s, killed, samples, &blocks));
  RideId empty = new_ride(s);  // killed before its first second was kept
  RideId done = new_ride(s);   // finished normally
  ASSERT_TRUE(insert_ride_samples(s, done, synthetic_samples(50, 2)));
  const RideTotals done_totals = round_ride_summary(synthetic_samples(50, 2));
  ASSERT_TRUE(finish_ride_row(s, done, done_totals));
  RideId half = new_ride(s);  // killed during the finish, after some bests were written
  ASSERT_TRUE(insert_ride_samples(s, half, samples));
  // A 1 W best is planted so the comparison below shows that finishing replaces what an
  // interrupted finish wrote, rather than keeping it or failing on it.
  ASSERT_TRUE(insert_power_best(s, half, std::vector<PowerBest>{{.duration_s = 5, .start_t_s = 0, .power_w = 1}}));

  auto finished = finish_unfinished_rides(s);
  ASSERT_TRUE(finished) << finished.error().message();
  // Ids come in ascending order, and `killed` was inserted before `half`. The ride without samples
  // and the one already finished are not in the answer.
  EXPECT_EQ(*finished, (std::vector<RideId>{killed, half}));
  for (RideId id : {killed, half}) {
    auto row = select_ride_by_id(s, id);
    ASSERT_TRUE(row && *row);
    EXPECT_TRUE((*row)->finished);
    EXPECT_EQ((*row)->summary, round_ride_summary(samples));
    auto report = ride_power_bests_report(s, id);
    ASSERT_TRUE(report);
    std::vector<PowerBest> bests;
    for (const auto& entry : *report) {
      // The report also has entries for durations without a best; these are skipped to get a list
      // comparable with ride_record_summary.
      if (entry.best) bests.push_back(*entry.best);
    }
    EXPECT_EQ(bests, ride_record_summary(samples)) << id.text();
  }
  EXPECT_EQ(*ride_block_rows(s, killed), blocks);
  EXPECT_FALSE((*select_ride_by_id(s, empty))->finished);
  // The totals written by the normal finish must come through untouched.
  EXPECT_EQ((*select_ride_by_id(s, done))->summary, done_totals);

  // Once: the next start finds nothing left to finish.
  auto again = finish_unfinished_rides(s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

}  // namespace
}  // namespace quillmost::store
