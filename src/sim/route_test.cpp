#include "sim/route.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmost::sim {
namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// A straight road along the equator-ish: points given by distance and elevation.
std::vector<RoutePoint> road_of(std::initializer_list<std::pair<double, double>> dist_elev) {
  std::vector<RoutePoint> out;
  for (auto [d, e] : dist_elev) out.push_back({d, e, 0.0, d * 1e-5});
  return out;
}

std::vector<double> distances(const std::vector<RoutePoint>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p.distance_m);
  return out;
}

TEST(Haversine, ConvertsEveryAngleBeforeTakingDifferences) {
  // The formula on radians, written out: the differences are those of the
  // converted angles and each sine is squared before it is scaled, to the
  // last bit.
  auto literal = [](double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * 0.017453292519943295;
    const double p2 = lat2 * 0.017453292519943295;
    const double l1 = lon1 * 0.017453292519943295;
    const double l2 = lon2 * 0.017453292519943295;
    const double a = std::sin((p2 - p1) / 2) * std::sin((p2 - p1) / 2) +
                     std::cos(p1) * std::cos(p2) * (std::sin((l2 - l1) / 2) * std::sin((l2 - l1) / 2));
    return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * 6371000.0;
  };
  struct Case {
    double lat1, lon1, lat2, lon2;
  };
  for (const Case c : {Case{47.0, 8.0, 47.001, 8.0}, Case{46.5, 7.5, 46.5003, 7.5004}, Case{-7.971, -97.435, -7.9711, -97.4357},
                       Case{13.386, 158.587, 13.3857, 158.5856}, Case{0.0, 179.9999, 0.0001, -179.9999}}) {
    EXPECT_EQ(haversine_m(c.lat1, c.lon1, c.lat2, c.lon2), literal(c.lat1, c.lon1, c.lat2, c.lon2)) << c.lat1;
  }
}

TEST(Haversine, OneDegreeOfLatitude) {
  EXPECT_NEAR(haversine_m(0, 0, 1, 0), 111194.92664455873, 1e-6);
  EXPECT_NEAR(haversine_m(45, 7, 45, 8), 111194.92664455873 * std::cos(45 * deg_to_rad), 1.0);
  EXPECT_EQ(haversine_m(12, 34, 12, 34), 0.0);
}

TEST(RouteFromPoints, DropsRepeatedAndUnmeasurablePoints) {
  const std::vector<TrackPoint> track{{47.0, 8.0, 400}, {47.0, 8.0, 410}, {47.001, 8.0, 420}};
  const auto road = route_from_points(track);
  ASSERT_EQ(road.size(), 2u);
  EXPECT_EQ(road[0], (RoutePoint{0.0, 400, 47.0, 8.0}));
  EXPECT_DOUBLE_EQ(road[1].distance_m, haversine_m(47.0, 8.0, 47.001, 8.0));
  EXPECT_EQ(road[1].elevation_m, 420);

  EXPECT_TRUE(route_from_points({}).empty());

  // A point that cannot be measured adds nothing; the next one is measured
  // against it and is dropped too, and the track picks up after that.
  const std::vector<TrackPoint> broken{{0, 0, 0}, {not_a_number, 0, 0}, {0, 0.001, 0}, {0, 0.002, 0}};
  const auto fixed = route_from_points(broken);
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_TRUE(std::isfinite(fixed[1].distance_m));
  EXPECT_EQ(fixed[1].lon, 0.002);
}

TEST(RouteLength, SumsStepsUpToIndex) {
  const std::vector<TrackPoint> track{{0, 0, 0}, {0, 0.001, 0}, {0, 0.001, 0}, {0.001, 0.001, 0}};
  EXPECT_EQ(route_length(track, 0), 0.0);
  EXPECT_DOUBLE_EQ(route_length(track, 2), haversine_m(0, 0, 0, 0.001));
  EXPECT_DOUBLE_EQ(route_length(track, 3), haversine_m(0, 0, 0, 0.001) + haversine_m(0, 0.001, 0.001, 0.001));
}

TEST(RouteLengthDeathTest, IndexPastTheEndIsACallerError) {
  const std::vector<TrackPoint> track{{0, 0, 0}};
  EXPECT_DEATH(route_length(track, 1), "route_length is asked for a point inside the track");
}

TEST(ClosesWithin, ComparesFirstAndLast) {
  EXPECT_FALSE(closes_within({}, 100.0));
  EXPECT_TRUE(closes_within({{1, 2, 3}}, 0.0));
  const std::vector<TrackPoint> track{{0, 0, 0}, {0.01, 0, 0}, {0, 0.0002, 0}};  // ends about 22 m apart
  EXPECT_TRUE(closes_within(track, 25.0));
  EXPECT_FALSE(closes_within(track, 20.0));
  EXPECT_FALSE(closes_within({{not_a_number, 0, 0}, {0, 0, 0}}, 1e9));
}

