// The roads of a local ride (GPX files, ride profiles and drafts), the local
// server's command line, and the road check against the catalogue fixture.

#include "ride/route_files.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "ride/ride_start.hpp"

namespace quillmost::ride {
namespace {

// Taken from the working directory when the program loads, so the tests have to be started from
// the folder that holds testdata.
const std::filesystem::path catalogue_fixture = std::filesystem::current_path() / "testdata" / "catalogue";

// A ride profile as the catalogue's reader takes it.
constexpr const char* profile_text = R"({"loops": false, "points": [
  {"distance_m": 0.0, "elevation_m": 10.0, "lat": 47.0, "lon": 8.0, "width_m": 6.0},
  {"distance_m": 100.0, "elevation_m": 12.0, "lat": 47.0009, "lon": 8.0, "width_m": 6.0}]})";

TEST(RouteFiles, RouteIdsOfProfilesAndDrafts) {
  quillmost::testing::TempDir dir;
  struct Case {
    const char* file;
    bool draft;
    std::string expected;  // the route id, or the start of the error's text
    bool ok;
  };
  // The same name, "x.draft.ride.json", appears with both readers: the plain one strips the
  // shorter ending and keeps "x.draft", the draft one strips the longer ending and gives "x". The
  // reverse does not work, as a draft must carry the longer ending.
  const std::vector<Case> cases = {
      {"x.ride.json", false, "x", true},
      {".ride.json", false, "", true},
      {"x.draft.ride.json", false, "x.draft", true},
      {"x.draft.ride.json", true, "x", true},
      {"x.ride.json", true, "the draft's ride profile at ", false},
      {"x.json", false, "the ride profile at ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = dir / c.file;
    // Each case gets the same valid profile, so the file name alone decides the outcome.
    quillmost::testing::write_text(path, profile_text);
    const auto id = c.draft ? draft_profile_route_id(path) : profile_route_id(path);
    if (c.ok) {
      ASSERT_TRUE(id.has_value()) << id.error().message();
      EXPECT_EQ(*id, c.expected);
    } else {
      ASSERT_FALSE(id.has_value());
      // For a failing case, expected holds only the words before the path; the rest of the
      // sentence is built here because the temporary folder differs from run to run.
      EXPECT_EQ(id.error().message(), c.expected + path.string() + " could not be read: its name does not end in " +
                                          (c.draft ? ".draft.ride.json" : ".ride.json"));
    }
  }
  // What the catalogue's reader refuses (a point without its width) is no profile.
  const auto widthless = dir / "w.ride.json";
  quillmost::testing::write_text(
      widthless, R"({"loops": false, "points": [{"distance_m": 0, "elevation_m": 1, "lat": 47, "lon": 8}]})");
  const auto refused = profile_route_id(widthless);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SessionStartError::Kind::ProfileUnreadable);
  // The reader's own reason has to survive the wrapping, so the message must name the field that
  // is absent.
  EXPECT_NE(refused.error().message().find("width_m"), std::string::npos) << refused.error().message();
  // The name has the right ending, so this failure can only come from reading the file, and the
  // reason is the system's text for a file that does not exist.
  const auto missing = draft_profile_route_id(dir / "none.draft.ride.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "the draft's ride profile at " + (dir / "none.draft.ride.json").string() +
                " could not be read: No such file or directory");
}

TEST(RouteFiles, GpxRoadsAreNamedAfterTheFile) {
  quillmost::testing::TempDir dir;
  const std::string gpx = quillmost::testing::read_text(catalogue_fixture / "lakeside.gpx");
  // Copying the fixture under another name shows that the road is named after the file, not after
  // anything inside the GPX.
  quillmost::testing::write_text(dir / "track.gpx", gpx);
  const auto road = read_route_file(dir / "track.gpx");
  ASSERT_TRUE(road.has_value()) << road.error().message();
  EXPECT_EQ(road->name, "track");
  EXPECT_TRUE(road->loops);
  // The bytes 0xff and 0xfe never occur in UTF-8, so the stem is dropped and the fallback name
  // "route" is used. The file system has to accept such a name for the write to work.
  const auto bad_name = dir / std::string("\xff\xfe.gpx");
  quillmost::testing::write_text(bad_name, gpx);
  EXPECT_EQ(read_route_file(bad_name)->name, "route");
  EXPECT_EQ(local_route_id({RouteChoice::GpxFile{dir / "track.gpx"}}), "track");
  EXPECT_EQ(local_route_id({RouteChoice::Default{}}), "default-loop");

  // One track point is well-formed XML with a valid position, so it passes parsing and fails only
  // on the count.
  quillmost::testing::write_text(dir / "one.gpx", R"(<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk></gpx>)");
  const auto short_road = local_route_id({RouteChoice::GpxFile{dir / "one.gpx"}});
  ASSERT_FALSE(short_road.has_value());
  const std::string path = (dir / "one.gpx").string();
  // The path appears twice because local_route_id wraps the complete sentence that read_route_file
  // already made.
  EXPECT_EQ(short_road.error().message(),
            "invalid route file " + path + ": route file " + path + " is not a valid route: fewer than two points");
}

