/*
 * Exercises the catalogue by writing small manifests and files into a temporary folder, loading
 * them through the real functions and comparing results and exact error messages. Most tests
 * install a Fixture, load it once, then change files on disk or the loaded manifest and ask again,
 * which works because lookups read the disk at each call. The local route tests add a routes
 * folder next to the installed one. The pacer schedule test touches no files and fills in a
 * WorldCatalogue by hand.
 */
#include "catalogue/world_catalogue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalogue/schedule.hpp"
#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <nlohmann/json.hpp>

namespace quillmost::catalogue {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::write_text;

// Two points 12 m apart on a road that does not loop. The GPX and road test below counts the
// points built from it, so changing the distance changes that count.
constexpr std::string_view profile_text =
    R"({"points":[{"distance_m":0,"elevation_m":10,"lat":51.5,"lon":-0.1,"width_m":6},)"
    R"({"distance_m":12,"elevation_m":11,"lat":51.5001,"lon":-0.1,"width_m":6}],"loops":false})";

// A catalogue folder: a world road r1 (world file, GPX, ride profile) and a
// filmed road f1 (camera track), with the manifest's checksums right.
struct Fixture {
  // Members are initialised in the order they are declared, so the temporary folder must come
  // before the paths built from it, and both paths before the list.
  quillmost::testing::TempDir dir;
  fs::path first = dir.path() / "exe" / "worlds";
  fs::path second = dir.path() / "exe" / "../Resources/worlds";
  std::vector<fs::path> dirs{first, second};

  // An empty world_sha means the right checksum is worked out. The extra entries are raw JSON
  // placed straight after f1's entry, so a caller's text must start with a comma. The files
  // r1.gpx, f1.jpg and missing.ride.json are named in the manifest but not written, and later
  // tests depend on the first and last being absent.
  void install(const fs::path& folder, std::string_view world_sha = {}, std::string extra_entries = {}) {
    fs::create_directories(folder);
    write_text(folder / "r1.qmw", "QMW1 world bytes");
    write_text(folder / "r1.ride.json", profile_text);
    write_text(folder / "f1.camera.json", "{}");
    const std::string sha = world_sha.empty() ? digest::sha256_hex(std::string_view("QMW1 world bytes")) : std::string(world_sha);
    // Doubled braces are fmt's way of writing a single one; the three plain pairs take r1's
    // checksum, f1's checksum and the extra entries.
    write_text(folder / "manifest.json",
               fmt::format(R"({{"download_url":"u","worlds":[
{{"route_id":"r1","name":"Harbour","ride":"r1.ride.json","gpx":"r1.gpx","distance_m":12,"elevation_gain_m":1,
  "scenery":"world","file":"r1.qmw","sha256":"{}","bake_version":2}},
{{"route_id":"f1","name":"Film","ride":"missing.ride.json","distance_m":12,"elevation_gain_m":1,"scenery":"footage",
  "camera_track":"f1.camera.json","camera_track_sha256":"{}","still":"f1.jpg","video":"v","layers":"l","levels":[]}}
{}]}})",
                           sha, digest::sha256_hex(std::string_view("{}")), extra_entries));
  }
};

TEST(WorldCatalogue, FoldersBesideTheProgram) {
  EXPECT_EQ(catalogue_dirs_beside("/opt/z/quillmost"),
            (std::vector<fs::path>{"/opt/z/worlds", "/opt/z/../Resources/worlds"}));
  EXPECT_TRUE(catalogue_dirs_beside("quillmost").empty());
  // This asks about the test program itself, so it needs a system where /proc/self/exe can be
  // read.
  EXPECT_EQ(catalogue_dirs().size(), 2u);
}

TEST(WorldCatalogue, TheSearchTakesTheFirstFolderWithAManifestFile) {
  Fixture f;
  auto none = load_catalogue(f.dirs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no world catalogue found; looked in " + f.first.string() + ", " + f.second.string());
  // With no folders to search the list in the message is empty, and the text stops after "looked
  // in".
  EXPECT_EQ(load_catalogue(std::span<const fs::path>{}).error().message(), "no world catalogue found; looked in ");

  // A folder named manifest.json is passed over.
  fs::create_directories(f.first / "manifest.json");
  // The first folder now holds only a directory called manifest.json, so the search has to go on
  // to the second.
  f.install(f.second);
  auto found = load_catalogue(f.dirs);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->folder, f.second);  // kept as formed, ".." and all

  // An unreadable manifest in the first folder hides a good one in the second.
  fs::remove(f.first / "manifest.json");
  // A lone brace is a regular file that fails to parse, and that must end the search although the
  // second folder still holds a good manifest.
  write_text(f.first / "manifest.json", "{");
  auto broken = load_catalogue(f.dirs);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "the catalogue manifest at " + (f.first / "manifest.json").string() +
                                          " could not be read: EOF while parsing an object at line 1 column 1");
}

