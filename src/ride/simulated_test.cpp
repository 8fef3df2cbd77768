/*
 * Checks the rider model and the stepping around it with fixed numbers for a 250 W base. The first
 * three tests feed one model with rising times, so each answer depends on the steps before it. The
 * last one steps a whole rider with views and reads what it sent.
 */
#include "ride/simulated.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmost::ride {
namespace {

TEST(SimulatedRider, PowersScaleFromTheBase) {
  RoadRiderModel m{.base_power_w = 250};
  // The plain effort is 1.6 times the base, 400 W from 250.
  EXPECT_EQ(road_rider_step(m, 0.0, 0.0), (RiderOutput{400, 85}));
  // The first sprint at 180 s, 10 s long, then 20 s at base power.
  EXPECT_EQ(road_rider_step(m, 0.0, 180.0), (RiderOutput{650, 105}));
  EXPECT_EQ(road_rider_step(m, 0.0, 189.9), (RiderOutput{650, 105}));
  EXPECT_EQ(road_rider_step(m, 0.0, 190.0), (RiderOutput{250, 85}));
  EXPECT_EQ(road_rider_step(m, 0.0, 209.9), (RiderOutput{250, 85}));
  EXPECT_EQ(road_rider_step(m, 0.0, 210.0), (RiderOutput{400, 85}));
}

TEST(SimulatedRider, DescentsCoastWithHysteresis) {
  RoadRiderModel m{.base_power_w = 250};
  EXPECT_EQ(road_rider_step(m, -5.0, 1.0), (RiderOutput{0, 0}));
  // A grade of -3 keeps a descent going that -5 began; -1 ends it.
  EXPECT_EQ(road_rider_step(m, -3.0, 2.0), (RiderOutput{0, 0}));
  EXPECT_EQ(road_rider_step(m, -1.0, 3.0), (RiderOutput{400, 85}));
}

TEST(SimulatedRider, ClimbsSurgeAfterTwoMinutesThenEvery140Seconds) {
  RoadRiderModel m{.base_power_w = 250};
  EXPECT_EQ(road_rider_step(m, 4.0, 0.0), (RiderOutput{400, 88}));
  EXPECT_EQ(road_rider_step(m, 2.5, 119.0), (RiderOutput{400, 88}));
  EXPECT_EQ(road_rider_step(m, 2.5, 120.0), (RiderOutput{600, 65}));
  EXPECT_EQ(road_rider_step(m, 2.5, 140.0), (RiderOutput{400, 88}));
  // Surges are counted from start to start: 120 + 140 = 260.
  EXPECT_EQ(road_rider_step(m, 2.5, 260.0), (RiderOutput{600, 65}));
}

SessionView view_at(std::uint64_t tick, float gradient) {
  SessionView view;
  view.tick = tick;
  view.own_rider_id = 3;
  protocol::RiderStateWire own;
  own.id = 3;
  own.gradient = gradient;
  view.riders.push_back(own);
  return view;
}

TEST(SimulatedRider, StepsOnViewsAndHonoursATargetPower) {
  auto rider = new_simulated_rider(250);
  auto readings = rider->readings.subscribe();
  SessionView without_own = view_at(0, 0.0F);
  without_own.own_rider_id = 9;
  step_simulated_rider(*rider, without_own);
  EXPECT_FALSE(readings.try_recv().has_value());
  // A gradient that is not a number sends no reading.
  step_simulated_rider(*rider, view_at(100, NAN));
  EXPECT_FALSE(readings.try_recv().has_value());

  SimulatedTrainer trainer(rider);
  rider->target_power_w = 200;
  step_simulated_rider(*rider, view_at(100, 0.0F));
  // 20 ticks make the second: 85 / 60 is about 1.4 turns, reported as 1.
  step_simulated_rider(*rider, view_at(120, 0.0F));  // one second at 85 rpm
  auto first = readings.try_recv();
  auto second = readings.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->power_w, 200);
  EXPECT_EQ(second->crank_revolutions, 1);
  // Coasting wins over the 200 W target, which counts only while pedalling.
  step_simulated_rider(*rider, view_at(140, -5.0F));
  EXPECT_EQ(readings.try_recv()->power_w, 0);
}

}  // namespace
}  // namespace quillmost::ride
