#include "sim/pacer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/world.hpp"

namespace quillmost::sim {
namespace {

// A road of `length` metres, points every 5 m, with the gradient that
// `grade_of` gives at each point's distance.
template <class F>
RiddenRoad road_of(double length, bool loops, F grade_of) {
  RiddenRoad road;
  road.name = "test";
  road.loops = loops;
  for (double d = 0.0; d < length; d += 5.0) {
    road.points.push_back({d, 0.0, 0.0, 0.0});
    road.grades.push_back(grade_of(d));
  }
  road.points.push_back({length, 0.0, 0.0, 0.0});
  road.grades.push_back(grade_of(length));
  return road;
}

RiddenRoad flat_loop(double length) {
  return road_of(length, true, [](double) { return 0.0; });
}

// Breakpoints start at (0, 0), follow every 0.05 s with times strictly
// increasing, and end exactly at the road's length within the last step.
void expect_well_formed(const std::vector<TablePoint>& points, double length) {
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front(), (TablePoint{0.0, 0.0}));
  for (std::size_t i = 1; i < points.size(); ++i) {
    ASSERT_GT(points[i].x, points[i - 1].x) << i;
    ASSERT_GE(points[i].y, points[i - 1].y) << i;
    if (i + 1 < points.size()) {
      ASSERT_NEAR(points[i].x - points[i - 1].x, 0.05, 1e-9) << i;
      ASSERT_LT(points[i].y, length) << i;
    }
  }
  if (points.size() > 1) {
    EXPECT_EQ(points.back().y, length);
    EXPECT_LE(points.back().x - points[points.size() - 2].x, 0.05 + 1e-9);
  }
}

TEST(BuiltInPacers, TableAndPowers) {
  const auto pacers = built_in_pacers();
  ASSERT_EQ(pacers.size(), 6u);
  const char* ids[] = {"orzo", "fusilli", "penne", "linguine", "rigatoni", "bucatini"};
  const char* names[] = {"Orzo", "Fusilli", "Penne", "Linguine", "Rigatoni", "Bucatini"};
  const std::uint16_t watts[] = {113, 150, 188, 225, 263, 300};
  for (std::size_t i = 0; i < pacers.size(); ++i) {
    EXPECT_EQ(pacers[i].id, ids[i]);
    EXPECT_EQ(pacers[i].name, names[i]);
    EXPECT_EQ(pacers[i].w_per_kg, 1.5 + 0.5 * static_cast<double>(i));
    EXPECT_EQ(pacer_power_w(pacers[i].w_per_kg), watts[i]);
  }
  EXPECT_EQ(pacer_power_w(0.0), 0);
  EXPECT_EQ(pacer_power_w(-3.0), 0);
  EXPECT_EQ(pacer_power_w(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(pacer_power_w(1e6), 65535);
}

TEST(Pacers, OpenRoadHasNone) {
  const auto road = road_of(1000.0, false, [](double) { return 0.0; });
  EXPECT_TRUE(pacers_for_route(road).empty());
  EXPECT_FALSE(steady_pacer_lap(road, 200, pacer_rider_model()).has_value());
}

TEST(Pacers, LoopWithoutLengthGivesAStandingLap) {
  RiddenRoad empty;
  empty.loops = true;
  RiddenRoad zero = flat_loop(0.0);
  for (const RiddenRoad* road : {&empty, &zero}) {
    const auto pacers = pacers_for_route(*road);
    ASSERT_EQ(pacers.size(), 6u);
    for (const auto& p : pacers) {
      EXPECT_EQ(p.lap.table.points(), (std::vector<TablePoint>{{0.0, 0.0}}));
      EXPECT_EQ(p.lap.lap_duration_s, 0.0);
      EXPECT_EQ(world_table_value(p.lap.table, 1.7e9), 0.0);
    }
  }
}

TEST(Pacers, RoadLengthThatCannotBeReachedGivesAStandingLap) {
  for (double length : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    RiddenRoad road = flat_loop(100.0);
    road.points.back().distance_m = length;
    const auto lap = steady_pacer_lap(road, 200, pacer_rider_model());
    ASSERT_TRUE(lap.has_value());
    EXPECT_EQ(lap->table.points().size(), 1u);
  }
}

TEST(PacerLap, FromRestOnAFlatLoop) {
  const RiddenRoad road = flat_loop(1000.0);
  const PacerLapRide ride = pacer_lap(road, 150, pacer_rider_model(), 0.0);
  expect_well_formed(ride.points, 1000.0);
  // The first step follows the physics from rest.
  const RiderMotion first = advance_rider(0, 0, pacer_rider_model(), 150, 0.0, std::chrono::milliseconds{50}, 1.0);
  EXPECT_EQ(ride.points[1], (TablePoint{0.05, first.distance_m}));
  EXPECT_GT(ride.end_speed_ms, 5.0);
}

TEST(SteadyPacerLap, SettlesAtTheSpeedThePowerHolds) {
  const RiddenRoad road = flat_loop(1000.0);
  const RiderModel& m = pacer_rider_model();
  const auto lap = steady_pacer_lap(road, 150, m);
  ASSERT_TRUE(lap.has_value());
  expect_well_formed(lap->table.points(), 1000.0);
  EXPECT_TRUE(lap->table.periodic());
  EXPECT_DOUBLE_EQ(lap->lap_duration_s, lap->table.points().back().x);

  // On the flat the steady speed is where the power meets the resistance.
  double lo = 0.1, hi = 30.0;
  for (int i = 0; i < 200; ++i) {
    const double v = (lo + hi) / 2;
    (resisting_force(m, 0.0, v, 1.0) * v < 150.0 ? lo : hi) = v;
  }
  EXPECT_NEAR(lap->lap_duration_s, 1000.0 / lo, 0.1);

  // Reading the table at two and a half laps gives the place at half a lap.
  const double d = lap->lap_duration_s;
  EXPECT_NEAR(world_table_value(lap->table, 2.5 * d), world_table_value(lap->table, 0.5 * d), 1e-6);
  EXPECT_NEAR(world_table_value(lap->table, 0.5 * d), 500.0, 5.0);
}

TEST(SteadyPacerLap, FirstLapStandsWhenItEndsAtRest) {
  // No power: the lap is walked and ends at rest, so no second lap is ridden.
  const RiddenRoad road = flat_loop(100.0);
  const auto lap = steady_pacer_lap(road, 0, pacer_rider_model());
  ASSERT_TRUE(lap.has_value());
  const PacerLapRide first = pacer_lap(road, 0, pacer_rider_model(), 0.0);
  EXPECT_EQ(lap->table.points(), first.points);
  EXPECT_EQ(first.end_speed_ms, 0.0);
  EXPECT_NEAR(lap->lap_duration_s, 100.0 / pacer_walking_speed_ms, 0.05);
}

TEST(SteadyPacerLap, PacerThatCannotClimbWalksAndFinishes) {
  // 100 m of 35 % in a 1 km loop: Orzo's 113 W cannot hold any speed there
  // (twice its power is below the slope's pull), so it walks up.
  const RiddenRoad road = road_of(1000.0, true, [](double d) { return d >= 400.0 && d <= 500.0 ? 35.0 : 0.0; });
  const std::uint16_t watts = pacer_power_w(1.5);
  const auto lap = steady_pacer_lap(road, watts, pacer_rider_model());
  ASSERT_TRUE(lap.has_value());
  const auto& points = lap->table.points();
  expect_well_formed(points, 1000.0);
  // It rolls to a stop a few metres into the climb, then walks: never
  // slower than walking pace.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    if (points[i - 1].y < 420.0 || points[i].y > 495.0) continue;
    ASSERT_GE(points[i].y - points[i - 1].y, pacer_walking_speed_ms * 0.05 - 1e-12) << i;
  }
  // The climb took roughly its length at walking pace, no more.
  EXPECT_GT(lap->lap_duration_s, 100.0 / pacer_walking_speed_ms * 0.8);
  EXPECT_LT(lap->lap_duration_s, 100.0 / pacer_walking_speed_ms + 900.0 / 3.0);

  // A strong pacer rides the same climb at about 1.1 m/s instead of walking.
  const auto strong = steady_pacer_lap(road, pacer_power_w(4.0), pacer_rider_model());
  ASSERT_TRUE(strong.has_value());
  EXPECT_LT(strong->lap_duration_s, lap->lap_duration_s - 60.0);
}

// The lap as the physics alone rides it, step by step.
PacerLapRide physics_lap(const RiddenRoad& road, std::uint16_t watts, double start_speed) {
  const double length = road.points.back().distance_m;
  PacerLapRide ride{{{0.0, 0.0}}, start_speed};
  double x = 0.0;
  double v = start_speed;
  double t = 0.0;
  while (x < length) {
    const RiderMotion next = advance_rider(x, v, pacer_rider_model(), watts, grade_at_distance(road, x),
                                           std::chrono::milliseconds{50}, 1.0);
    if (next.distance_m < length) {
      ride.points.push_back({t + 0.05, next.distance_m});
    } else {
      const double f = next.distance_m - x > 0.0 ? (length - x) / (next.distance_m - x) : 1.0;
      ride.points.push_back({t + f * 0.05, length});
    }
    x = next.distance_m;
    v = next.speed_ms;
    t += 0.05;
  }
  ride.end_speed_ms = v;
  return ride;
}

TEST(PacerLap, LapsThePhysicsFinishesAreThePhysics) {
  // Steep ramps the pacers can still ride: they start slowly from rest or
  // drop below walking pace on them, and their laps are exactly the physics.
  struct Case {
    double grade;
    double start_speed;
  };
  for (const Case c : {Case{25.0, 0.0}, Case{25.0, 6.0}, Case{20.0, 0.0}, Case{12.0, 3.0}}) {
    const RiddenRoad road = road_of(300.0, true, [&](double d) { return d <= 60.0 ? c.grade : 0.0; });
    const std::uint16_t watts = pacer_power_w(1.5);
    const PacerLapRide expected = physics_lap(road, watts, c.start_speed);
    const PacerLapRide got = pacer_lap(road, watts, pacer_rider_model(), c.start_speed);
    EXPECT_EQ(got.points, expected.points) << c.grade << " from " << c.start_speed;
    EXPECT_EQ(got.end_speed_ms, expected.end_speed_ms) << c.grade << " from " << c.start_speed;
  }
}

TEST(PacersForRoute, SixPacersFasterInOrder) {
  const RiddenRoad road = road_of(2000.0, true, [](double d) { return d < 1000.0 ? 3.0 : -3.0; });
  const auto pacers = pacers_for_route(road);
  ASSERT_EQ(pacers.size(), 6u);
  for (std::size_t i = 0; i < pacers.size(); ++i) {
    EXPECT_EQ(pacers[i].id, built_in_pacers()[i].id);
    EXPECT_EQ(pacers[i].name, built_in_pacers()[i].name);
    EXPECT_EQ(pacers[i].w_per_kg, built_in_pacers()[i].w_per_kg);
    expect_well_formed(pacers[i].lap.table.points(), 2000.0);
    if (i > 0) {
      EXPECT_LT(pacers[i].lap.lap_duration_s, pacers[i - 1].lap.lap_duration_s);
    }
  }
}

}  // namespace
}  // namespace quillmost::sim
