/*
 * Checks the manifest reader, the pacer and schedule checks, the date parser and the wording of
 * catalogue errors. Most cases build a small manifest as text with manifest_with, parse it, and
 * look at the values or at the exact message. Faults of form are expected from parse_manifest,
 * while faults of meaning must first parse and then fail in check_pacer_groups, which fixes the
 * border between the two.
 */
#include "catalogue/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::catalogue {
namespace {

constexpr std::string_view world_entry =
    R"({"route_id":"r1","name":"Harbour","ride":"r1.ride.json","distance_m":4000,"elevation_gain_m":55,)"
    R"("scenery":"world","file":"r1.qmw","sha256":"ab","bake_version":3})";

// `extra` lands between the download address and the worlds, so it has to bring its own leading
// comma. The columns expected in ReaderMessages count through this text: changing its length moves
// them.
std::string manifest_with(std::string_view worlds, std::string_view extra = "") {
  return std::string(R"({"download_url":"https://example.invalid/w")") + std::string(extra) + R"(,"worlds":[)" +
         std::string(worlds) + "]}";
}

TEST(Manifest, TheSmallestManifestReadsWithDefaultsAndPassesTheChecks) {
  auto m = parse_manifest(manifest_with(world_entry));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->groups.empty());
  // With no `schedule` key the struct's defaults stand, and the last line of this test shows that
  // they pass the checks too.
  EXPECT_EQ(m->schedule, (Schedule{1, "1970-01-01"}));
  ASSERT_EQ(m->worlds.size(), 1u);
  const Entry& e = m->worlds[0];
  EXPECT_TRUE(e.released);
  EXPECT_EQ(e.ride_sha256, "");
  EXPECT_FALSE(e.gpx);
  ASSERT_NE(e.world(), nullptr);
  EXPECT_EQ(e.world()->bake_version, 3u);
  EXPECT_FALSE(e.world()->reversed);
  EXPECT_TRUE(check_pacer_groups(*m));
}

TEST(Manifest, AWorldRoadMayRideItsWorldBackwards) {
  const std::string back =
      R"({"route_id":"b","name":"n","ride":"r","distance_m":1,"elevation_gain_m":2,"scenery":"world",)"
      R"("file":"f","sha256":"s","bake_version":1,"reversed":true})";
  auto m = parse_manifest(manifest_with(back));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->worlds[0].world()->reversed);
  const std::string wrong =
      R"({"route_id":"b","name":"n","ride":"r","distance_m":1,"elevation_gain_m":2,"scenery":"world",)"
      R"("file":"f","sha256":"s","bake_version":1,"reversed":"yes"})";
  // A default covers only a missing key. A key that is there with the wrong type makes the whole
  // manifest unreadable.
  EXPECT_FALSE(parse_manifest(manifest_with(wrong)));
}

TEST(Manifest, EntriesReadTheirSceneryFromTheSameObject) {
  // A world that also carries footage keys stays a world; a null gpx is no gpx.
  const std::string both =
      R"({"route_id":"r","name":"n","ride":"r","distance_m":1,"elevation_gain_m":2,"gpx":null,"scenery":"world",)"
      R"("file":"f","sha256":"s","bake_version":1,"still":"x.jpg","camera_track":"c"})";
  // The distance is 1.5 here and a plain 1 above: both forms of number must read into the double.
  // `credits` is left out to show that it becomes an empty list.
  const std::string footage =
      R"({"route_id":"f","name":"n","ride":"r","distance_m":1.5,"elevation_gain_m":2,"scenery":"footage",)"
      R"("camera_track":"c.json","camera_track_sha256":"00","still":"s.jpg","video":"v","layers":"l","levels":[1,2]})";
  auto m = parse_manifest(manifest_with(both + "," + footage));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_NE(m->worlds[0].world(), nullptr);
  EXPECT_FALSE(m->worlds[0].gpx);
  ASSERT_NE(m->worlds[1].footage(), nullptr);
  EXPECT_TRUE(m->worlds[1].footage()->credits.empty());
  EXPECT_EQ(m->worlds[1].footage()->levels, (std::vector<std::uint32_t>{1, 2}));
}

TEST(Manifest, ReaderMessages) {
  const std::string entry(world_entry);
  // Cuts the closing brace off the valid entry, appends one more key and closes it again, so the
  // added key is the entry's only fault.
  auto with_entry_key = [&](std::string_view kv) { return manifest_with(entry.substr(0, entry.size() - 1) + "," + std::string(kv) + "}"); };
  struct Case {
    std::string text;
    std::string message;
  };
  // The column is that of the last character read when the fault shows: a missing field is
  // reported at the brace that closes its object, a wrong value at its own last character. In the
  // schedule cases the value starts at column 73, so `2.0` is reported at 75 and `-1` at 74. The
  // second `scenery` is reported at 224, the closing quote of the repeated key, before its unknown
  // value is looked at.
  const Case cases[] = {
      {R"({"worlds":[]})", "missing field `download_url` at line 1 column 13"},
      {R"({"download_url":"u"})", "missing field `worlds` at line 1 column 20"},
      {manifest_with("", R"(,"schedule":{"days_per_turn":1})"), "missing field `from` at line 1 column 74"},
      {manifest_with(R"({"route_id":"r","name":"n","ride":"r","distance_m":1,"elevation_gain_m":2})"),
       "missing field `scenery` at line 1 column 128"},
      {with_entry_key(R"("scenery":"video")"), "duplicate field `scenery` at line 1 column 224"},
      {manifest_with(R"({"route_id":"r","name":"n","ride":"r","distance_m":1,"elevation_gain_m":2,"scenery":"video"})"),
       "unknown variant `video`, expected `world` or `footage` at line 1 column 145"},
      {manifest_with("", R"(,"schedule":{"days_per_turn":2.0,"from":"2024-01-01"})"),
       "invalid type: floating point `2.0`, expected u32 at line 1 column 75"},
      {manifest_with("", R"(,"schedule":{"days_per_turn":-1,"from":"2024-01-01"})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 74"},
      {manifest_with(R"("r1")"), "invalid type: string \"r1\", expected struct Entry at line 1 column 58"},
      {manifest_with("", R"(,"groups":[{"pacer":"orzo"}])"), "missing field `roads` at line 1 column 70"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"download_url":"u","worlds":[],})", "trailing comma at line 1 column 33"},
      {R"({"download_url":"u","worlds":[]} x)", "trailing characters at line 1 column 34"},
      {R"({"download_url":"u","worlds":[])", "EOF while parsing an object at line 1 column 31"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message(), c.message) << c.text;
  }
}

