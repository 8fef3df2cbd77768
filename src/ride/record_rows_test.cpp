// The rows a finished ride is recorded with: its workout blocks and its
// ramp-test result.

#include <gtest/gtest.h>

#include "ride/ride_start.hpp"

namespace quillmost::ride {
namespace {

workout::BlockRecord record(std::uint64_t index, std::uint64_t start_tick, std::uint64_t power_sum,
                            std::uint32_t pedalled) {
  workout::BlockRecord r;
  r.block_index = index;
  r.started_tick = start_tick;
  r.power_sum_w = power_sum;
  r.counted_ticks = pedalled;
  r.in_target_ticks = pedalled / 2;
  r.target_from_w = 190;
  r.target_to_w = 210;
  r.intensity_pct = 90;
  return r;
}

TEST(RideBlockRows, ExtentsFromThePlanOrTheRide) {
  workout::Workout plan;
  plan.blocks.push_back({{}, workout::Seconds{300}, workout::Power{500, 500}, std::nullopt, std::nullopt});
  plan.blocks.push_back({{}, workout::Metres{2000}, workout::FreeRide{}, std::nullopt, std::nullopt});
  // Block 0 from second 0, block 1 from second 310, block 5 (past the plan)
  // from second 400; the ride lasts 500 s.
  const std::vector<workout::BlockRecord> records = {record(0, 0, 41, 20), record(1, 310 * 20, 0, 0),
                                                     record(5, 400 * 20, 2 * 200 * 20, 40)};
  const auto rows = ride_block_rows(records, plan, 500);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].extent_s, 300);  // planned by time
  EXPECT_EQ(rows[1].extent_s, 90);   // by distance: what was ridden
  EXPECT_EQ(rows[2].extent_s, 0);    // no such plan block
  EXPECT_EQ(rows[1].started_t_s, 310);
  // 41 W over 20 ticks is 2.05 W: rounded half up from the mean.
  EXPECT_EQ(rows[0].average_power_w, 2);
  EXPECT_FALSE(rows[1].average_power_w.has_value());
  EXPECT_EQ(rows[2].average_power_w, 200);
  EXPECT_EQ(rows[2].pedalled_s, 2);
  EXPECT_EQ(rows[2].in_target_s, 1);

  EXPECT_EQ(ride_block_rows(records, std::nullopt, 500)[0].extent_s, 0);
}

TEST(RideBlockRows, AHalfWattRoundsUpAndABlockStartingLaterThanTheNextHasNoLength) {
  workout::Workout plan;
  plan.blocks.push_back({{}, workout::Metres{100}, workout::FreeRide{}, std::nullopt, std::nullopt});
  plan.blocks.push_back({{}, workout::Metres{100}, workout::FreeRide{}, std::nullopt, std::nullopt});
  const auto rows = ride_block_rows({record(0, 200, 3, 2), record(1, 100, 0, 0)}, plan, 0);
  EXPECT_EQ(rows[0].average_power_w, 2);  // 1.5 W
  EXPECT_EQ(rows[0].extent_s, 0);
  EXPECT_EQ(rows[1].extent_s, 0);
}

TEST(FtpTestRows, ValidAndInvalidVerdicts) {
  const auto valid = ftp_test_row(workout::RampValid{.mean_w = 300, .over_s = 60, .ftp_w = 225});
  EXPECT_EQ(valid, (FtpTestRow{"ramp", 225, 300, 60, std::nullopt}));
  const auto invalid = ftp_test_row(workout::RampInvalid{workout::RampInvalidReason::PowerSpike});
  EXPECT_EQ(invalid, (FtpTestRow{"ramp", std::nullopt, std::nullopt, std::nullopt, std::string("power_spike")}));
}

}  // namespace
}  // namespace quillmost::ride