TEST(RouteFiles, TheLocalServersCommandLine) {
  // The default route adds no --route, and an empty pacer list adds no --pacers. A time scale of
  // 1.0 is written as "1".
  EXPECT_EQ(local_server_args(4000, 1.0, {RouteChoice::Default{}}, {}),
            (std::vector<std::string>{"--port", "4000", "--time-scale", "1"}));
  // Only the draft carries a start distance, which follows its route; the pacers are joined by
  // commas into a single argument.
  EXPECT_EQ(local_server_args(4000, 0.5, {RouteChoice::DraftProfile{"/r/a.draft.ride.json", 120.5}}, {"a", "b"}),
            (std::vector<std::string>{"--port", "4000", "--time-scale", "0.5", "--route", "/r/a.draft.ride.json",
                                      "--start-distance-m", "120.5", "--pacers", "a,b"}));
  EXPECT_EQ(local_server_args(1, 1.0, {RouteChoice::RideProfile{"/r/b.ride.json"}}, {}),
            (std::vector<std::string>{"--port", "1", "--time-scale", "1", "--route", "/r/b.ride.json"}));
}

TEST(RoadCheck, AgainstTheCatalogue) {
  const std::vector<std::filesystem::path> dirs{catalogue_fixture};
  const auto catalogue = catalogue::load_catalogue(dirs);
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  const auto lakeside = read_route_file(catalogue_fixture / "lakeside.gpx");
  ASSERT_TRUE(lakeside.has_value());
  protocol::RouteWire road = *lakeside;  // named "lakeside" after its file

  // With an empty hash the check compares points, and these match because the road was read from
  // the fixture's own track.
  EXPECT_TRUE(check_server_road(*catalogue, road, "").has_value());
  // A hash equal to the catalogue's is taken without reading any track (this
  // entry's is missing).
  protocol::RouteWire elsewhere = road;
  elsewhere.points.clear();
  // The edits go into a copy so that the later checks still see the fixture unchanged. They rely
  // on the first world in the manifest being lakeside, the road looked up by name.
  catalogue::WorldCatalogue hashed = *catalogue;
  hashed.manifest.worlds[0].gpx = "missing.gpx";
  hashed.manifest.worlds[0].ride_sha256 = "cafe";
  EXPECT_TRUE(check_server_road(hashed, elsewhere, "cafe").has_value());
  // The points are right here, yet a hash one letter off is refused: the hash outranks the points.
  EXPECT_EQ(check_server_road(hashed, road, "caff").error().kind(), SessionStartError::Kind::RoadVersion);
  // Without a hash the empty point list is compared with the track and fails on its length.
  EXPECT_EQ(check_server_road(*catalogue, elsewhere, "").error().kind(), SessionStartError::Kind::RoadVersion);
  // The fixture must list "unbuilt", or the answer would be an unknown road, as it is for
  // "stranger" below.
  protocol::RouteWire unbuilt{"unbuilt", road.points, false};
  EXPECT_EQ(check_server_road(*catalogue, unbuilt, "").error().kind(), SessionStartError::Kind::WorldMissing);
  protocol::RouteWire stranger{"stranger", road.points, false};
  EXPECT_EQ(check_server_road(*catalogue, stranger, "").error().message(),
            "this server is riding \"stranger\", which is not a road you have");
  // No points and no hash are needed here, since the id alone marks a filmed road.
  protocol::RouteWire filmed{"filmed/abc", {}, false};
  EXPECT_TRUE(check_server_road(*catalogue, filmed, "").has_value());
}

TEST(RoadCheck, AcceptsARideOnTheShippedDemoWorld) {
  const std::vector<std::filesystem::path> dirs{QUILLMOST_WORLDS_DIR};
  const auto catalogue = catalogue::load_catalogue(dirs);
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error().message();
  // The server rides the track the catalogue names, under the route's id.
  const auto road = read_route_file(std::filesystem::path(QUILLMOST_WORLDS_DIR) / "demo-loop.gpx");
  ASSERT_TRUE(road.has_value());
  EXPECT_EQ(road->name, "demo-loop");
  EXPECT_TRUE(road->loops);
  EXPECT_TRUE(check_server_road(*catalogue, *road, "").has_value());
  // The hash path is tried with the manifest's own value and then with a wrong one; the call
  // before it, with an empty hash, took the point comparison instead.
  EXPECT_TRUE(check_server_road(*catalogue, *road, catalogue->manifest.worlds[0].ride_sha256).has_value());
  EXPECT_EQ(check_server_road(*catalogue, *road, "0000").error().kind(), SessionStartError::Kind::RoadVersion);
}

TEST(RoadCheck, SameRoutePoints) {
  // Each point lists distance, elevation, latitude and longitude, in that order.
  const std::vector<protocol::RoutePointWire> a = {{0.0, 10.0, 47.0, 8.0}, {100.0, 11.0, 47.001, 8.0}};
  auto b = a;
  b[0].distance_m = 0.001;  // exactly the tolerance
  b[0].elevation_m = 9.999;
  EXPECT_TRUE(same_route_points(a, b));
  // Twice the 1e-9 degree tolerance, and far above the rounding of a double near 47, so the
  // difference cannot vanish in the sum.
  b[1].lat += 2e-9;
  EXPECT_FALSE(same_route_points(a, b));
  // One point against two: the lengths differ, even though the shared first point is equal.
  EXPECT_FALSE(same_route_points(a, {a.front()}));
  // Even compared with itself, a road holding a NaN does not match, so such a road can never pass
  // the check by points.
  auto nan = a;
  nan[0].elevation_m = std::nan("");
  EXPECT_FALSE(same_route_points(nan, nan));
}

}  // namespace
}  // namespace quillmost::ride