TEST(ResampleRoute, StepsThenExactEnd) {
  const auto road = road_of({{0, 100}, {20, 120}});
  EXPECT_EQ(distances(resample_route(road, 12, 5)), (std::vector<double>{0, 5, 10, 12}));
  EXPECT_EQ(distances(resample_route(road, 10, 5)), (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(distances(resample_route(road, 0, 5)), (std::vector<double>{0}));
  const auto points = resample_route(road, 12, 5);
  EXPECT_DOUBLE_EQ(points[1].elevation_m, 105);
  EXPECT_DOUBLE_EQ(points[3].elevation_m, 112);
  EXPECT_DOUBLE_EQ(points[3].lon, 12 * 1e-5);
  // Past the road's last point the values of the last point hold.
  const auto longer = resample_route(road, 30, 5);
  EXPECT_EQ(longer.back().distance_m, 30);
  EXPECT_EQ(longer.back().elevation_m, 120);
  // A single point gives its values everywhere.
  const auto single = resample_route(road_of({{0, 7}}), 10, 5);
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[2].elevation_m, 7);
}

TEST(ResampleRouteDeathTest, RefusesCallerErrors) {
  EXPECT_DEATH(resample_route({}, 10, 5), "at least one point");
  EXPECT_DEATH(resample_route(road_of({{0, 0}}), 10, 0), "step above zero");
  EXPECT_DEATH(resample_route(road_of({{0, 0}}), infinite, 5), "finite length");
}

TEST(RoutePointAtDeathTest, EmptyRoadIsACallerError) {
  EXPECT_DEATH(route_point_at({}, 1.0), "at least one point");
  EXPECT_DEATH(elevation_at({}, 1.0), "at least one point");
}

TEST(RoutePointAt, InterpolatesAndClamps) {
  // The duplicate distance at 10 is a segment without length: fraction 0.
  const auto road = road_of({{0, 0}, {10, 10}, {10, 50}, {20, 30}});
  struct Case {
    double d, elevation;
  };
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{5, 5}, Case{10, 10}, Case{15, 40}, Case{20, 30}, Case{99, 30}}) {
    EXPECT_DOUBLE_EQ(elevation_at(road, c.d), c.elevation) << c.d;
    const RoutePoint p = route_point_at(road, c.d);
    EXPECT_EQ(p.distance_m, c.d);
    EXPECT_DOUBLE_EQ(p.elevation_m, c.elevation) << c.d;
  }
  EXPECT_DOUBLE_EQ(route_point_at(road, 15).lon, 15 * 1e-5);
  EXPECT_EQ(elevation_at(road_of({{0, 3}}), 100), 3);
  // A distance that cannot be compared reaches no point: the last one holds.
  EXPECT_EQ(elevation_at(road, not_a_number), 30);
}

