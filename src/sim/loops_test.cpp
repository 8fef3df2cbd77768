#include "sim/loops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quillmost::sim {
namespace {

// Tracks are drawn in metres east (x) and north (y) of a reference point and
// turned into latitudes and longitudes with the same flat frame the loop
// search uses, so shapes come out exactly as drawn.
constexpr double lat0 = 47.0;
constexpr double lon0 = 8.0;
constexpr double metres_per_degree_lat = 111194.92664455873;
const double metres_per_degree_lon = std::cos(lat0 * deg_to_rad) * earth_radius_m * std::numbers::pi / 180.0;

TrackPoint at(double x, double y, double elevation = 0.0) {
  return {lat0 + y / metres_per_degree_lat, lon0 + x / metres_per_degree_lon, elevation};
}

double east_of(const TrackPoint& p) { return (p.lon - lon0) * metres_per_degree_lon; }
double north_of(const TrackPoint& p) { return (p.lat - lat0) * metres_per_degree_lat; }

void add_line(std::vector<TrackPoint>& track, double x, double y0, double y1, double spacing) {
  const int steps = static_cast<int>(std::round(std::abs(y1 - y0) / spacing));
  const double dir = y1 >= y0 ? 1.0 : -1.0;
  for (int i = 0; i <= steps; ++i) track.push_back(at(x, y0 + dir * i * spacing));
}

// A full circle to the right of the northbound line x = 0, touching it at
// (0, y); the track leaves it where it came in.
void add_circle(std::vector<TrackPoint>& track, double radius, double y, int sides = 64) {
  for (int k = 1; k < sides; ++k) {
    const double phi = 2.0 * std::numbers::pi * k / sides;
    track.push_back(at(radius - radius * std::cos(phi), y + radius * std::sin(phi)));
  }
}

std::vector<TrackPoint> straight_circle_straight(double radius, double approach_m = 20.0, double spacing = 1.0) {
  std::vector<TrackPoint> track;
  add_line(track, 0.0, -approach_m, 0.0, spacing);
  add_circle(track, radius, 0.0);
  add_line(track, 0.0, 0.0, 20.0, spacing);
  return track;
}

double largest_east(const std::vector<TrackPoint>& points) {
  double most = -1e9;
  for (const auto& p : points) most = std::max(most, east_of(p));
  return most;
}

TEST(RemoveSmallLoops, ShortAndStraightTracksComeBackUnchanged) {
  const std::vector<TrackPoint> two{at(0, 0), at(0, 0)};
  auto result = remove_small_loops(two);
  EXPECT_EQ(result.points, two);
  EXPECT_TRUE(result.cuts.empty());

  std::vector<TrackPoint> straight;
  add_line(straight, 0.0, 0.0, 200.0, 3.0);
  result = remove_small_loops(straight);
  EXPECT_EQ(result.points, straight);
  EXPECT_TRUE(result.cuts.empty());

  EXPECT_TRUE(remove_small_loops({}).points.empty());
}

TEST(RemoveSmallLoops, CutsACircleOnAStraightRoad) {
  const double radius = 3.0;
  const auto track = straight_circle_straight(radius);
  const auto result = remove_small_loops(track);
  ASSERT_EQ(result.cuts.size(), 1u);
  const LoopCut cut = result.cuts[0];
  // The circle's far side is gone; what is left hugs the straight line.
  EXPECT_GT(largest_east(track), 5.9);
  EXPECT_LT(largest_east(result.points), 1.6);
  EXPECT_LT(result.points.size(), track.size() - 40);
  // About one circumference of track was removed.
  const double circumference = 2.0 * std::numbers::pi * radius;
  EXPECT_GT(cut.removed_m, circumference - 4.0);
  EXPECT_LT(cut.removed_m, circumference + 0.1);
  // The cut's index names the last point before it, and the point after it is
  // further along the road.
  ASSERT_LT(cut.index + 1, result.points.size());
  EXPECT_LT(north_of(result.points[cut.index]), north_of(result.points[cut.index + 1]) + 3.1);
  // Cutting again finds nothing more.
  EXPECT_TRUE(remove_small_loops(result.points).cuts.empty());
}

TEST(RemoveSmallLoops, CircleSizes) {
  struct Case {
    double radius;
    bool cut;
  };
  for (const Case c : {Case{1.8, true}, Case{2.5, true}, Case{4.0, true}, Case{5.5, true}, Case{6.5, true},
                       Case{7.0, false}}) {
    const auto result = remove_small_loops(straight_circle_straight(c.radius));
    EXPECT_EQ(result.cuts.size(), c.cut ? 1u : 0u) << "radius " << c.radius;
  }
}

TEST(RemoveSmallLoops, OutAndBackIsNotALoop) {
  // 20 m of lead-in, 30 m north, across 0.5 m, 30 m back south.
  std::vector<TrackPoint> track;
  add_line(track, 0.0, -20.0, 0.0, 1.0);
  add_line(track, 0.0, 1.0, 30.0, 1.0);
  add_line(track, 0.5, 30.0, 0.0, 1.0);
  EXPECT_TRUE(remove_small_loops(track).cuts.empty());

  // Starting at the track's first point, there is no track before the turn to
  // measure a heading on: a short out-and-back is cut.
  std::vector<TrackPoint> short_one;
  add_line(short_one, 0.0, 0.0, 10.0, 1.0);
  add_line(short_one, 0.5, 10.0, 0.0, 1.0);
  const auto result = remove_small_loops(short_one);
  ASSERT_EQ(result.cuts.size(), 1u);
  EXPECT_EQ(result.cuts[0].index, 0u);
  EXPECT_EQ(result.points.front(), short_one.front());
}

TEST(RemoveSmallLoops, InterpolatesOnlyWhenACutFallsInsideASegment) {
  // Points 0.5 m apart: every sample lies on an input point, so every output
  // point is an input point.
  const auto dense = straight_circle_straight(3.0, 20.0, 0.5);
  const auto dense_result = remove_small_loops(dense);
  ASSERT_EQ(dense_result.cuts.size(), 1u);
  for (const auto& p : dense_result.points) {
    EXPECT_NE(std::find(dense.begin(), dense.end(), p), dense.end());
  }

  // A long first segment: the cut's entry falls inside it and gets an
  // interpolated point, elevation included; its exit lies on an input point
  // of the circle and adds nothing.
  std::vector<TrackPoint> sparse{at(0, -20, 100), at(0, 0, 120)};
  add_circle(sparse, 3.0, 0.0);
  sparse.push_back(at(0, 0, 120));
  sparse.push_back(at(0, 20, 140));
  const auto result = remove_small_loops(sparse);
  ASSERT_EQ(result.cuts.size(), 1u);
  const std::size_t entry_index = result.cuts[0].index;
  ASSERT_EQ(entry_index, 1u);
  const TrackPoint entry = result.points[entry_index];
  EXPECT_EQ(std::find(sparse.begin(), sparse.end(), entry), sparse.end());
  EXPECT_NEAR(east_of(entry), 0.0, 1e-6);
  EXPECT_GT(north_of(entry), -20.0);
  EXPECT_LT(north_of(entry), 0.0);
  EXPECT_NEAR(entry.elevation_m, 120 + north_of(entry), 1e-6);
  for (std::size_t i = 0; i < result.points.size(); ++i) {
    if (i == entry_index) continue;
    EXPECT_NE(std::find(sparse.begin(), sparse.end(), result.points[i]), sparse.end()) << i;
  }
  EXPECT_EQ(result.points.back(), sparse.back());
}

TEST(RemoveSmallLoops, LongSegmentsAroundALoop) {
  // Circles at both ends of a 150 m and of a 3 km segment: the loops are
  // found alike however long the segments between them are. (The metre grid
  // of the samples depends on each segment's length, so the removed lengths
  // agree closely, not exactly.)
  auto build = [](double length) {
    std::vector<TrackPoint> track{at(0, -3), at(0, -2), at(0, -1), at(0, 0)};
    add_circle(track, 3.0, 0.0);
    track.push_back(at(0, 0));
    track.push_back(at(0, 1));
    track.push_back(at(0, length - 1));
    track.push_back(at(0, length));
    add_circle(track, 2.0, length);
    track.push_back(at(0, length));
    track.push_back(at(0, length + 1));
    track.push_back(at(0, 2 * length));
    return track;
  };
  const auto near = remove_small_loops(build(150.0));
  const auto far = remove_small_loops(build(3000.0));
  ASSERT_EQ(near.cuts.size(), 2u);
  ASSERT_EQ(far.cuts.size(), 2u);
  EXPECT_EQ(near.points.size(), far.points.size());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(near.cuts[i].index, far.cuts[i].index);
    EXPECT_NEAR(near.cuts[i].removed_m, far.cuts[i].removed_m, 0.01);
  }
}

TEST(RemoveSmallLoops, FarApartAndBrokenPointsEndQuickly) {
  // Points on opposite sides of the globe: no metre-by-metre sampling of
  // thousands of kilometres.
  std::vector<TrackPoint> far;
  for (int i = 0; i < 200; ++i) far.push_back({i % 2 == 0 ? 60.0 : -60.0, i % 2 == 0 ? 0.0 : 179.0, 0.0});
  EXPECT_TRUE(remove_small_loops(far).cuts.empty());

  constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
  constexpr double infinite = std::numeric_limits<double>::infinity();
  auto broken = straight_circle_straight(3.0);
  broken.insert(broken.begin() + 5, TrackPoint{not_a_number, infinite, not_a_number});
  broken.push_back({1e300, -1e300, 0.0});
  const auto result = remove_small_loops(broken);
  EXPECT_EQ(result.cuts.size(), 1u);  // the bad points do not hide the loop
}

}  // namespace
}  // namespace quillmost::sim
