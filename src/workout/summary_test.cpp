/*
 * Tests the workout summary against fixed figures and against per_second_summary, a plain
 * second-by-second calculation kept here as the reference. The two are compared for equality
 * without tolerance, so the reference adds, subtracts and multiplies in the same order as the code
 * under test. Further tests cover partial results, distance blocks, clamped figures and durations
 * too long to walk through.
 */
#include "workout/summary.hpp"

#include "workout/library.hpp"
#include "workout/testing/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace quillmost::workout {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// WorkoutSummary, outside the unnamed one. Failed comparisons then show the figures.
void PrintTo(const WorkoutSummary& s, std::ostream* os) {
  *os << "{length " << s.length << ", intensity " << s.intensity_factor_permille << ", stress " << s.training_stress
      << (s.partial ? ", partial}" : "}");
}

namespace {

// Returns a reference into entries, which must outlive its use. An unknown id records a failure
// and yields an empty workout; that one is static so the reference stays valid after the return.
const Workout& library_workout(const std::vector<LibraryEntry>& entries, std::string_view id) {
  for (const LibraryEntry& e : entries) {
    if (e.id == id) return e.workout;
  }
  ADD_FAILURE() << id;
  static const Workout none;
  return none;
}

using testing::timed;

TEST(SummarizeWorkout, LibraryExamples) {
  const std::vector<LibraryEntry> entries = builtin_workouts();
  // Stress is hours times the intensity factor squared times 100: 1200 / 3600 * 0.55 * 0.55 * 100
  // = 10.08, rounded to 10.
  EXPECT_EQ(summarize_workout(library_workout(entries, "builtin:easy-spin")), (WorkoutSummary{1200, 550, 10, false}));
  EXPECT_EQ(summarize_workout(library_workout(entries, "builtin:threshold-2x20")),
            (WorkoutSummary{3600, 924, 85, false}));
  // summarize_ramp_test sets partial whatever the blocks hold.
  EXPECT_EQ(summarize_ramp_test(library_workout(entries, "builtin:ftp-ramp-test")),
            (WorkoutSummary{1440, 903, 33, true}));
}

TEST(SummarizeWorkout, FreeRideAndMaxEffort) {
  Workout w;
  // The limit is more than 300 unmeasured seconds, so 300 is still complete and 301 is not.
  w.blocks = {timed(300, FreeRide{false})};
  EXPECT_FALSE(summarize_workout(w).partial);
  EXPECT_EQ(summarize_workout(w).intensity_factor_permille, 500);
  w.blocks = {timed(301, FreeRide{false})};
  EXPECT_TRUE(summarize_workout(w).partial);
  w.blocks = {timed(200, FreeRide{true})};
  EXPECT_EQ(summarize_workout(w).intensity_factor_permille, 1000);
  // Maximum effort and free ride share one count: 200 + 101 = 301 seconds passes the limit, though
  // neither block does so alone.
  w.blocks = {timed(200, MaxEffort{}), timed(101, FreeRide{true})};
  EXPECT_TRUE(summarize_workout(w).partial);
  w.blocks = {timed(200, MaxEffort{})};
  // Maximum effort counts as 1500 permille: 200 / 3600 * 1.5 * 1.5 * 100 is about 12.5, which
  // rounds to 13.
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{200, 1500, 13, false}));
}

TEST(SummarizeWorkout, DistanceBlocksCountNothing) {
  Workout w;
  WorkoutBlock b;
  b.extent = Metres{5000};
  b.target = Power{800, 800};
  w.blocks = {b, b};
  // Distance blocks add no seconds and only set partial. With no seconds at all the summary
  // returns before dividing by their number, as it does for the empty workout below.
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{0, 0, 0, true}));
  EXPECT_EQ(summarize_workout(Workout{}), (WorkoutSummary{0, 0, 0, false}));
}

TEST(SummarizeWorkout, RollingMeanSmoothsShortEfforts) {
  // 30 s at 2000 after 30 s at 0: the rolling mean never reaches 2000.
  Workout w;
  w.blocks = {timed(30, Power{0, 0}), timed(30, Power{2000, 2000})};
  const WorkoutSummary s = summarize_workout(w);
  EXPECT_EQ(s.length, 60u);
  // In the second block the rolling mean rises by 2000 / 30, about 67, each second, which puts the
  // intensity near 1148.
  EXPECT_LT(s.intensity_factor_permille, 2000 * 0.85);
  EXPECT_GT(s.intensity_factor_permille, 1000);
}

TEST(SummarizeWorkout, VeryLongSteadyBlocksStayCheapAndSaturate) {
  Workout w;
  w.blocks = {timed(4294967295u, Power{1000, 1000}), timed(4294967295u, FreeRide{false})};
  const WorkoutSummary s = summarize_workout(w);
  // The two lengths add up to nearly twice the 32-bit maximum; the sum is held in 64 bits and
  // capped at the end. Training stress is capped at 65535 in the same way.
  EXPECT_EQ(s.length, 4294967295u);
  EXPECT_EQ(s.training_stress, 65535);
  EXPECT_TRUE(s.partial);
  w.blocks = {timed(7200, Power{750, 750})};
  // 2 h * 0.75 * 0.75 * 100 = 112.5, rounded up to 113.
  EXPECT_EQ(summarize_workout(w), (WorkoutSummary{7200, 750, 113, false}));
}

