// Decoding one second of trainer readings: a smart trainer that serves both
// Indoor Bike Data and Cycling Power notifies each about four times a second;
// the benchmark decodes and folds a second's worth (eight notifications)
// through one connection's cadence state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "hardware/readings.hpp"

namespace {

using quillmost::bytes::Bytes;
namespace hw = quillmost::hardware;

struct Second {
  std::vector<Bytes> indoor_bike;
  std::vector<Bytes> cycling_power;
};

Second one_second() {
  Second s;
  for (int i = 0; i < 4; ++i) {
    const auto speed = static_cast<std::uint8_t>(0xE8 + i);
    s.indoor_bike.push_back(Bytes{0x44, 0x00, speed, 0x03, 0x5A, 0x00, 0xC8, 0x00});
    const auto revs = static_cast<std::uint16_t>(100 + i);
    const auto time = static_cast<std::uint16_t>(1024 * (i + 1));
    s.cycling_power.push_back(Bytes{0x20, 0x00, 0xFA, 0x00, static_cast<std::uint8_t>(revs & 0xFF),
                                    static_cast<std::uint8_t>(revs >> 8), static_cast<std::uint8_t>(time & 0xFF),
                                    static_cast<std::uint8_t>(time >> 8)});
  }
  return s;
}

void BM_DecodeOneSecondOfReadings(benchmark::State& state) {
  const Second second = one_second();
  hw::CadenceState cadence;
  quillmost::async::Instant now{};
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      now += std::chrono::milliseconds(250);
      if (auto d = hw::decode_indoor_bike_data(second.indoor_bike[i])) {
        benchmark::DoNotOptimize(hw::apply_indoor_bike_data(cadence, *d));
      }
      if (auto m = hw::decode_cycling_power(second.cycling_power[i])) {
        benchmark::DoNotOptimize(hw::apply_cycling_power(cadence, *m, now));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_DecodeOneSecondOfReadings);

}  // namespace

BENCHMARK_MAIN();