TEST(WorldCatalogue, WorldFilesAreHandedOutOnlyWhenTheirChecksumMatches) {
  Fixture f;
  f.install(f.first);
  auto c = load_catalogue(f.dirs);
  ASSERT_TRUE(c);
  auto bytes = world_file_bytes(*c, "r1");
  // The first test is for an error, the second for an empty optional; both must pass before the
  // bytes can be compared.
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ(**bytes, "QMW1 world bytes");
  EXPECT_TRUE(has_world_file(*c, "r1"));

  // Unknown routes and the wrong scenery answer none.
  EXPECT_EQ(world_file_bytes(*c, "nope").value(), std::nullopt);
  EXPECT_EQ(world_file_bytes(*c, "f1").value(), std::nullopt);
  EXPECT_EQ(camera_track_text(*c, "r1").value(), std::nullopt);
  EXPECT_FALSE(has_world_file(*c, "f1"));
  EXPECT_FALSE(has_world_file(*c, "nope"));

  // Same length, last letter changed, and the catalogue is not loaded again: the checksum is
  // compared at each request, not at load.
  write_text(f.first / "r1.qmw", "QMW1 world bytez");
  auto damaged = world_file_bytes(*c, "r1");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(),
            fmt::format("r1.qmw does not match the checksum the catalogue records for it (expected {}, found {}); the "
                        "download is damaged or the package is stale",
                        digest::sha256_hex(std::string_view("QMW1 world bytes")),
                        digest::sha256_hex(std::string_view("QMW1 world bytez"))));

  // Absence is told apart from damage. The bytes request is an error that names the file, while
  // road_of_entry answers none, because it looks for the world file before it reads the profile.
  fs::remove(f.first / "r1.qmw");
  EXPECT_EQ(world_file_bytes(*c, "r1").error().message(), "the catalogue names a world for r1, but r1.qmw is not there");
  EXPECT_FALSE(has_world_file(*c, "r1"));
  EXPECT_EQ(road_of_entry(*c, "r1").value(), std::nullopt);
}

// Checksums are compared as text and the computed one is in lower case. The catalogue still loads,
// since loading compares no checksums; only the request for the bytes fails.
TEST(WorldCatalogue, AnUpperCaseChecksumNeverMatches) {
  Fixture f;
  std::string upper = digest::sha256_hex(std::string_view("QMW1 world bytes"));
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  f.install(f.first, upper);
  auto c = load_catalogue(f.dirs);
  ASSERT_TRUE(c);
  EXPECT_TRUE(world_file_bytes(*c, "r1").error().is<CatalogueError::ChecksumMismatch>());
}

