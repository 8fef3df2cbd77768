/*
 * Fixes the sentences and details of a failed start and what a route id resolves to. Details are
 * mostly compared as whole texts with the version at the end, and sentences by their number, so a
 * reordered table or a changed suffix shows up here. The tests of resolve_route need real files: a
 * temporary folder for the test route and the catalogue in QUILLMOST_WORLDS_DIR for a shipped
 * road. Because the test route is written once per process, the first call that asks for it
 * decides its folder.
 */
#include "ride/start_errors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::ride {
namespace {

using quillmost::testing::read_text;
using quillmost::testing::TempDir;

namespace fs = std::filesystem;

TEST(RideStartErrors, TheFirstMatchingFragmentChoosesTheSentence) {
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"ride client error: the join ticket has expired", 7},
      {"this instance is full; this server is busy", 3},  // row 12 before row 14
      {"Can't reach Zembrane right now (timeout).", 1},
      {"can't reach zembrane right now", 11},  // case matters
      {"cannot start a ride: trainer \"x\" is not the chosen trainer — choose it", 10},
      {"Trainer not found — is it awake?", 10},
      {"unknown route id \"nope\" — select a route from list_routes", 9},
      {"This road isn't open for live riding right now.", 8},
      {"ride client error: this build cannot talk to the server: v2 only", 0},
      {"something nobody expected", 11},
  };
  // The version is spelled out instead of taken from detail_suffix, so a new version has to be
  // entered here as well.
  for (const auto& [text, sentence] : cases) {
    const RideError e = ride_start_failed(text);
    EXPECT_EQ(e.sentence, ride_sentence(sentence)) << text;
    EXPECT_EQ(e.detail, text + " (Zembrane 0.17.1)") << text;
  }
}

TEST(RideStartErrors, DirectoryRefusalsKeepTheirOwnMessage) {
  // build_too_old is the reason with a sentence of its own; "full" below stands for the ordinary
  // case, where the directory's text is shown.
  const RideError old = ride_error_from_directory(online::DirectoryError::refused("build_too_old", "Update!", ""));
  EXPECT_EQ(old.sentence, ride_sentence(0));
  EXPECT_EQ(old.detail, "Update! (Zembrane 0.17.1)");
  const RideError full = ride_error_from_directory(online::DirectoryError::refused("full", "Come back later.", ""));
  EXPECT_EQ(full.sentence, "Come back later.");
  EXPECT_EQ(full.detail, "full: Come back later. (Zembrane 0.17.1)");
  EXPECT_EQ(ride_error_from_directory(online::DirectoryError::sign_in()).sentence, ride_sentence(6));
  // The word passed in ends up in brackets inside the error's message, which then becomes the
  // detail.
  const RideError away = ride_error_from_directory(online::DirectoryError::unreachable("timeout"));
  EXPECT_EQ(away.sentence, ride_sentence(1));
  EXPECT_EQ(away.detail, "Can't reach Zembrane right now (timeout). (Zembrane 0.17.1)");
  const RideError hidden = directory_ride_error(online::DirectoryError::refused("gone", "abc1 is gone", ""), "abc1");
  EXPECT_EQ(hidden.detail, "gone: … is gone (Zembrane 0.17.1)");
}

TEST(RideStartErrors, FilmedRoutesHideTheirIdAndSayWhatHappened) {
  // Covers both forms in one text: the prefixed id becomes "your route" and the bare one "…".
  EXPECT_EQ(hide_route_id("no road named filmed/r1, r1 again", "r1"), "no road named your route, … again");
  EXPECT_EQ(hide_route_id("left alone", ""), "left alone");
  // The fragment table alone would give sentence 8 for this failure; the filmed variant replaces
  // it and keeps the detail.
  const RideError missing = filmed_route_start_error("no road named filmed/r1", "r1");
  EXPECT_EQ(missing.sentence, filmed_not_yours_sentence);
  EXPECT_EQ(missing.detail, "no road named your route (Zembrane 0.17.1)");
  EXPECT_EQ(filmed_route_start_error("r1 could not be loaded on this server", "r1").sentence,
            filmed_not_loaded_sentence);
  // A failure with no special meaning for filmed routes keeps the table's sentence.
  EXPECT_EQ(filmed_route_start_error("this instance is full", "r1").sentence, ride_sentence(3));
}

