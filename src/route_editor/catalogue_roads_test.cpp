/*
 * Checks the catalogue lookups and the commands built on them against a small catalogue that the
 * fixture writes to a temporary folder. Each test starts from a freshly loaded catalogue; those
 * that go through `load_filmed_route` read the same folder again from disk, so they can damage the
 * manifest first. The tests keep an empty answer (no such filmed road) apart from an error (a
 * filmed road whose files are unusable), and check which folders a local road opens to the page.
 */
#include "route_editor/catalogue_roads.hpp"

#include "common/digest.hpp"
#include "common/testing/temp_dir.hpp"
#include "route_editor/commands.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/testing/route_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillmost::route_editor {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A catalogue with a world road w1 and filmed roads f1 (installed: video on
// the video host) and f2 (made here: absolute paths), and f3 whose camera
// track does not match its checksum.
class CatalogueRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto track = testing::camera_track_text();
    write_file(folder_ / "f.camera.json", track);
    // The first two bytes are not valid UTF-8, so the still has to come back as raw bytes and not
    // as text.
    write_file(folder_ / "f1.jpg", "\xff\xd8jpeg");
    const auto sha = digest::sha256_hex(track);
    const std::string local_video = (dir_ / "routes" / "mine" / "video" / "master.m3u8").string();
    // Doubled braces are fmt's escape for literal ones. {0} is the checksum of the track just
    // written, {1} the absolute video path of f2, and {2} the checksum given to f3. No file is
    // written for gone.jpg, so f2 has a usable track but no still.
    write_file(folder_ / "manifest.json",
               fmt::format(R"({{"download_url":"u","worlds":[
{{"route_id":"w1","name":"W","ride":"w.ride.json","distance_m":1,"elevation_gain_m":1,"scenery":"world",
  "file":"w.qmw","sha256":"{0}","bake_version":2}},
{{"route_id":"f1","name":"F1","ride":"f.ride.json","distance_m":1,"elevation_gain_m":1,"scenery":"footage",
  "camera_track":"f.camera.json","camera_track_sha256":"{0}","still":"f1.jpg","video":"roads/f1/hls/master.m3u8",
  "layers":"roads/f1/layers.mp4","levels":[1080,720]}},
{{"route_id":"f2","name":"F2","ride":"f.ride.json","distance_m":1,"elevation_gain_m":1,"scenery":"footage",
  "camera_track":"f.camera.json","camera_track_sha256":"{0}","still":"gone.jpg","video":"{1}","layers":"v/l.mp4",
  "levels":[]}},
{{"route_id":"f3","name":"F3","ride":"f.ride.json","distance_m":1,"elevation_gain_m":1,"scenery":"footage",
  "camera_track":"f.camera.json","camera_track_sha256":"{2}","still":"f1.jpg","video":"v","layers":"l","levels":[]}}
]}})",
                           sha, local_video, std::string(64, '0')));
    write_file(local_video, "#EXTM3U\n");
    // Loading succeeds in spite of f3: its checksum mismatch shows only when its camera track is
    // asked for.
    auto loaded = catalogue::load_catalogue(std::vector<fs::path>{folder_});
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
  }

  quillmost::testing::TempDir dir_{"catalogue-roads"};
  // Built from `dir_`, which must stay declared above it because members are initialised in
  // declaration order.
  fs::path folder_ = dir_ / "worlds";
  catalogue::WorldCatalogue catalogue_;
};

TEST_F(CatalogueRoads, AFilmedRoadGetsItsTrackAndAddresses) {
  // The base ends in a slash here, and the addresses below must still have a single one between
  // host and path.
  auto road = catalogue_filmed_route(catalogue_, "f1", "https://cdn.example.net/");
  ASSERT_TRUE(road) << road.error().message();
  ASSERT_TRUE(road->has_value());
  auto json = filmed_route_json(**road);
  EXPECT_EQ(json["video_url"], "https://cdn.example.net/roads/f1/hls/master.m3u8");
  EXPECT_EQ(json["layers_url"], "https://cdn.example.net/roads/f1/layers.mp4");
  EXPECT_EQ(json["levels"], nlohmann::ordered_json::parse("[1080, 720]"));
  // Looks at the first key, so the order in which the track is written counts, not just its
  // content.
  EXPECT_EQ(json["camera_track"].begin().key(), "version");

  auto local = catalogue_filmed_route(catalogue_, "f2", "https://cdn.example.net");
  ASSERT_TRUE(local && local->has_value());
  // An absolute path becomes an asset address instead of being joined to the base.
  EXPECT_EQ((*local)->video_url, asset_url(dir_ / "routes" / "mine" / "video" / "master.m3u8"));

  // A world road, an unknown id and an id that still carries its "filmed/" prefix all give an
  // empty answer, not an error.
  for (const char* id : {"w1", "nothing", "filmed/f1"}) {
    auto none = catalogue_filmed_route(catalogue_, id, "https://cdn.example.net");
    ASSERT_TRUE(none) << id;
    EXPECT_FALSE(none->has_value()) << id;
  }
  EXPECT_TRUE(catalogue_filmed_route(catalogue_, "f3", "h").error().message().find("f.camera.json") !=
              std::string::npos);
}