TEST(WorldCatalogue, CameraTracksAreCheckedThenMustBeText) {
  Fixture f;
  f.install(f.first);
  auto c = load_catalogue(f.dirs);
  ASSERT_TRUE(c);
  EXPECT_EQ(camera_track_text(*c, "f1").value(), std::optional<std::string>("{}"));
  // Not UTF-8 but matching its checksum: unusable, not damaged.
  const std::string bad = "{\xff}";
  write_text(f.first / "f1.camera.json", bad);
  // The loaded entry for f1 is given the checksum of the bad bytes, which gets the track past the
  // checksum test and leaves the UTF-8 test as the only one that can refuse it.
  c->manifest.worlds[1].scenery = [&] {
    FootageScenery s = *c->manifest.worlds[1].footage();
    s.camera_track_sha256 = digest::sha256_hex(bad);
    return Scenery(s);
  }();
  auto refused = camera_track_text(*c, "f1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<CatalogueError::CameraTrackUnusable>());
}

TEST(WorldCatalogue, GpxPathsAndRoadsOfEntries) {
  Fixture f;
  // The added entry repeats the id r1 as a filmed road, so a lookup that took the last match would
  // find a different name, no GPX and another profile.
  f.install(f.first, {}, R"(,{"route_id":"r1","name":"Second r1","ride":"x","distance_m":1,"elevation_gain_m":1,"scenery":"footage",
  "camera_track":"c","camera_track_sha256":"00","still":"s","video":"v","layers":"l","levels":[]})");
  auto c = load_catalogue(f.dirs);
  ASSERT_TRUE(c);
  EXPECT_EQ(find_entry(*c, "r1")->name, "Harbour");  // the first of two with the same id
  EXPECT_EQ(entry_gpx_path(*c, "f1").value(), std::nullopt);
  EXPECT_EQ(entry_gpx_path(*c, "r1").error().message(), "the catalogue names a world for r1, but r1.gpx is not there");
  // A directory with the right name is still a missing file, because entry_gpx_path wants a
  // regular one.
  fs::create_directories(f.first / "r1.gpx");
  EXPECT_TRUE(entry_gpx_path(*c, "r1").error().is<CatalogueError::FileMissing>());
  fs::remove(f.first / "r1.gpx");
  write_text(f.first / "r1.gpx", "<gpx/>");
  EXPECT_EQ(entry_gpx_path(*c, "r1").value(), std::optional<fs::path>(f.first / "r1.gpx"));

  auto road = road_of_entry(*c, "r1");
  ASSERT_TRUE(road && *road);
  EXPECT_EQ((*road)->name, "r1");
  // The profile has points only at 0 and 12 m; those at 5 and 10 m are put in while the road is
  // built, and the end is kept although it lies just 2 m past the last step.
  EXPECT_EQ((*road)->points.size(), 4u);  // 0, 5, 10 and 12 m

  // A filmed road has no world file to wait for, so its absent profile is an error and not an
  // empty answer.
  auto missing = road_of_entry(*c, "f1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "the ride profile for f1 is not usable: " +
                                           (f.first / "missing.ride.json").string() + ": No such file or directory");
  // Now the file can be read but lacks a member, and the message carries the parser's text without
  // the path that the read failure showed.
  write_text(f.first / "missing.ride.json", R"({"points":[]})");
  EXPECT_EQ(road_of_entry(*c, "f1").error().message(),
            "the ride profile for f1 is not usable: missing field `loops` at line 1 column 13");
  // With `loops` given, the complaint moves on to the number of points.
  write_text(f.first / "missing.ride.json", R"({"points":[],"loops":true})");
  EXPECT_EQ(road_of_entry(*c, "f1").error().message(), "the ride profile for f1 is not usable: TooFewPoints");
}

// No check reads the bake version: a world of any version, 0 among them, is
// served when its checksum holds.
TEST(WorldCatalogue, AnyBakeVersionIsServed) {
  Fixture f;
  f.install(f.first);
  auto c = load_catalogue(f.dirs);
  ASSERT_TRUE(c);
  const auto expected = world_file_bytes(*c, "r1");
  ASSERT_TRUE(expected && *expected);
  // The versions are the smallest, an ordinary one and the largest a 32-bit unsigned number can
  // hold.
  for (const std::uint32_t version : {0U, 1U, 4294967295U}) {
    // Only the version is changed in this copy; file name and checksum stay, so the bytes must
    // equal those served before the loop.
    WorldScenery baked = *c->manifest.worlds[0].world();
    baked.bake_version = version;
    c->manifest.worlds[0].scenery = baked;
    const auto bytes = world_file_bytes(*c, "r1");
    ASSERT_TRUE(bytes) << version << ": " << bytes.error().message();
    EXPECT_EQ(*bytes, *expected) << version;
  }
}