TEST(RideStartErrors, AFailedLookUpOfTheRidersServerRouteByItsCode) {
  struct Case {
    const char* code;
    RideError expected;
  };
  // Shared by three rows: a code the function does not know, and even an empty one, must give the
  // same error as a directory that can't be reached.
  const RideError unreachable = ride_error_from_directory(
      online::DirectoryError::unreachable("the directory could not say which route this is"));
  const Case cases[] = {
      {"sign_in", ride_error_from_directory(online::DirectoryError::sign_in())},
      {"malformed",
       {std::string(filmed_not_yours_sentence), "the directory knows no such route of this rider's (Zembrane 0.17.1)"}},
      {"unknown_route",
       {std::string(filmed_not_yours_sentence), "the directory knows no such route of this rider's (Zembrane 0.17.1)"}},
      {"unreachable", unreachable},
      {"quota", unreachable},
      {"", unreachable},
  };
  for (const auto& c : cases) EXPECT_EQ(filmed_route_ride_error(c.code, "r1"), c.expected) << c.code;
  EXPECT_EQ(unreachable.sentence, ride_sentence(1));
}

TEST(RideStartErrors, TheTestRouteIsItsExactTextWrittenOncePrivately) {
  const std::string gpx = test_route_gpx();
  // 61 point lines of 72 bytes make 4392, and the fixed lines around them add 165.
  EXPECT_EQ(gpx.size(), 4557U);
  // The second point: 5 m along the meridian and one step of 0.3 m up.
  EXPECT_NE(gpx.find("      <trkpt lat=\"0.00004497\" lon=\"0.00000000\"><ele>0.300</ele></trkpt>\n"),
            std::string::npos);
  // The middle point: 30 steps, so 150 m along and 9 m up.
  EXPECT_NE(gpx.find("<trkpt lat=\"0.00134898\" lon=\"0.00000000\"><ele>9.000</ele></trkpt>"), std::string::npos);
  EXPECT_TRUE(gpx.ends_with("<ele>0.000</ele></trkpt>\n    </trkseg>\n  </trk>\n</gpx>\n"));

  TempDir tmp;
  // No catalogue folders are given, since the test route is answered before they are looked at.
  auto first = resolve_route({}, "scripted-loop", tmp.path());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->name, "Scripted Loop");
  EXPECT_EQ(read_text(first->path), gpx);
  auto second = resolve_route({}, "scripted-loop", tmp.path());
  ASSERT_TRUE(second);
  // The same path shows that the second call reused the stored file, as a new one would lie in a
  // folder with another name.
  EXPECT_EQ(second->path, first->path);
  struct stat folder {};
  ASSERT_EQ(::stat(first->path.parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(folder.st_mode & 0777U, 0700U);  // a folder only we can enter
}

TEST(RideStartErrors, RoadsComeFromTheCatalogueOrAreUnknown) {
  TempDir tmp;
  // The folder does not exist, so there is no catalogue; the answer must still be the unknown
  // route text and not a loading error.
  const std::vector<fs::path> none{tmp.path() / "nowhere"};
  auto unknown = resolve_route(none, "lakeside", tmp.path());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown route id \"lakeside\" — select a route from list_routes");

  const std::vector<fs::path> shipped{QUILLMOST_WORLDS_DIR};
  auto demo = resolve_route(shipped, "demo-loop", tmp.path());
  ASSERT_TRUE(demo) << demo.error().message();
  EXPECT_EQ(demo->path.filename(), "demo-loop.ride.json");
  EXPECT_FALSE(demo->name.empty());
  // Here the catalogue loads but has no such entry, the other way to reach the same message.
  auto nope = resolve_route(shipped, "no-such-road", tmp.path());
  ASSERT_FALSE(nope);
  EXPECT_TRUE(nope.error().message().starts_with("unknown route id")) << nope.error().message();
}

TEST(RideStartErrors, AFilmedRoadRidesTheFirstOfferedServer) {
  online::Granted granted;
  EXPECT_EQ(granted_filmed_road(granted, "r1", "Mine").error().message(), "the directory offered no instance host to ride on");
  // Two offers show that the first is taken. Of its values only h1 and 1 survive; "a" and "A" give
  // way to the rider's route id and name.
  granted.roads = {{"a", "A", "h1", 1}, {"b", "B", "h2", 2}};
  const auto road = granted_filmed_road(granted, "r1", "Mine");
  ASSERT_TRUE(road);
  EXPECT_EQ(*road, (online::Road{"filmed/r1", "Mine", "h1", 1}));
}

}  // namespace
}  // namespace quillmost::ride
