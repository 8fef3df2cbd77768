// One workout-player step as the session loop makes it: one tick played,
// then the view taken.
#include "workout/library.hpp"
#include "workout/player.hpp"
#include "workout/view.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmost::workout;

// Each call builds the library afresh, so the workout can be moved out of its entry. An unknown id
// gives an empty workout rather than an error, so the ids below must match the library's.
Workout library_workout(std::string_view id) {
  for (LibraryEntry& e : builtin_workouts()) {
    if (e.id == id) return std::move(e.workout);
  }
  return {};
}

void BM_PlayerTick(benchmark::State& state) {
  const Workout workout = library_workout("builtin:endurance-epic");
  WorkoutPlayer player = start_workout_player(workout, 250, true, false);
  std::uint16_t power = 180;
  for (auto _ : state) {
    // Alternates 185 and 180, so no two ticks in a row bring the same power.
    power = static_cast<std::uint16_t>(power == 180 ? 185 : 180);
    WorkoutDemand demand = advance_workout_player(player, std::nullopt, 1, TickInput{power, 88, StopCause::None});
    benchmark::DoNotOptimize(demand);
    // A finished player is replaced with the clock paused, so the timings cover ticks of a running
    // workout and not the cost of starting one.
    if (player.complete) {
      state.PauseTiming();
      player = start_workout_player(workout, 250, true, false);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PlayerTick);

void BM_PlayerTickAndView(benchmark::State& state) {
  const Workout workout = library_workout("builtin:vo2max-30-30");
  WorkoutPlayer player = start_workout_player(workout, 250, true, false);
  for (auto _ : state) {
    advance_workout_player(player, std::nullopt, 1, TickInput{260, 92, StopCause::None});
    // Taken after the tick, so the view is built from a state that has just changed, on every
    // pass.
    WorkoutView view = workout_player_view(player);
    benchmark::DoNotOptimize(view);
    if (player.complete) {
      state.PauseTiming();
      player = start_workout_player(workout, 250, true, false);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PlayerTickAndView);

void BM_RampTestTick(benchmark::State& state) {
  const Workout workout = library_workout("builtin:ftp-ramp-test");
  WorkoutPlayer player = start_workout_player(workout, 250, true, true);
  for (auto _ : state) {
    advance_workout_player(player, std::nullopt, 1, TickInput{300, 92, StopCause::None});
    // A ramp test can end before the workout is complete, so either one restarts it. The ramp is
    // read only while complete is false and must hold a value then, so the player has to be
    // started with the last argument true, unlike in the benchmarks above.
    if (player.complete || player.ramp->end) {
      state.PauseTiming();
      player = start_workout_player(workout, 250, true, true);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RampTestTick);

}  // namespace

BENCHMARK_MAIN();
