/*
 * Checks road building and ride-profile loading through their public functions. The GPX text comes
 * from gpx_of, which places points by metres from latitude 0, longitude 0, so expected distances
 * can be written in metres. Ride-profile roads are built from points in memory, and loading is
 * tried on files in a temporary folder. The tests share no state and can run in any order.
 */
#include "catalogue/road.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::catalogue {
namespace {

// Metres north of the equator as degrees of latitude on the road's sphere.
constexpr double metres_per_degree = 6371000.0 * 3.14159265358979323846 / 180.0;

// At the equator a degree of longitude is as long as a degree of latitude on a sphere, so one
// scale serves both offsets.
struct Pt {
  double north_m;
  double east_m;
  double ele;
};

// The outer list holds tracks, each written as one segment. The twelfth decimal of a degree is
// about 0.0000001 m, far below what the tests compare.
std::string gpx_of(std::initializer_list<std::initializer_list<Pt>> tracks) {
  std::string out = R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">)";
  for (const auto& track : tracks) {
    out += "<trk><trkseg>";
    for (const Pt& p : track) {
      out += fmt::format(R"(<trkpt lat="{:.12f}" lon="{:.12f}"><ele>{}</ele></trkpt>)", p.north_m / metres_per_degree,
                         p.east_m / metres_per_degree, p.ele);
    }
    out += "</trkseg></trk>";
  }
  return out + "</gpx>";
}

// Rounding to the millimetre lets exact comparison with 12.3 survive the conversion to degrees and
// back.
std::vector<double> distances(const sim::RiddenRoad& road) {
  std::vector<double> out;
  for (const auto& p : road.points) out.push_back(std::round(p.distance_m * 1000) / 1000);
  return out;
}

TEST(RoadFromGpx, PointsEveryFiveMetresAndOneAtTheEnd) {
  auto road = road_from_gpx("r", gpx_of({{{0, 0, 1}, {12.3, 0, 1}}}));
  ASSERT_TRUE(road) << road.error().message();
  EXPECT_EQ(distances(*road), (std::vector<double>{0, 5, 10, 12.3}));
  EXPECT_EQ(road->grades.size(), road->points.size());
  // Two tracks join in document order.
  auto joined = road_from_gpx("r", gpx_of({{{0, 0, 1}, {10, 0, 1}}, {{20.5, 0, 1}}}));
  ASSERT_TRUE(joined);
  // The 10.5 m between the two tracks is bridged like any other stretch: the points at 15 and 20
  // lie inside it.
  EXPECT_EQ(distances(*joined), (std::vector<double>{0, 5, 10, 15, 20, 20.5}));
}

TEST(RoadFromGpx, RefusalsAndTheirTexts) {
  struct Case {
    std::string gpx;
    std::string text;
  };
  // In the MissingElevation case the first point is complete, which shows that one bad point
  // refuses the whole document. The Parse text is the XML reader's own wording.
  const Case cases[] = {
      {gpx_of({}), "TooFewPoints"},
      {gpx_of({{{0, 0, 1}}}), "TooFewPoints"},
      {gpx_of({{{0, 0, 1}, {0, 0, 2}}}), "TooFewPoints"},
      {R"(<gpx><rte><rtept lat="1" lon="1"><ele>1</ele></rtept><rtept lat="2" lon="1"><ele>1</ele></rtept></rte></gpx>)",
       "TooFewPoints"},
      {R"(<gpx><trk><trkseg><trkpt lat="1" lon="1"><ele>1</ele></trkpt><trkpt lat="1.1" lon="1"/></trkseg></trk></gpx>)",
       "MissingElevation"},
      {"<gpx><trk>", "Parse(\"Start-end tags mismatch\")"},
  };
  for (const Case& c : cases) {
    auto road = road_from_gpx("r", c.gpx);
    ASSERT_FALSE(road) << c.gpx;
    EXPECT_EQ(road.error().message(), c.text) << c.gpx;
  }
}

TEST(RoadFromGpx, AClosedCircuitWithin25MetresLoopsAndLosesItsDrift) {
  // Out 200 m north, 100 m east, back south; the ends 25.0 m or 25.1 m apart.
  for (const auto& [gap, loops] : {std::pair{25.0, true}, std::pair{25.1, false}}) {
    // The recorded height rises by 6 m in both runs and only the last point's place differs, so
    // the loop decision alone settles whether the rise remains.
    auto road = road_from_gpx("r", gpx_of({{{0, 0, 100}, {200, 0, 102}, {200, 100, 104}, {0, 100, 105}, {0, gap, 106}}}));
    ASSERT_TRUE(road);
    EXPECT_EQ(road->loops, loops) << gap;
    const double drift = road->points.back().elevation_m - road->points.front().elevation_m;
    if (loops) {
      EXPECT_LT(std::abs(drift), 0.5);  // levelled, then smoothed
    } else {
      EXPECT_GT(drift, 3.0);
    }
  }
}

TEST(RoadFromRideProfile, ResamplesFromZeroWithoutSmoothing) {
  // The first point lies at 40 m, yet the road begins at 0 with that point's height and position,
  // and its end stays at 52.3.
  const std::vector<sim::RoutePoint> points{{40, 10, 1, 2}, {52.3, 12, 1.001, 2}};
  auto road = road_from_ride_profile("f", points, true);
  ASSERT_TRUE(road);
  EXPECT_EQ(road->points.front().distance_m, 0);
  EXPECT_EQ(road->points.front().elevation_m, 10);
  EXPECT_EQ(road->points.front().lat, 1);
  EXPECT_EQ(road->points.back().distance_m, 52.3);
  EXPECT_TRUE(road->loops);
  EXPECT_TRUE(road->gaps.empty());
  EXPECT_EQ(road_from_ride_profile("f", {points[0]}, false).error().message(), "TooFewPoints");
}

TEST(LoadRideProfile, UnreadableFilesAreReadFailuresAndBadContentParseFailures) {
  quillmost::testing::TempDir dir;
  const auto path = dir.path() / "a.ride.json";
  EXPECT_EQ(load_ride_profile(path).error().kind, RideProfileLoadError::Kind::Read);
  // The byte 0xff cannot occur in UTF-8, so the file fails as text before its JSON matters.
  quillmost::testing::write_text(path, "{\"points\":[],\"loops\":\xff}");
  EXPECT_EQ(load_ride_profile(path).error().kind, RideProfileLoadError::Kind::Read);
  quillmost::testing::write_text(path, R"({"points":[]})");
  auto refused = load_ride_profile(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RideProfileLoadError::Kind::Parse);
  // Column 13 is the closing brace, where the reader knows that the field never came.
  EXPECT_EQ(refused.error().text, "missing field `loops` at line 1 column 13");
}

}  // namespace
}  // namespace quillmost::catalogue
