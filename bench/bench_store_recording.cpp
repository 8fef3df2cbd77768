// Recording a finished ride into the ride database (its samples, blocks and
// power bests, then the summary), and reading its samples back, for rides of
// one and three hours. "PerRow" commits every row on its own, a flush to the
// disk each; "OneCommit" is what the ride engine uses: one commit per table,
// with the same outcome on disk after a failure at any row.
#include <benchmark/benchmark.h>

#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/testing/temp_store.hpp"

#include <chrono>
#include <vector>

using namespace quillmost::store;

namespace {

std::vector<RideBlockRow> blocks_of(std::uint32_t seconds) {
  std::vector<RideBlockRow> blocks;
  for (std::int64_t i = 0; i * 300 < seconds; ++i) {
    blocks.push_back(RideBlockRow{.block_index = i, .started_t_s = i * 300, .extent_s = 300, .pedalled_s = 300,
                                  .in_target_s = 250, .average_power_w = 200, .target_from_w = 190,
                                  .target_to_w = 210, .intensity_pct = 75});
  }
  return blocks;
}

const std::vector<PowerBest> sample_bests = {{5, 10, 600}, {30, 20, 450}, {60, 30, 400},
                                       {300, 40, 320}, {1200, 50, 280}, {3600, 0, 250}};

template <bool one_commit>
void record(benchmark::State& state) {
  const auto seconds = static_cast<std::uint32_t>(state.range(0));
  const std::vector<RideSample> samples = testing::synthetic_samples(seconds);
  const std::vector<RideBlockRow> blocks = blocks_of(seconds);
  for (auto _ : state) {
    testing::TempStore t;
    RideId id = *insert_ride(t.store(), "bench", 1, std::nullopt);
    auto start = std::chrono::steady_clock::now();
    if constexpr (one_commit) {
      if (!insert_ride_samples(t.store(), id, samples)) state.SkipWithError("samples");
      if (!insert_ride_blocks(t.store(), id, blocks)) state.SkipWithError("blocks");
    } else {
      for (const RideSample& s : samples) {
        if (!insert_ride_sample(t.store(), id, s)) state.SkipWithError("sample");
      }
      for (const RideBlockRow& b : blocks) {
        if (!insert_ride_block(t.store(), id, b)) state.SkipWithError("block");
      }
    }
    if (!insert_power_best(t.store(), id, sample_bests)) state.SkipWithError("bests");
    if (!finish_ride_row(t.store(), id, RideTotals{.duration_s = seconds})) state.SkipWithError("finish");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * seconds);
}

void BM_RecordRidePerRow(benchmark::State& state) { record<false>(state); }
void BM_RecordRideOneCommit(benchmark::State& state) { record<true>(state); }

void BM_ReadRideSamples(benchmark::State& state) {
  const auto seconds = static_cast<std::uint32_t>(state.range(0));
  testing::TempStore t;
  RideId id = *insert_ride(t.store(), "bench", 1, std::nullopt);
  if (!insert_ride_samples(t.store(), id, testing::synthetic_samples(seconds))) state.SkipWithError("samples");
  for (auto _ : state) {
    auto rows = ride_sample_rows(t.store(), id);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * seconds);
}

}  // namespace

// Every sample its own commit: seconds per ride, so a single run each.
BENCHMARK(BM_RecordRidePerRow)->Arg(3600)->Arg(10800)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RecordRideOneCommit)->Arg(3600)->Arg(10800)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReadRideSamples)->Arg(10800)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
