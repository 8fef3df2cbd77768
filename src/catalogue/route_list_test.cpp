/*
 * Checks road summaries on hand-made roads, and the route list on small catalogues written to a
 * temporary folder. The list tests write a manifest, call list_routes_body with a cache of their
 * own and compare the views, the error or the JSON. The last test is a sequence: it adds a world
 * file and later deletes a track between calls on the same cache, so its steps cannot change
 * places.
 */
#include "catalogue/route_list.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::catalogue {
namespace {

namespace fs = std::filesystem;

// Keeps one grade per point, as built roads have; the summary does not read the grades.
sim::RiddenRoad road_of(std::vector<sim::RoutePoint> points) {
  sim::RiddenRoad road;
  road.points = std::move(points);
  road.grades.assign(road.points.size(), 0);
  return road;
}

TEST(SummariseRoad, SixtyFourSamplesInTheUnitSquare) {
  // Both points lie on one meridian, so the outline has no width and x stays at 0.5 while y takes
  // the two extremes. The samples switch from the first point to the second between 31 and 32.
  const auto two = summarise_road(road_of({{0, 10, 51.0, 0.0}, {5, 20, 51.0001, 0.0}}));
  ASSERT_EQ(two.plan.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(two.profile[i], i < 32 ? 10.0f : 20.0f) << i;
    EXPECT_EQ(two.plan[i], (i < 32 ? std::pair{0.5f, 0.0f} : std::pair{0.5f, 1.0f})) << i;
  }
  // Three points in one place have no extent at all; they must land in the centre and not become
  // NaN.
  const auto still = summarise_road(road_of({{0, 1, 3, 3}, {5, 1, 3, 3}, {10, 1, 3, 3}}));
  for (const auto& p : still.plan) EXPECT_EQ(p, (std::pair{0.5f, 0.5f}));
  EXPECT_TRUE(summarise_road(road_of({{0, 1, 3, 3}})).plan.empty());
}

// `dir` has to stand before `dirs`, because members are initialised in the order of declaration
// and `dirs` takes its path from it. The `worlds` folder is only named here, so a test can begin
// without a catalogue.
struct Catalogue {
  quillmost::testing::TempDir dir;
  std::vector<fs::path> dirs{dir.path() / "worlds"};
};

TEST(ListRoutes, NoCatalogueIsAnEmptyListAndABrokenOneItsError) {
  Catalogue c;
  RoadCache cache;
  EXPECT_EQ(list_routes_body(cache, c.dirs, std::chrono::system_clock::now()).value(), std::vector<RouteView>{});
  fs::create_directories(c.dirs[0]);
  // This is well-formed JSON; what the load refuses is its content, the pacer id "x".
  quillmost::testing::write_text(c.dirs[0] / "manifest.json", R"({"download_url":"u","worlds":[],"groups":[{"pacer":"x","roads":["a"]}]})");
  EXPECT_EQ(list_routes_body(cache, c.dirs, std::chrono::system_clock::now()).error().message(),
            "the manifest assigns an unknown pacer id: \"x\"");
}

TEST(ListRoutes, ViewsOfWorldAndFilmedRoads) {
  Catalogue c;
  const fs::path w = c.dirs[0];
  fs::create_directories(w);
  // A world road without a GPX track is not listed; a filmed road always is.
  quillmost::testing::write_text(w / "manifest.json", R"({"download_url":"u",
    "groups":[{"pacer":"penne","roads":["loop"]},{"pacer":"orzo","roads":["loop"]}],
    "worlds":[
      {"route_id":"nogpx","name":"No GPX","ride":"x","distance_m":1,"elevation_gain_m":0,"scenery":"world","file":"w.qmw","sha256":"00","bake_version":1},
      {"route_id":"loop","name":"Loop","ride":"x","gpx":"loop.gpx","distance_m":1000,"elevation_gain_m":3.5,"scenery":"world","file":"w.qmw","sha256":"00","bake_version":1},
      {"route_id":"film","name":"Film","ride":"film.ride.json","distance_m":12,"elevation_gain_m":1,"scenery":"footage",
       "camera_track":"c","camera_track_sha256":"00","still":"film.jpg","video":"v","layers":"l","levels":[],
       "credits":[{"dataset_url":"d","text":"t","licence_url":"l"}]},
      {"route_id":"back","name":"Back","ride":"x","gpx":"loop.gpx","distance_m":1000,"elevation_gain_m":3.5,"scenery":"world","file":"w.qmw","sha256":"00","bake_version":1,"reversed":true}]})");
  // A nearly square circuit with sides of about 111 m. Its last point is 0.0001 degrees, about 11
  // m, from the first, which is inside the 25 m closing distance.
  quillmost::testing::write_text(w / "loop.gpx", R"(<gpx><trk><trkseg>
    <trkpt lat="0" lon="0"><ele>1</ele></trkpt><trkpt lat="0.001" lon="0"><ele>2</ele></trkpt>
    <trkpt lat="0.001" lon="0.001"><ele>3</ele></trkpt><trkpt lat="0" lon="0.001"><ele>2</ele></trkpt>
    <trkpt lat="0" lon="0.0001"><ele>1</ele></trkpt></trkseg></trk></gpx>)");
  // Unlike a GPX track, a ride profile states `loops` itself, and the view is expected to show
  // that value.
  quillmost::testing::write_text(w / "film.ride.json", R"({"points":[{"distance_m":0,"elevation_m":1,"lat":0,"lon":0,"width_m":5},
    {"distance_m":12,"elevation_m":2,"lat":0.0001,"lon":0,"width_m":5}],"loops":true})");
  RoadCache cache;
  auto listed = list_routes_body(cache, c.dirs, std::chrono::system_clock::now());
  ASSERT_TRUE(listed) << listed.error().message();
  // As the command writes them.
  const auto views = json::to_ordered_json(*listed);
  // `nogpx` is dropped and the rest keep the manifest's order: 0 is `loop`, 1 is `film`, 2 is
  // `back`.
  ASSERT_EQ(views.size(), 3u);
  // A road that rides its world backwards says so; the others leave it out.
  EXPECT_EQ(views[2]["world_reversed"], true);
  EXPECT_FALSE(views[0].contains("world_reversed"));
  const auto& loop = views[0];
  EXPECT_EQ(loop["id"], "loop");
  EXPECT_EQ(loop["has_world"], false);  // its world file is not there
  EXPECT_EQ(loop["loops"], true);
  // Two groups are assigned to this road, but none are counted while its world file is absent.
  EXPECT_EQ(loop["group_count"], 0);
  // An absent still is written as null, whereas empty credits are left out, since that field is
  // marked omit_empty.
  EXPECT_EQ(loop["still"], nullptr);
  EXPECT_FALSE(loop.contains("credits"));
  EXPECT_EQ(loop["plan"].size(), 64u);
  EXPECT_EQ(loop["elevation_gain_m"], 3.5);

  // One byte is enough for `has_world` to turn true. The cache is the same as before, so this
  // shows that world files and groups are looked up again on each call.
  quillmost::testing::write_text(w / "w.qmw", "x");
  auto again = list_routes_body(cache, c.dirs, std::chrono::system_clock::now());
  EXPECT_EQ((*again)[0].has_world, true);
  // `loop` is the only road of both groups, so every turn falls on it and the count does not
  // depend on today's date.
  EXPECT_EQ((*again)[0].group_count, 2u);

  // Still the first listing, made before the world file was written.
  const auto& film = views[1];
  EXPECT_EQ(film["filmed"], true);
  EXPECT_EQ(film["still"], "film.jpg");
  EXPECT_EQ(film["loops"], true);
  EXPECT_EQ(film["group_count"], 0);  // a filmed road has no world
  // The keys follow the record's order, not the manifest's, where `dataset_url` comes first.
  EXPECT_EQ(film["credits"].dump(), R"([{"text":"t","licence_url":"l","dataset_url":"d"}])");
  std::vector<std::string> keys;
  for (auto it = film.begin(); it != film.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "distance_m", "has_world", "filmed", "still", "credits",
                                            "elevation_gain_m", "loops", "group_count", "plan", "profile"}));
  // Profiles are 32-bit floats written in their shortest form.
  EXPECT_EQ(film["profile"][0].dump(), "1.0");

  // The cache keeps the first answer until restart.
  fs::remove(w / "loop.gpx");
  // Building the road again would now fail and give an empty plan, so 64 points prove that the
  // stored summary was used.
  EXPECT_EQ((*list_routes_body(cache, c.dirs, std::chrono::system_clock::now()))[0].plan.size(), 64u);
}

}  // namespace
}  // namespace quillmost::catalogue
