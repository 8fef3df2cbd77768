// Reading the ride history: listing stored rides of one hour each with their
// power traces (10, 1,000 and 10,000 rides, once their profiles are kept),
// the first listing of 1,000 rides whose profiles were never kept, and
// exporting a three-hour ride as TCX.
#include <benchmark/benchmark.h>

#include "store/ride_list.hpp"
#include "store/tcx.hpp"
#include "store/testing/temp_store.hpp"

#include <map>
#include <memory>
#include <vector>

using namespace quillmost::store;

namespace {

// One store per ride count, filled once for the whole run: 10,000 rides of
// an hour are 36 million samples. Every ride finished; the samples go in
// one transaction to keep the set-up short.
testing::TempStore& store_of_hour_rides(int rides) {
  static std::map<int, std::unique_ptr<testing::TempStore>> stores;
  auto& slot = stores[rides];
  if (slot) return *slot;
  slot = std::make_unique<testing::TempStore>();
  testing::exec(slot->store(), "BEGIN");
  const std::vector<RideSample> samples = testing::synthetic_samples(3600);
  for (int i = 0; i < rides; ++i) {
    RideId id = *insert_ride(slot->store(), "ride", 1700000000 + i * 7200, std::nullopt);
    (void)finish_ride_row(slot->store(), id, RideTotals{.duration_s = 3600, .distance_m = 30000.0});
    (void)insert_ride_samples(slot->store(), id, samples);
  }
  testing::exec(slot->store(), "COMMIT");
  return *slot;
}

void BM_ListHourRides(benchmark::State& state) {
  const int rides = static_cast<int>(state.range(0));
  testing::TempStore& t = store_of_hour_rides(rides);
  // The first listing keeps every ride's profile; what is measured is every
  // listing after it, as a rider opening the list meets it.
  (void)list_rides_body(t.store());
  for (auto _ : state) {
    auto items = list_rides_body(t.store());
    if (!items || items->size() != static_cast<std::size_t>(rides)) state.SkipWithError("list");
    benchmark::DoNotOptimize(items);
  }
}

// The one-off cost after an update: 1,000 rides' profiles computed and kept.
void BM_FirstFillOfThousandHourRides(benchmark::State& state) {
  testing::TempStore& t = store_of_hour_rides(1000);
  for (auto _ : state) {
    state.PauseTiming();
    testing::exec(t.store(), "DELETE FROM ride_power_profiles");
    state.ResumeTiming();
    auto items = list_rides_body(t.store());
    if (!items || items->size() != 1000) state.SkipWithError("list");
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

BENCHMARK(BM_ListHourRides)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFillOfThousandHourRides)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcxOfThreeHours)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