TEST(WorldCatalogue, FinishedLocalRoutesFollowTheInstalledRoads) {
  Fixture f;
  f.install(f.first);
  const fs::path routes = f.dir.path() / "data" / "routes";
  // A finished route, a route still a draft (no bake state), a broken one.
  fs::create_directories(routes / "gx01-2025-03-07");
  write_text(routes / "gx01-2025-03-07" / "gx01-2025-03-07.bake.json", "{}");
  write_text(routes / "gx01-2025-03-07" / "track.camera.json", "{}");
  // The ride profile and the still are named but never written, which is no obstacle, as adding a
  // route checks names and not presence. The track is written with the content its checksum is
  // taken from.
  write_text(routes / "gx01-2025-03-07" / "manifest.json",
             fmt::format(R"({{"download_url":"","worlds":[{{"route_id":"local1","name":"Morning","ride":"r.ride.json",
               "distance_m":1,"elevation_gain_m":0,"scenery":"footage","camera_track":"track.camera.json",
               "camera_track_sha256":"{}","still":"s.jpg","video":"v","layers":"l","levels":[]}}]}})",
                         digest::sha256_hex(std::string_view("{}"))));
  fs::create_directories(routes / "draft");
  // This manifest is readable, so the absent draft.bake.json is the reason the folder is passed
  // over.
  write_text(routes / "draft" / "manifest.json", "{\n  \"download_url\": \"\",\n  \"worlds\": []\n}\n");
  fs::create_directories(routes / "broken");
  // Here the bake file is present, so the folder gets as far as parsing, where the lone brace
  // fails and the folder is skipped without an error.
  write_text(routes / "broken" / "broken.bake.json", "{}");
  write_text(routes / "broken" / "manifest.json", "{");

  auto c = load_catalogue_with_local_routes(f.dirs, routes);
  ASSERT_TRUE(c) << c.error().message();
  // The installed r1 and f1 come first, then the one finished local road at index 2.
  ASSERT_EQ(c->manifest.worlds.size(), 3u);
  EXPECT_EQ(c->manifest.worlds[2].route_id, "local1");
  // Its files are found in its own folder.
  EXPECT_EQ(camera_track_text(*c, "local1").value(), std::optional<std::string>("{}"));
  // Without a catalogue there is nothing to add to.
  EXPECT_TRUE(load_catalogue_with_local_routes(std::vector<fs::path>{f.dir.path() / "none"}, routes).error().is<CatalogueError::NotFound>());
}