TEST(Manifest, PacerGroupChecksRunInTheirOrder) {
  struct Case {
    std::string extra;
    std::string message;
  };
  // The first case has two faults, penne given twice and an unknown spaghetti, and the repeated
  // pacer must win. "Orzo" shows that ids are compared with their case. The last case has no
  // groups, yet its schedule is still checked.
  const Case cases[] = {
      {R"(,"groups":[{"pacer":"penne","roads":["a"]},{"pacer":"spaghetti","roads":["a"]},{"pacer":"penne","roads":["b"]}])",
       "the manifest assigns pacer \"penne\" to more than one road"},
      {R"(,"groups":[{"pacer":"spaghetti","roads":["a"]}])", "the manifest assigns an unknown pacer id: \"spaghetti\""},
      {R"(,"groups":[{"pacer":"Orzo","roads":["a"]}])", "the manifest assigns an unknown pacer id: \"Orzo\""},
      {R"(,"groups":[{"pacer":"orzo","roads":[]}])", "the manifest gives pacer \"orzo\" no roads"},
      {R"(,"schedule":{"days_per_turn":0,"from":"2024-01-01"})",
       "the manifest's pacer schedule is not usable: a turn of 0 days never ends"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(manifest_with("", c.extra));
    ASSERT_TRUE(m) << m.error().message();
    auto checked = check_pacer_groups(*m);
    ASSERT_FALSE(checked) << c.extra;
    EXPECT_EQ(checked.error().message(), c.message);
  }
  // Each date fails for a different reason: the month reads as "2-", February 2024 has 29 days,
  // and the leading space breaks the year. Only the shared start of the message is compared, so
  // the reasons can be reworded.
  for (const std::string from : {"2024-2-01", "2024-02-30", " 2024-02-01"}) {
    auto m = parse_manifest(manifest_with("", R"(,"schedule":{"days_per_turn":7,"from":")" + from + "\"}"));
    ASSERT_TRUE(m) << m.error().message();
    auto checked = check_pacer_groups(*m);
    ASSERT_FALSE(checked) << from;
    EXPECT_TRUE(checked.error().is<CatalogueError::ScheduleUnusable>());
    EXPECT_TRUE(checked.error().message().starts_with("the manifest's pacer schedule is not usable: \"" + from +
                                                      "\" is not a YYYY-MM-DD date: "))
        << checked.error().message();
  }
}

TEST(Manifest, ScheduleDates) {
  // The day before 1970-01-01 has to be -1, not an error. 2024-02-29 counts as the last day of
  // year 2023 from March: era 5 and doe 8765 give 730485 + 8765 - 719468 = 19782.
  const std::pair<std::string_view, std::int64_t> good[] = {
      {"1970-01-01", 0}, {"1970-01-02", 1}, {"1969-12-31", -1}, {"2000-03-01", 11017}, {"2024-02-29", 19782}};
  for (const auto& [text, day] : good) EXPECT_EQ(parse_schedule_date(text), day) << text;
  // "2024-01-01 " is refused for its length alone, as its first ten characters are a valid date.
  for (std::string_view bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024-01-01 ", "24-01-01",
                               "2024/01/01", ""}) {
    EXPECT_FALSE(parse_schedule_date(bad)) << bad;
  }
}

TEST(CatalogueError, Texts) {
  // The error structs are filled by position, so swapping two members of the same type would still
  // compile and show up only here, for instance as expected and found checksums changing places.
  // An empty list of folders leaves the sentence ending after "looked in ".
  const std::pair<CatalogueError, std::string_view> cases[] = {
      {CatalogueError::NotFound{{"/a/worlds", "/a/../Resources/worlds"}},
       "no world catalogue found; looked in /a/worlds, /a/../Resources/worlds"},
      {CatalogueError::NotFound{{}}, "no world catalogue found; looked in "},
      {CatalogueError::ManifestUnreadable{"/w/manifest.json", "why"}, "the catalogue manifest at /w/manifest.json could not be read: why"},
      {CatalogueError::FileMissing{"r1", "worlds/r1.qmw"}, "the catalogue names a world for r1, but worlds/r1.qmw is not there"},
      {CatalogueError::ChecksumMismatch{"r1.qmw", "aa", "bb"},
       "r1.qmw does not match the checksum the catalogue records for it (expected aa, found bb); the download is "
       "damaged or the package is stale"},
      {CatalogueError::WorldUnusable{"r1", "why"}, "the world for r1 is not usable: why"},
      {CatalogueError::BakedByOldVersion{"r1", 0, 1}, "the world for r1 was baked by version 0; this build reads 1 and later"},
      {CatalogueError::RideProfileUnusable{"r1", "why"}, "the ride profile for r1 is not usable: why"},
      {CatalogueError::CameraTrackUnusable{"r1", "why"}, "the camera track for r1 is not usable: why"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace quillmost::catalogue
