// Building and writing one `snapshot` event of a ride with 100 riders, every
// one of them with its name, threshold power, kit, level, country,
// power-to-weight and set mark learned, a workout playing and ride-ons
// received: the payload as the publisher hands it to the pages. The goal is
// 0.2 % of the 50 ms tick: 100 µs.

#include <benchmark/benchmark.h>

#include <string>

#include "ride/snapshot_event.hpp"

namespace quillmost::ride {
namespace {

constexpr std::uint64_t riders = 100;

SessionView busy_view() {
  SessionView v;
  v.tick = 72'000;
  v.own_rider_id = 1;
  v.distance_ridden_m = 35'123.4;
  v.average_power_w = 212;
  v.draft_cut = 25;
  v.draft_saved_w = 31;
  v.heart_rate = {.bpm = 150, .monitor_paired = true};
  for (std::uint64_t id = 1; id <= riders; ++id) {
    protocol::RiderStateWire r;
    r.id = id;
    r.distance_m = 1000.0 + static_cast<double>(id) * 3.7;
    r.speed_ms = 9.0 + static_cast<double>(id % 7) * 0.31;
    r.gradient = 0.035F * static_cast<float>(id % 5);
    r.power_w = static_cast<std::uint16_t>(150 + id);
    r.cadence_rpm = static_cast<std::uint8_t>(80 + id % 20);
    r.offset = -1.25F + 0.025F * static_cast<float>(id);
    v.riders.push_back(r);
    v.maps.names[id] = "Rider number " + std::to_string(id);
    v.maps.ftps[id] = static_cast<std::uint16_t>(200 + id);
    v.maps.kits[id] = protocol::KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9};
    v.maps.levels[id] = static_cast<std::uint8_t>(id % 50);
    v.maps.countries[id] = {'N', 'L'};
    v.maps.ridden_and_w_per_kg[id] = {static_cast<std::uint32_t>(id * 1000), static_cast<std::uint8_t>(30 + id % 20)};
    v.maps.set_marks[id] = static_cast<std::uint8_t>(id % 5);
    v.maps.zones[id] = static_cast<std::uint8_t>(id % 6);
  }
  v.ride_ons_received = {4, 5};
  v.gears = GearsView{.gear = 12, .erg = false, .hint = false, .at_limit = std::nullopt};
  workout::WorkoutView w;
  w.clock_ticks = 4000;
  w.total_ticks = 72'000;
  w.target_w = 250;
  w.zone = 3;
  w.set_position = workout::SetPosition{.repeat = 2, .of = 5, .part = workout::SetPart::On};
  w.cadence_cue = workout::CadenceCue{.low_rpm = 85, .high_rpm = 95};
  w.coaching = workout::coaching::Countdown{.seconds_left = 3, .next_watts = 275};
  v.workout = w;
  return v;
}

void SnapshotEventOf100Riders(benchmark::State& state) {
  const SessionView view = busy_view();
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_snapshot_json(out, view, 123.456);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(SnapshotEventOf100Riders)->Unit(benchmark::kMicrosecond);

// The publisher's own string, made anew each step as it is.
void SnapshotEventOf100RidersFreshString(benchmark::State& state) {
  const SessionView view = busy_view();
  for (auto _ : state) {
    std::string out = snapshot_json(view, 123.456);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(SnapshotEventOf100RidersFreshString)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmost::ride

BENCHMARK_MAIN();
