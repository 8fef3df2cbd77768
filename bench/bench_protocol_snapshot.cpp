// Decoding one binary snapshot of 100 riders (the per-tick cost at 20 ticks
// per second in a full session), against the JSON form of the same snapshot.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/frame.hpp"
#include "protocol/json_codec.hpp"
#include "protocol/snapshot.hpp"

using namespace quillmost::protocol;

namespace {

// Builds the same snapshot on each call, so the binary and JSON benchmarks decode equal content.
// Rider i = 3 gets id 4, distance 1041.1 m, speed 10.25 m/s and 153 W, with the optional parts
// left empty.
ServerMessage::Snapshot hundred_riders() {
  ServerMessage::Snapshot s;
  s.tick = 72000;
  // The values are positional, so they must follow the order in which RideProgressWire declares
  // its fields.
  s.progress = RideProgressWire{1200, 35, 10, 20, false, false, 0};
  for (std::uint64_t i = 0; i < 100; ++i) {
    RiderStateWire r;
    r.id = i + 1;
    r.distance_m = 1000.0 + static_cast<double>(i) * 13.7;
    r.speed_ms = 9.5 + static_cast<double>(i % 7) * 0.25;
    r.elevation_m = 12.5;
    r.gradient = 2.5F;
    r.offset = 0.25F;
    r.power_w = static_cast<std::uint16_t>(150 + i);
    r.cadence_rpm = 88;
    if (i % 2 == 0) {  // half the riders carry every optional part
      r.name = "Rider number " + std::to_string(i);
      r.ftp_w = 250;
      r.kit = KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9};
      r.rider_level = 20;
      r.country = std::array<std::uint8_t, 2>{'N', 'L'};
      r.w_per_kg_tenths = 32;
      r.distance_ridden_m = 25000;
      r.set_mark = 2;
    }
    s.riders.push_back(r);
  }
  return s;
}

void BM_DecodeBinarySnapshot100(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed. This payload goes straight to
  // decode_snapshot; the next benchmark sends a whole frame through decode_frame, and the
  // difference shows what the frame layer adds.
  const auto payload = encode_snapshot(hundred_riders());
  for (auto _ : state) {
    auto snapshot = decode_snapshot(payload);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeBinarySnapshot100);

void BM_DecodeBinarySnapshotFrame100(benchmark::State& state) {
  const auto frame = encode_snapshot_frame(hundred_riders());
  for (auto _ : state) {
    auto message = decode_frame(frame);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_DecodeBinarySnapshotFrame100);

void BM_DecodeJsonSnapshotFrame100(benchmark::State& state) {
  const auto frame = encode_server_message(hundred_riders());
  for (auto _ : state) {
    auto message = decode_frame(frame);
    benchmark::DoNotOptimize(message);
  }
  // Bytes are counted in this form's own encoded size. To compare JSON with binary, use the time
  // per iteration, since bytes per second favours the longer encoding.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_DecodeJsonSnapshotFrame100);

void BM_EncodeInput(benchmark::State& state) {
  std::uint64_t tick = 0;
  for (auto _ : state) {
    // The tick goes up before use, so the first message carries 1 and successive messages differ.
    auto frame = encode_client_message(ClientMessage::Input{250, 90, ++tick});
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_EncodeInput);

}  // namespace

BENCHMARK_MAIN();
