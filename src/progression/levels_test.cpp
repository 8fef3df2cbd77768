/*
 * Pins the XP table at its edges, the lookup from XP back to a level as its inverse, and the marks
 * of the rarities.
 */
#include "progression/levels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::progression {
namespace {

TEST(Levels, XpAtTheEdgesOfTheTable) {
  EXPECT_EQ(xp_for_level(0), 0U);
  EXPECT_EQ(xp_for_level(1), 0U);
  EXPECT_EQ(xp_for_level(2), 1000U);
  EXPECT_EQ(xp_for_level(5), 10000U);
  EXPECT_EQ(xp_for_level(20), 190000U);
  EXPECT_EQ(xp_for_level(50), 500U * 49 * 50);
  EXPECT_EQ(xp_for_level(51), xp_for_level(50));
  EXPECT_EQ(xp_for_level(255), xp_for_level(50));

  struct Case {
    std::uint64_t xp;
    std::uint8_t level;
  };
  // Level 3 starts at 500 × 2 × 3 = 3000, so 2999 is still level 2. The largest 64-bit total ends
  // at level 50.
  for (const Case& c : {Case{0, 1}, Case{999, 1}, Case{1000, 2}, Case{2999, 2}, Case{3000, 3},
                        Case{xp_for_level(50) - 1, 49}, Case{xp_for_level(50), 50},
                        Case{std::numeric_limits<std::uint64_t>::max(), 50}}) {
    EXPECT_EQ(level_for_xp(c.xp), c.level) << c.xp;
  }
}

TEST(Levels, EveryLevelStartsAtItsXp) {
  for (int l = 1; l <= 50; ++l) {
    const auto level = static_cast<std::uint8_t>(l);
    EXPECT_EQ(level_for_xp(xp_for_level(level)), level);
    // Level 1 starts at 0 XP, where taking one off would wrap to the largest unsigned total and
    // give level 50.
    if (l > 1) {
      EXPECT_EQ(level_for_xp(xp_for_level(level) - 1), l - 1);
    }
  }
}

// The mark is the enum's own number, so reordering Rarity would change what is shown.
TEST(Levels, SetMarksFollowTheRarityOrder) {
  EXPECT_EQ(set_mark_of(Rarity::Stock), std::nullopt);
  EXPECT_EQ(set_mark_of(Rarity::Club), 1);
  EXPECT_EQ(set_mark_of(Rarity::GrandTour), 3);
  EXPECT_EQ(set_mark_of(Rarity::Legend), 4);
}

}  // namespace
}  // namespace quillmost::progression
