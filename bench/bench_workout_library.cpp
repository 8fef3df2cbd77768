// Building the built-in library: all 40 carried workout files read and
// checked, as every call does.
#include "workout/library.hpp"
#include "workout/summary.hpp"
#include "workout/zwo.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmost::workout;

void BM_BuiltinWorkouts(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<LibraryEntry> entries = builtin_workouts();
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_BuiltinWorkouts);

void BM_ReadAllTexts(benchmark::State& state) {
  const std::vector<LibraryEntry> entries = builtin_workouts();
  std::size_t bytes = 0;
  for (const LibraryEntry& e : entries) bytes += e.text.size();
  for (auto _ : state) {
    for (const LibraryEntry& e : entries) {
      auto read = import_zwo(e.text);
      benchmark::DoNotOptimize(read);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadAllTexts);

void BM_SummarizeLibrary(benchmark::State& state) {
  const std::vector<LibraryEntry> entries = builtin_workouts();
  for (auto _ : state) {
    for (const LibraryEntry& e : entries) {
      WorkoutSummary s = e.ramp_test ? summarize_ramp_test(e.workout) : summarize_workout(e.workout);
      benchmark::DoNotOptimize(s);
    }
  }
}
BENCHMARK(BM_SummarizeLibrary);

}  // namespace

BENCHMARK_MAIN();
