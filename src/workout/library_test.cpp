/*
 * Pins down the built-in library: its size, order, flags and ids, the length of each workout, and
 * the block layout of two of them. The library is built anew in each of these tests, so they share
 * no state. A last test covers the entry made for an imported file.
 */
#include "workout/library.hpp"

#include "workout/ramp/ramp.hpp"
#include "workout/zwo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quillmost::workout {
namespace {

// Every block must be measured in seconds; std::get throws for any other extent, which fails the
// test.
std::uint64_t seconds_of(const Workout& w) {
  std::uint64_t total = 0;
  for (const WorkoutBlock& b : w.blocks) total += std::get<Seconds>(b.extent).value;
  return total;
}

TEST(BuiltinWorkouts, FortyEntriesOneRampTestFourFeatured) {
  // The count is asserted first because front() and back() below need a list that is not empty.
  const std::vector<LibraryEntry> entries = builtin_workouts();
  ASSERT_EQ(entries.size(), 40u);
  std::set<std::string> ids;
  std::vector<std::string> featured;
  std::vector<std::string> ramp;
  for (const LibraryEntry& e : entries) {
    // insert reports false for an id already in the set, so a duplicate fails here and is named.
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    EXPECT_TRUE(e.id.starts_with("builtin:"));
    if (e.featured) featured.push_back(e.id);
    if (e.ramp_test) ramp.push_back(e.id);
  }
  // Comparing whole vectors checks the order as well as the members, so moving a featured row in
  // the table past another breaks this.
  EXPECT_EQ(featured, (std::vector<std::string>{"builtin:endurance-foundation", "builtin:sweet-spot-intervals",
                                                "builtin:vo2max-30-30", "builtin:sprint-openers"}));
  EXPECT_EQ(ramp, std::vector<std::string>{"builtin:ftp-ramp-test"});
  EXPECT_EQ(entries.front().id, "builtin:easy-spin");
  EXPECT_EQ(entries.back().id, "builtin:sprint-power-repeats");
}

TEST(BuiltinWorkouts, EveryTextReadsWithoutWarningsToItsLength) {
  // Expected total lengths in seconds, by key without the "builtin:" prefix. A workout added to
  // the library needs a line here.
  const std::map<std::string, std::uint64_t> lengths = {
      {"easy-spin", 1200},           {"endurance-foundation", 3600},   {"tempo-tune-up", 2400},
      {"sweet-spot-intervals", 3300}, {"threshold-2x15", 2700},         {"vo2max-30-30", 1620},
      {"anaerobic-attacks", 1560},   {"sprint-openers", 1680},         {"century-endurance", 4500},
      {"recovery-spin-short", 900},  {"ftp-ramp-test", 3000},          {"endurance-social", 3300},
      {"endurance-two-hours", 8100}, {"endurance-long", 11700},        {"endurance-epic", 17400},
      {"tempo-taster", 2100},        {"tempo-2x20", 3600},             {"tempo-3x30", 6900},
      {"tempo-3x35", 8100},          {"sweet-spot-starter", 2160},     {"sweet-spot-2x20", 3600},
      {"sweet-spot-2x30", 4800},     {"sweet-spot-2x45", 6900},        {"threshold-introduction", 1920},
      {"threshold-3x8", 2940},       {"threshold-2x20", 3600},         {"threshold-over-unders", 4080},
      {"threshold-2x30", 5100},      {"vo2max-starter", 1380},         {"vo2max-6x30-30", 1260},
      {"vo2max-8x1", 1860},          {"vo2max-4x4", 2820},             {"anaerobic-introduction", 1440},
      {"anaerobic-8x30", 2340},      {"anaerobic-5x1", 2100},          {"anaerobic-6x90", 3060},
      {"sprint-starts", 1620},       {"sprint-6x10", 1980},            {"sprint-8x15", 2340},
      {"sprint-power-repeats", 3060},
  };
  for (const LibraryEntry& e : builtin_workouts()) {
    // Reading the entry's own text again and comparing the results shows that the stored text and
    // the stored workout belong together.
    auto read = import_zwo(e.text);
    ASSERT_TRUE(read.has_value()) << e.id;
    EXPECT_TRUE(read->warnings.empty()) << e.id;
    EXPECT_EQ(read->workout, e.workout) << e.id;
    EXPECT_EQ(e.workout.author, "Zembrane") << e.id;
    EXPECT_FALSE(e.workout.ftp_override_w) << e.id;
    EXPECT_TRUE(e.workout.category.has_value()) << e.id;
    // "builtin:" has 8 characters, so substr(8) leaves the key. at() throws for a key without a
    // listed length, so a forgotten one cannot pass unnoticed.
    EXPECT_EQ(seconds_of(e.workout), lengths.at(e.id.substr(8))) << e.id;
  }
}

TEST(BuiltinWorkouts, RampTestShape) {
  for (const LibraryEntry& e : builtin_workouts()) {
    if (!e.ramp_test) continue;
    const Workout& w = e.workout;
    // One opening block, 40 steps and one closing block. The steps take 40 * 60 = 2400 of the 3000
    // seconds listed above, which leaves 600 for the two outer blocks.
    ASSERT_EQ(w.blocks.size(), 42u);
    EXPECT_EQ(w.category, WorkoutCategory::Test);
    EXPECT_EQ(w.blocks.front().target, Target(Power{400, 500}));
    EXPECT_EQ(w.blocks.back().target, Target(Power{500, 350}));
    EXPECT_FALSE(w.blocks.front().cadence_cue);
    for (std::size_t k = 1; k <= 40; ++k) {
      // Step 1 is 560 permille and each later one adds 60, so step 40 reaches 560 + 60 * 39 =
      // 2900, the value checked after the loop. The cast is needed because the sum has the type of
      // k.
      const auto permille = static_cast<std::uint16_t>(560 + 60 * (k - 1));
      EXPECT_EQ(w.blocks[k].target, Target(Power{permille, permille}));
      EXPECT_EQ(w.blocks[k].extent, Extent(Seconds{60}));
    }
    EXPECT_EQ(std::get<Power>(w.blocks[40].target).from_permille, 2900);
    EXPECT_TRUE(check_ramp_test(w).has_value());
  }
}

TEST(BuiltinWorkouts, IntervalSetOfVo2max3030) {
  for (const LibraryEntry& e : builtin_workouts()) {
    // The featured list in the first test guarantees that an entry with this id exists.
    if (e.id != "builtin:vo2max-30-30") continue;
    const Workout& w = e.workout;
    // Twelve pairs of on and off blocks make 24, with one block before and one after them.
    ASSERT_EQ(w.blocks.size(), 26u);
    EXPECT_EQ(w.category, WorkoutCategory::Vo2Max);
    EXPECT_EQ(w.blocks[1].set_position, (SetPosition{1, 12, SetPart::On}));
    EXPECT_EQ(w.blocks[2].set_position, (SetPosition{1, 12, SetPart::Off}));
    EXPECT_EQ(w.blocks[24].set_position, (SetPosition{12, 12, SetPart::Off}));
    // Odd blocks are the on parts and even ones the off parts, so block 24 is the off part of the
    // twelfth pair.
    for (std::size_t k = 1; k <= 24; ++k) {
      EXPECT_EQ(w.blocks[k].cadence_cue, k % 2 == 1 ? (CadenceCue{95, 95}) : (CadenceCue{85, 85})) << k;
    }
  }
}

TEST(ImportedWorkoutEntry, NamedByItsText) {
  const std::string text = "<workout_file><name>Mine</name><workout><SteadyState Duration=\"60\" Power=\"0.5\"/>"
                           "</workout></workout_file>";
  auto read = import_zwo(text);
  ASSERT_TRUE(read.has_value());
  const LibraryEntry entry = imported_workout_entry(text, read->workout);
  // The id is compared with the function's own result and not with a literal, so this test does
  // not fix the form of the id.
  EXPECT_EQ(entry.id, imported_id_of_text(text));
  EXPECT_EQ(entry.workout.name, "Mine");
  EXPECT_EQ(entry.text, text);
  EXPECT_FALSE(entry.featured);
  EXPECT_FALSE(entry.ramp_test);
}

}  // namespace
}  // namespace quillmost::workout