TEST_F(CatalogueRoads, TheRideScreenGetsTheRoadOrTheErrorItStarts) {
  const std::vector<fs::path> dirs{folder_};
  auto road = load_filmed_route(dirs, "f1");
  ASSERT_TRUE(road) << road.error().detail;
  const auto wire = json::to_ordered_json(*road);
  EXPECT_EQ(wire["route_id"], "f1");
  EXPECT_EQ(wire["levels"], nlohmann::ordered_json::parse("[1080, 720]"));
  for (const char* id : {"w1", "nothing", "filmed/f1"}) EXPECT_FALSE(load_filmed_route(dirs, id)->has_value()) << id;

  // A damaged camera track: the catalogue's own text is the ride's detail.
  const auto checksum = catalogue_filmed_route(catalogue_, "f3", "h").error().message();
  const auto damaged = load_filmed_route(dirs, "f3");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), ride::ride_start_failed(checksum));
  EXPECT_EQ(damaged.error().detail, checksum + " (Zembrane 0.17.1)");

  // A manifest that cannot be read stops the ride with its text.
  write_file(folder_ / "manifest.json", "{");
  const auto unreadable = load_filmed_route(dirs, "f1");
  ASSERT_FALSE(unreadable);
  // The expected text comes from loading the same broken manifest again, so the parser's wording
  // is not fixed here.
  EXPECT_EQ(unreadable.error(), ride::ride_start_failed(catalogue::load_catalogue(dirs).error().message()));
}

TEST_F(CatalogueRoads, ALocalRoadsFolderIsPermittedBeforeItsAnswer) {
  const std::vector<fs::path> dirs{folder_};
  using V = shell::AssetScope::Verdict;
  shell::AssetScope assets;
  ASSERT_TRUE(load_filmed_route(dirs, "f1", local_road_grant(dir_.path(), assets)));  // installed: nothing local
  // The addresses of f1 are relative, so the grant was not asked and the scope has nothing to
  // permit.
  EXPECT_EQ(assets.resolve(dir_ / "routes" / "mine" / "video" / "master.m3u8").verdict, V::Refused);

  // Of f2's two files just the video is absolute; its layers, `v/l.mp4`, are passed over without
  // asking the grant.
  auto road = load_filmed_route(dirs, "f2", local_road_grant(dir_.path(), assets));
  ASSERT_TRUE(road) << road.error().detail;
  EXPECT_EQ(json::to_ordered_json(*road)["video_url"], asset_url(dir_ / "routes" / "mine" / "video" / "master.m3u8"));
  EXPECT_EQ(assets.resolve(dir_ / "routes" / "mine" / "video" / "master.m3u8").verdict, V::Permitted);
  // The permission covers the video's folder and does not spread to the catalogue's own.
  EXPECT_EQ(assets.resolve(folder_ / "f1.jpg").verdict, V::Refused);

  // A grant that fails ends the load, and its text becomes the ride error.
  const auto refused = load_filmed_route(dirs, "f2", [](const fs::path&) -> std::expected<void, RouteEditorError> {
    return editor_failure("the asset scope cannot permit it");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ride::ride_start_failed("the asset scope cannot permit it"));
}

TEST_F(CatalogueRoads, TheStillAsItsBytes) {
  EXPECT_EQ(catalogue_still(catalogue_, "f1").value(), std::optional<std::string>("\xff\xd8jpeg"));
  EXPECT_EQ(catalogue_still(catalogue_, "w1").value(), std::nullopt);
  EXPECT_EQ(catalogue_still(catalogue_, "f2").error().message(),
            "the catalogue names a world for f2, but gone.jpg is not there");
}

TEST_F(CatalogueRoads, OnlyFoldersInsideTheRoutesFolderAreOffered) {
  const fs::path routes = dir_ / "routes";
  // The expected side is made canonical as well, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(local_road_folder(routes, (routes / "mine" / "video" / "master.m3u8").string()),
            fs::weakly_canonical(routes / "mine" / "video"));
  // Refused in turn: a file directly in the routes folder, one that leaves it by "..", an absolute
  // path elsewhere, a relative path, and one that enters `mine` and climbs two levels, ending in
  // the parent of `routes`.
  for (const std::string& path : {(routes / "master.m3u8").string(), (routes / ".." / "x" / "a.mp4").string(),
                                 std::string("/etc/passwd"), std::string("roads/f1/a.mp4"),
                                 (routes / "mine" / ".." / ".." / "a.mp4").string()}) {
    EXPECT_EQ(local_road_folder(routes, path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace quillmost::route_editor
