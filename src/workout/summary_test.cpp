#include "workout/summary.hpp"

#include "workout/library.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

const Workout& library_workout(const std::vector<LibraryEntry>& entries, std::string_view id) {
  for (const LibraryEntry& e : entries) {
    if (e.id == id) return e.workout;
  }
  ADD_FAILURE() << id;
  static const Workout none;
  return none;
}

WorkoutBlock timed(std::uint32_t seconds, Target target) {
  WorkoutBlock b;
  b.extent = Seconds{seconds};
  b.target = target;
  return b;
}

TEST(SummarizeWorkout, LibraryExamples) {
  const std::vector<LibraryEntry> entries = builtin_workouts();
  EXPECT_EQ(summarize_workout(library_workout(entries, "builtin:easy-spin")), (WorkoutSummary{1200, 550, 10, false}));
  EXPECT_EQ(summarize_workout(library_workout(entries, "builtin:threshold-2x20")),
            (WorkoutSummary{3600, 924, 85, false}));
  EXPECT_EQ(summarize_ramp_test(library_workout(entries, "builtin:ftp-ramp-test")),
            (WorkoutSummary{1440, 903, 33, true}));
}

TEST(SummarizeWorkout, FreeRideAndMaxEffort) {
  Workout w;
  w.blocks = {timed(300, FreeRide{false})};
  EXPECT_FALSE(summarize_workout(w).partial);
  EXPECT_EQ(summarize_workout(w).intensity_factor_permille, 500);
  w.blocks = {timed(301, FreeRide{false})};
  EXPECT_TRUE(summarize_workout(w).partial);
  w.blocks = {timed(200, FreeRide{true})};
  EXPECT_EQ(summarize_workout(w).intensity_factor_permille, 1000);
  w.blocks = {timed(200, MaxEffort{}), timed(101, FreeRide{true})};
  EXPECT_TRUE(summarize_workout(w).partial);
  w.blocks = {timed(200, MaxEffort{})};
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{200, 1500, 13, false}));
}

TEST(SummarizeWorkout, DistanceBlocksCountNothing) {
  Workout w;
  WorkoutBlock b;
  b.extent = Metres{5000};
  b.target = Power{800, 800};
  w.blocks = {b, b};
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{0, 0, 0, true}));
  EXPECT_EQ(summarize_workout(Workout{}), (WorkoutSummary{0, 0, 0, false}));
}

TEST(SummarizeWorkout, RollingMeanSmoothsShortEfforts) {
  // 30 s at 2000 after 30 s at 0: the rolling mean never reaches 2000.
  Workout w;
  w.blocks = {timed(30, Power{0, 0}), timed(30, Power{2000, 2000})};
  const WorkoutSummary s = summarize_workout(w);
  EXPECT_EQ(s.length, 60u);
  EXPECT_LT(s.intensity_factor_permille, 2000 * 0.85);
  EXPECT_GT(s.intensity_factor_permille, 1000);
}

TEST(SummarizeWorkout, VeryLongSteadyBlocksStayCheapAndSaturate) {
  Workout w;
  w.blocks = {timed(4294967295u, Power{1000, 1000}), timed(4294967295u, FreeRide{false})};
  const WorkoutSummary s = summarize_workout(w);
  EXPECT_EQ(s.length, 4294967295u);
  EXPECT_EQ(s.training_stress, 65535);
  EXPECT_TRUE(s.partial);
  w.blocks = {timed(7200, Power{750, 750})};
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{7200, 750, 113, false}));
}

}  // namespace
}  // namespace quillmost::workout