// A file name in a catalogue or a route folder's own manifest is read in
// that folder: one with a root, a "..", a NUL or bytes that are not UTF-8
// would open another file of the machine. The installed catalogue is refused
// with the road and the name; a local route naming one is left out, and the
// other routes and the folder itself stay.
TEST(WorldCatalogue, FileNamesThatLeaveTheirFolderAreRefused) {
  struct Case {
    std::string member;  // the member of a world road's entry
    std::string name;
    std::string refusal;
  };
  // Each row spoils one member. The tracks row goes down one folder and up two, ending outside
  // although it does not begin with "..". The NUL row passes its length, 6 + 1 + 5 = 12, because a
  // plain literal would end at the NUL and leave the acceptable name r1.qmw.
  const Case cases[] = {
      {"ride", "../outside.ride.json", "the path leaves its folder"},
      {"ride", "/etc/passwd", "the path leaves its folder"},
      {"gpx", "tracks/../../outside.gpx", "the path leaves its folder"},
      {"file", "/etc/passwd", "the path leaves its folder"},
      {"file", std::string("r1.qmw\0.json", 12), "the path holds a NUL byte"},
      {"camera_track", "../f1.camera.json", "the path leaves its folder"},
      {"still", "/home/rider/.ssh/id_ed25519", "the path leaves its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + " " + c.name);
    Fixture f;
    // The spoiled member has to belong to the entry's scenery, so camera_track and still need a
    // filmed road; the others are tried on a world road.
    const bool filmed = c.member == "camera_track" || c.member == "still";
    const std::string world = fmt::format(R"("scenery":"world","file":"r2.qmw","sha256":"{}","bake_version":2)",
                                          std::string(64, '0'));
    const std::string footage = fmt::format(
        R"("scenery":"footage","camera_track":"f2.camera.json","camera_track_sha256":"{}","still":"f2.jpg",)"
        R"("video":"v","layers":"l","levels":[])",
        std::string(64, '0'));
    nlohmann::json entry = nlohmann::json::parse(
        fmt::format(R"({{"route_id":"bad","name":"Bad","ride":"r2.ride.json","gpx":"r2.gpx","distance_m":1,)"
                    R"("elevation_gain_m":0,{}}})",
                    filmed ? footage : world));
    // The name is set on the parsed JSON rather than formatted into the text, so that dump()
    // escapes the NUL and the manifest stays valid JSON.
    entry[c.member] = c.name;
    // None of the files named by this entry are written, so the refusal has to come from the name
    // alone.
    f.install(f.first, {}, "," + entry.dump());
    auto installed = load_catalogue(f.dirs);
    ASSERT_FALSE(installed);
    ASSERT_TRUE(installed.error().is<CatalogueError::ManifestUnreadable>()) << installed.error().message();
    EXPECT_NE(installed.error().message().find("the road bad names the file"), std::string::npos)
        << installed.error().message();
    EXPECT_NE(installed.error().message().find(c.refusal), std::string::npos) << installed.error().message();

    // The same road in a local route folder, beside a good one.
    Fixture clean;
    clean.install(clean.first);
    const fs::path routes = clean.dir.path() / "data" / "routes";
    const fs::path folder = routes / "gx01";
    fs::create_directories(folder);
    write_text(folder / "gx01.bake.json", "{}");
    nlohmann::json good = entry;
    good["route_id"] = "good";
    // The spoiled member gets an acceptable name again, so the two roads differ only in that
    // member and the id.
    good[c.member] = c.member == "file" ? "r2.qmw" : c.member == "ride" ? "r2.ride.json" : c.member == "gpx" ? "r2.gpx"
                     : c.member == "still" ? "f2.jpg" : "f2.camera.json";
    // The library reads the outer list of name and value pairs as an object, and the inner list of
    // two objects as an array. The bad road stands first, so finding the good one shows that the
    // loop carries on past a refusal.
    nlohmann::json manifest{{"download_url", ""}, {"worlds", {entry, good}}};
    const std::string manifest_text = manifest.dump();
    write_text(folder / "manifest.json", manifest_text);
    auto local = load_catalogue_with_local_routes(clean.dirs, routes);
    ASSERT_TRUE(local) << local.error().message();
    EXPECT_EQ(find_entry(*local, "bad"), nullptr);
    ASSERT_NE(find_entry(*local, "good"), nullptr);
    EXPECT_EQ(quillmost::testing::read_text(folder / "manifest.json"), manifest_text);
  }
}

TEST(PacerSchedule, GroupsRideTheirRoadsInTurnsCountedInUtcDays) {
  WorldCatalogue c;
  c.manifest.schedule = {7, "2024-01-01"};
  c.manifest.groups = {{"orzo", {"a", "b", "c"}}};
  // The tm structure counts years from 1900 and months from 0. timegm reads it as UTC, so the
  // results do not depend on the machine's time zone; the hour is noon unless a case tests
  // midnight.
  auto at = [](int y, int m, int d, int hh = 12, int mm = 0, int ss = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
  };
  const std::vector<std::string> orzo{"orzo"}, none;
  struct Case {
    std::chrono::system_clock::time_point when;
    std::string_view road;
  };
  // With turns of 7 days from 1 January, a has days 1 to 7, b 8 to 14, c 15 to 21, and a returns
  // on the 22nd. Before the start, 31 to 25 December are days -1 to -7, which make turn -1 and
  // road c, and the 24th is day -8, turn -2, road b. Division that rounded towards zero would
  // wrongly put 31 December in turn 0.
  const Case cases[] = {
      {at(2024, 1, 1, 0, 0, 0), "a"}, {at(2024, 1, 7, 23, 59, 59), "a"}, {at(2024, 1, 8, 0, 0, 0), "b"},
      {at(2024, 1, 15), "c"},        {at(2024, 1, 22), "a"},            {at(2023, 12, 31), "c"},
      {at(2023, 12, 25), "c"},       {at(2023, 12, 24), "b"},
  };
  for (const Case& k : cases) {
    // Every road is asked at each moment, so the pacer must be on the expected road and on neither
    // of the others.
    for (std::string_view road : {"a", "b", "c"}) {
      EXPECT_EQ(pacers_today(c, road, k.when), road == k.road ? orzo : none) << road;
    }
  }
  for (std::string_view road : {"a", "b", "c"}) EXPECT_EQ(pacers_of_road(c, road), orzo);
  EXPECT_EQ(pacers_of_road(c, "d"), none);

  // Answers follow the built-in table, whatever the manifest's order.
  c.manifest.groups = {{"bucatini", {"a"}}, {"orzo", {"a", "a", "b"}}};
  EXPECT_EQ(pacers_today(c, "a", at(2024, 1, 1)), (std::vector<std::string>{"orzo", "bucatini"}));
  EXPECT_EQ(group_pacers_on_turn(c.manifest.groups, "a", 2), (std::set<std::string>{"bucatini"}));
  // Counting back, turn -2 of three places is index 1, the second a, so both pacers ride it.
  EXPECT_EQ(group_pacers_on_turn(c.manifest.groups, "a", -2), (std::set<std::string>{"bucatini", "orzo"}));
  // With no groups the answer is an empty list, though the schedule is still set.
  c.manifest.groups.clear();
  EXPECT_EQ(pacers_today(c, "a", at(2024, 1, 1)), none);
}

}  // namespace
}  // namespace quillmost::catalogue