TEST(SmoothElevations, MeanOverThirtyMetres) {
  // Points every 5 m: the window of a point in the middle holds seven points
  // (±15 m, both ends included thanks to the widening).
  std::vector<RoutePoint> road;
  for (int i = 0; i <= 10; ++i) road.push_back({i * 5.0, i % 2 == 0 ? 0.0 : 7.0, 0, 0});
  auto smoothed = road;
  smooth_elevations(smoothed);
  EXPECT_DOUBLE_EQ(smoothed[5].elevation_m, (0 + 7 + 0 + 7 + 0 + 7 + 0) / 7.0);  // points 2..8
  EXPECT_DOUBLE_EQ(smoothed[0].elevation_m, (0 + 7 + 0 + 7) / 4.0);              // points 0..3
  EXPECT_DOUBLE_EQ(smoothed[10].elevation_m, (7 + 0 + 7 + 0) / 4.0);             // points 7..10

  // A point whose window holds only itself keeps its elevation.
  auto sparse = road_of({{0, 1}, {100, 2}, {200, 3}});
  smooth_elevations(sparse);
  EXPECT_EQ(sparse[1].elevation_m, 2);

  std::vector<RoutePoint> empty;
  smooth_elevations(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(GradesAlongRoute, WindowStaysInsideTheRoad) {
  const auto road = road_of({{0, 0}, {100, 5}, {200, 5}});
  const auto grades = grades_along_route(road, 30);
  ASSERT_EQ(grades.size(), 3u);
  EXPECT_DOUBLE_EQ(grades[0], 5.0);  // window 0..15
  EXPECT_DOUBLE_EQ(grades[1], 2.5);  // window 85..115 straddles the crest
  EXPECT_DOUBLE_EQ(grades[2], 0.0);  // window 185..200

  // 55 % is stored as 40 and -55 % as -40.
  EXPECT_EQ(grades_along_route(road_of({{0, 0}, {10, 5.5}}), 30), (std::vector<double>{40, 40}));
  EXPECT_EQ(grades_along_route(road_of({{0, 5.5}, {10, 0}}), 30), (std::vector<double>{-40, -40}));
  // A window that meets an infinite elevation gives 0.
  EXPECT_EQ(grades_along_route(road_of({{0, 0}, {10, infinite}, {100, 0}}), 30)[0], 0.0);
  // A road of no length has nothing to measure.
  EXPECT_EQ(grades_along_route(road_of({{0, 0}}), 30), (std::vector<double>{0}));
  EXPECT_TRUE(grades_along_route({}, 30).empty());
}

TEST(GradeAtDistance, WrapsLoopsAndClampsOpenRoads) {
  RiddenRoad road;
  road.points = road_of({{0, 0}, {500, 0}, {1000, 0}});
  road.grades = {0.0, 10.0, 20.0};
  struct Case {
    bool loops;
    double d, grade;
  };
  for (const Case c : {Case{true, 1250, 5}, Case{true, -100, 18}, Case{true, 1000, 0}, Case{true, 3250, 5},
                       Case{false, 1250, 20}, Case{false, -100, 0}, Case{false, 750, 15}}) {
    road.loops = c.loops;
    EXPECT_DOUBLE_EQ(grade_at_distance(road, c.d), c.grade) << c.loops << " " << c.d;
  }
  // Stored grades beyond the limit or not finite are read as limited or flat.
  road.loops = false;
  road.grades = {90.0, 0.0, -90.0};
  EXPECT_EQ(grade_at_distance(road, 0), 40.0);
  EXPECT_EQ(grade_at_distance(road, 1000), -40.0);
  road.grades = {90.0, not_a_number, -90.0};
  EXPECT_EQ(grade_at_distance(road, 250), 0.0);
}

TEST(GradeAtDistance, DegenerateRoads) {
  RiddenRoad empty;
  empty.loops = true;
  EXPECT_EQ(grade_at_distance(empty, 12), 0.0);
  RiddenRoad single;
  single.points = road_of({{0, 0}});
  single.grades = {3.5};
  single.loops = true;
  EXPECT_EQ(grade_at_distance(single, 12), 3.5);
  // Grades missing for some points read as flat rather than out of bounds.
  RiddenRoad short_grades;
  short_grades.points = road_of({{0, 0}, {10, 0}});
  short_grades.grades = {4.0};
  EXPECT_EQ(grade_at_distance(short_grades, 5), 2.0);
  // A distance that is not a number gives a finite grade.
  EXPECT_TRUE(std::isfinite(grade_at_distance(short_grades, not_a_number)));
}

TEST(PiecewiseTable, RefusesBrokenBreakpoints) {
  EXPECT_EQ(PiecewiseTable::make({}, false).error(), LapError::Empty);
  EXPECT_EQ(PiecewiseTable::make({{0, 0}, {0, 1}}, false).error(), LapError::NotMonotonic);
  EXPECT_EQ(PiecewiseTable::make({{0, 0}, {2, 1}, {1, 1}}, true).error(), LapError::NotMonotonic);
  EXPECT_EQ(PiecewiseTable::make({{0, 0}, {not_a_number, 1}}, true).error(), LapError::NotMonotonic);
  EXPECT_EQ(LapError(LapError::Empty).message(), "Empty");
  EXPECT_EQ(LapError(LapError::NotMonotonic).message(), "NotMonotonic");
  EXPECT_TRUE(PiecewiseTable::make({{5, 1}}, true).has_value());
}

TEST(WorldTableValue, PeriodicAndPlain) {
  const auto periodic = *PiecewiseTable::make({{0, 0}, {10, 100}}, true);
  const auto plain = *PiecewiseTable::make({{0, 0}, {10, 100}}, false);
  struct Case {
    const PiecewiseTable* table;
    double x, y;
  };
  for (const Case c : {Case{&periodic, 25, 50}, Case{&periodic, -5, 50}, Case{&periodic, 10, 0},
                       Case{&periodic, 3, 30}, Case{&plain, 25, 100}, Case{&plain, -5, 0}, Case{&plain, 10, 100},
                       Case{&plain, 7.5, 75}}) {
    EXPECT_DOUBLE_EQ(world_table_value(*c.table, c.x), c.y) << c.table->periodic() << " " << c.x;
  }
  // Several segments, found by bisection; an offset start.
  const auto steps = *PiecewiseTable::make({{100, 0}, {101, 10}, {103, 10}, {104, 0}}, true);
  EXPECT_DOUBLE_EQ(world_table_value(steps, 100.5), 5);
  EXPECT_DOUBLE_EQ(world_table_value(steps, 102), 10);
  EXPECT_DOUBLE_EQ(world_table_value(steps, 103.5 + 4 * 7), 5);
  EXPECT_DOUBLE_EQ(world_table_value(steps, 100.5 - 4 * 3), 5);
  // One breakpoint gives its y everywhere, periodic or not.
  EXPECT_EQ(world_table_value(*PiecewiseTable::make({{3, 9}}, true), -1e9), 9);
  EXPECT_EQ(world_table_value(*PiecewiseTable::make({{3, 9}}, false), 1e9), 9);
}

}  // namespace
}  // namespace quillmost::sim