// The summary as defined, second by second: the per-second series, its
// 30-second rolling sum (the new value in, then the leaving one out), the
// mean of (rolling mean / 1000)^4 summed in order.
WorkoutSummary per_second_summary(const std::vector<WorkoutBlock>& blocks) {
  // Grows to 30 values and is then overwritten in a ring from oldest. Dividing by its size means
  // the first 29 seconds average only what has been pushed so far.
  std::vector<double> window;
  std::size_t oldest = 0;
  double sum = 0;
  double fourth = 0;
  std::uint64_t seconds = 0;
  std::uint64_t unmeasured = 0;
  auto push = [&](double value) {
    // Adding before subtracting matters, since floating-point rounding depends on the order and
    // the tests expect equal results.
    sum += value;
    if (window.size() < 30) {
      window.push_back(value);
    } else {
      sum -= window[oldest];
      window[oldest] = value;
      oldest = (oldest + 1) % 30;
    }
    const double r = sum / static_cast<double>(window.size()) / 1000;
    fourth += (r * r) * (r * r);
    ++seconds;
  };
  for (const WorkoutBlock& b : blocks) {
    // std::get throws for a distance block, so only timed blocks may be passed in.
    const auto n = std::get<Seconds>(b.extent).value;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (const auto* p = std::get_if<Power>(&b.target)) {
        // The cast makes the difference a double. Without it a falling ramp would give a negative
        // int that turns into a huge unsigned number when multiplied by i. The last second, i = n
        // - 1, stops one step short of to_permille.
        push(p->from_permille + (static_cast<double>(p->to_permille) - p->from_permille) * i / n);
      } else if (const auto* f = std::get_if<FreeRide>(&b.target)) {
        push(f->ftp_test ? 1000 : 500);
        ++unmeasured;
      } else {
        push(1500);
        ++unmeasured;
      }
    }
  }
  WorkoutSummary s;
  // These casts do not clamp as the real summary does, so use this only for workouts whose figures
  // fit their fields.
  s.length = static_cast<std::uint32_t>(seconds);
  s.partial = unmeasured > 300;
  if (seconds == 0) return s;
  const double factor = std::pow(fourth / static_cast<double>(seconds), 0.25);
  s.intensity_factor_permille = static_cast<std::uint16_t>(std::round(1000 * factor));
  s.training_stress = static_cast<std::uint16_t>(std::round(s.length / 3600.0 * factor * factor * 100));
  return s;
}

TEST(SummarizeWorkout, SumsSecondBySecond) {
  // Steady blocks whose training stress lies a rounding error from a half:
  // only the per-second sum gives the defined answer.
  struct Case {
    std::uint32_t seconds;
    std::uint16_t permille;
    std::uint16_t training_stress;
  };
  // Exact arithmetic would put the stresses at 13.5, 60.5, 84.5, 1.5 and 264.5. Rounding errors in
  // the sum decide which side of the half they land on: 13, 60 and 84 go down, 2 and 265 go up.
  const Case cases[] = {{600, 900, 13}, {7200, 550, 60}, {1800, 1300, 84}, {600, 300, 2}, {7200, 1150, 265}};
  for (const Case& c : cases) {
    Workout w;
    w.blocks = {timed(c.seconds, Power{c.permille, c.permille})};
    const WorkoutSummary s = summarize_workout(w);
    EXPECT_EQ(s, (WorkoutSummary{c.seconds, c.permille, c.training_stress, false})) << c.seconds << " " << c.permille;
    // The fixed figures above catch a mistake made alike in both calculations; this line ties the
    // reference to them.
    EXPECT_EQ(s, per_second_summary(w.blocks));
  }
  // Every built-in workout, ramps and interval sets included.
  for (const LibraryEntry& e : builtin_workouts()) {
    WorkoutSummary expected = per_second_summary(e.workout.blocks);
    EXPECT_EQ(summarize_workout(e.workout), expected) << e.id;
  }
  // Free rides and maximum efforts mixed with ramps.
  const std::vector<WorkoutBlock> mixed{timed(600, Power{500, 750}), timed(45, MaxEffort{}),
                                        timed(95, FreeRide{true}), timed(1201, Power{1100, 400}),
                                        timed(250, FreeRide{false})};
  Workout w;
  w.blocks = mixed;
  // The unmeasured blocks last 45 + 95 + 250 = 390 seconds, so both sides must also report
  // partial.
  EXPECT_EQ(summarize_workout(w), per_second_summary(mixed));
}

// The first three cases stay below the 2097152 seconds that are walked one by one. In the fourth,
// the steady 2100000 seconds use that up, so the ramp takes the closed form after its first 30
// seconds. The 300-second block behind it then checks that the rolling window was rebuilt
// correctly.
TEST(SummarizeWorkout, LongRampsAgreeWithTheSecondBySecondSum) {
  const std::vector<std::vector<WorkoutBlock>> cases = {
      {timed(600, Power{500, 500}), timed(7201, Power{400, 1100}), timed(300, Power{600, 600})},
      {timed(3601, Power{0, 3000})},
      {timed(3601, Power{3000, 100}), timed(20, Power{900, 900})},
      // Past the seconds summed one by one (about 24 days), a long ramp is
      // summed in closed form; the figures still agree.
      {timed(2100000, Power{700, 700}), timed(7201, Power{400, 1100}), timed(300, Power{600, 600})},
  };
  for (const auto& blocks : cases) {
    Workout w;
    w.blocks = blocks;
    EXPECT_EQ(summarize_workout(w), per_second_summary(blocks)) << blocks.size();
  }

  // Absurd ramps stay cheap.
  Workout absurd;
  // Far too long for per_second_summary, so only the capped stress is checked. The test finishes
  // quickly because, once the walked seconds are used up, a ramp costs about 30 steps however long
  // it lasts.
  for (int i = 0; i < 100; ++i) absurd.blocks.push_back(timed(4294967295u, Power{0, 2000}));
  EXPECT_EQ(summarize_workout(absurd).training_stress, 65535);
}

}  // namespace
}  // namespace quillmost::workout
