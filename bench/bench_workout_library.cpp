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

// The worst an imported file can ask of the summary: the largest number of
// blocks the reader lets through, each of the longest duration, ramps and
// steady blocks alternating. Bounded by the seconds summed one by one plus a
// few dozen steps per block.
void BM_SummarizeAbsurdImport(benchmark::State& state) {
  Workout w;
  for (std::size_t i = 0; i < max_zwo_blocks; ++i) {
    WorkoutBlock b;
    b.extent = Seconds{4294967295u};
    b.target = i % 2 == 0 ? Power{400, 1200} : Power{700, 700};
    w.blocks.push_back(b);
  }
  for (auto _ : state) benchmark::DoNotOptimize(summarize_workout(w));
}
BENCHMARK(BM_SummarizeAbsurdImport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
