#include "workout/summary.hpp"

#include "workout/library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

TEST(SummarizeWorkout, LongRampsAgreeWithTheSecondBySecondSum) {
  // A ramp of just over an hour is summed in closed form once the rolling
  // window lies inside it; the result agrees with the second-by-second sum.
  struct Case {
    std::vector<WorkoutBlock> blocks;
  };
  const Case cases[] = {
      {{timed(600, Power{500, 500}), timed(7201, Power{400, 1100}), timed(300, Power{600, 600})}},
      {{timed(3601, Power{0, 3000})}},
      {{timed(3601, Power{3000, 100}), timed(20, Power{900, 900})}},
  };
  for (const Case& c : cases) {
    Workout w;
    w.blocks = c.blocks;
    std::vector<double> series;
    for (const WorkoutBlock& b : c.blocks) {
      const auto n = std::get<Seconds>(b.extent).value;
      const Power p = std::get<Power>(b.target);
      for (std::uint32_t i = 0; i < n; ++i) {
        series.push_back(p.from_permille + (static_cast<double>(p.to_permille) - p.from_permille) * i / n);
      }
    }
    double sum = 0;
    double fourth = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
      sum += series[i];
      if (i >= 30) sum -= series[i - 30];
      const double r = sum / static_cast<double>(std::min<std::size_t>(i + 1, 30)) / 1000;
      fourth += r * r * r * r;
    }
    const double factor = std::pow(fourth / static_cast<double>(series.size()), 0.25);
    const WorkoutSummary s = summarize_workout(w);
    EXPECT_EQ(s.length, series.size());
    EXPECT_EQ(s.intensity_factor_permille, static_cast<std::uint16_t>(std::round(1000 * factor)));
    EXPECT_EQ(s.training_stress, static_cast<std::uint16_t>(std::round(s.length / 3600.0 * factor * factor * 100)));
  }

  // Absurd ramps stay cheap.
  Workout absurd;
  for (int i = 0; i < 100; ++i) absurd.blocks.push_back(timed(4294967295u, Power{0, 2000}));
  EXPECT_EQ(summarize_workout(absurd).training_stress, 65535);
}

}  // namespace
}  // namespace quillmost::workout
