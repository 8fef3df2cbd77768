// Reading the ride history: listing 10,000 stored rides with their power
// traces (two queries), and exporting a three-hour ride as TCX.
#include <benchmark/benchmark.h>

#include "store/ride_list.hpp"
#include "store/tcx.hpp"
#include "store/testing/temp_store.hpp"

#include <vector>

using namespace quillmost::store;

namespace {

void BM_ListTenThousandRides(benchmark::State& state) {
  testing::TempStore t;
  // Every ride finished, each with a short recording so that its trace is
  // computed; the samples go in one transaction to keep set-up short.
  testing::exec(t.store(), "BEGIN");
  const std::vector<RideSample> samples = testing::synthetic_samples(120);
  for (int i = 0; i < 10000; ++i) {
    RideId id = *insert_ride(t.store(), "ride", 1700000000 + i, std::nullopt);
    (void)finish_ride_row(t.store(), id, RideTotals{.duration_s = 120, .distance_m = 1000.0});
    for (const RideSample& s : samples) (void)insert_ride_sample(t.store(), id, s);
  }
  testing::exec(t.store(), "COMMIT");
  for (auto _ : state) {
    auto items = list_rides_body(t.store());
    if (!items || items->size() != 10000) state.SkipWithError("list");
    benchmark::DoNotOptimize(items);
  }
}

void BM_TcxOfThreeHours(benchmark::State& state) {
  const std::vector<RideSample> samples = testing::synthetic_samples(10800);
  std::vector<RideBlockRow> blocks;
  for (std::int64_t i = 0; i < 36; ++i) {
    blocks.push_back(RideBlockRow{.block_index = i, .started_t_s = i * 300, .extent_s = 300, .resting = i % 2 == 1});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = write_tcx("Three hours", 1700000000, samples, blocks);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_ListTenThousandRides)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcxOfThreeHours)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
