/*
 * Checks the level bar in two layers: the pure steps from a progress answer to numbers and JSON,
 * and the whole command against a directory process started for the test. The pure tests build
 * their answers with progress(), whose result converts to the std::expected that level_bar_numbers
 * takes. The process tests choose the directory's answer or fault through its arguments. Dumped
 * JSON is compared as text, so the order of the members counts too.
 */
#include "progression/level_bar.hpp"

#include <gtest/gtest.h>

#include "online/testing/directory.hpp"

namespace quillmost::progression {
namespace {

using online::Rarity;

// Leaves xp_to_next unset, which the written bar shows as null until a test fills it in.
online::Progress progress(std::uint8_t level, std::uint64_t xp, std::vector<Rarity> sets = {}) {
  online::Progress p;
  p.rider_level = level;
  p.xp = xp;
  p.cols = 120;
  p.sets = std::move(sets);
  return p;
}

TEST(LevelBar, FractionAtTheEdges) {
  struct Case {
    std::uint8_t level;
    std::uint64_t xp;
    double fraction;
  };
  // Level 3 runs from 3000 to 6000 XP, so 4500 is 1500 of 3000, or 0.5. Totals outside the level
  // are held at 0 and 1. Levels 0 and 1 both start at 0 XP, which leaves level 0 no distance to
  // cover and a full bar; level 50 has no next level and is full at any total.
  for (const Case& c : {Case{3, 4500, 0.5}, Case{3, 2000, 0.0}, Case{3, 7000, 1.0}, Case{0, 0, 1.0},
                        Case{50, 0, 1.0}, Case{50, 1225000, 1.0}, Case{1, 250, 0.25}}) {
    EXPECT_DOUBLE_EQ(level_fraction(c.level, c.xp), c.fraction) << int(c.level) << " at " << c.xp;
  }
}

TEST(LevelBar, SetMarkIsTheHighestSet) {
  EXPECT_EQ(level_bar_numbers(progress(3, 0))->set_mark, std::nullopt);
  // Legend stands in the middle of the list, so taking the first or last set would fail here.
  EXPECT_EQ(level_bar_numbers(progress(3, 0, {Rarity::Club, Rarity::Legend, Rarity::Pro}))->set_mark, Rarity::Legend);
  EXPECT_EQ(level_bar_numbers(progress(3, 0, {Rarity::Stock}))->set_mark, Rarity::Stock);
}

TEST(LevelBar, WritesItsStates) {
  auto shown = progress(3, 4500, {Rarity::GrandTour});
  EXPECT_EQ(level_bar_json(level_bar_numbers(shown)).dump(),
            R"({"state":"shown","rider_level":3,"xp_to_next":null,"cols":120,"fraction":0.5,"set_mark":"grand_tour"})");
  shown.xp_to_next = 1500;
  EXPECT_EQ(level_bar_json(level_bar_numbers(shown))["xp_to_next"], 1500);
  EXPECT_EQ(level_bar_json(std::nullopt).dump(), R"({"state":"hidden"})");
}

TEST(LevelBar, AgainstTheDirectoryStandIn) {
  // The unknown member "extra" must not make the answer unreadable.
  online::testing::DirectoryProcess directory(
      {"--progress", R"({"xp": 4500, "rider_level": 3, "xp_to_next": 1500, "cols": 40, "owned": [],
                        "sets": ["club"], "extra": true})"});
  online::testing::FakeIdentity identity(directory.http_client());
  EXPECT_EQ(json::to_ordered_json(progress_status(identity, directory.base_url())).dump(),
            R"({"state":"shown","rider_level":3,"xp_to_next":1500,"cols":40,"fraction":0.5,"set_mark":"club"})");
}

TEST(LevelBar, EveryFailureHidesTheBar) {
  for (const char* fault : {"not-signed-in", "unavailable", "not-json", "html-500"}) {
    online::testing::DirectoryProcess directory({"--fault", fault});
    online::testing::FakeIdentity identity(directory.http_client());
    EXPECT_EQ(json::to_ordered_json(progress_status(identity, directory.base_url())).dump(), R"({"state":"hidden"})") << fault;
    // Only a rejected sign-in may cost the identity its token, and just once; the other faults
    // leave it alone.
    EXPECT_EQ(identity.forgotten(), std::string_view(fault) == "not-signed-in" ? 1 : 0) << fault;
  }
  online::testing::DirectoryProcess directory({"--progress", R"({"xp": 1})"});  // unreadable: no level
  online::testing::FakeIdentity identity(directory.http_client());
  EXPECT_EQ(json::to_ordered_json(progress_status(identity, directory.base_url())).dump(), R"({"state":"hidden"})");
}

}  // namespace
}  // namespace quillmost::progression
