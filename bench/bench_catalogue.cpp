// The world catalogue as the route list and a ride's start use it, over the
// shipped demo world: loading and checking the manifest (goal: under 20 ms),
// the route list with its road cache warm, and handing out the world file
// after its checksum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "catalogue/route_list.hpp"
#include "catalogue/world_catalogue.hpp"

namespace {

const std::vector<std::filesystem::path>& demo_dirs() {
  static const std::vector<std::filesystem::path> dirs{QUILLMOST_WORLDS_DIR};
  return dirs;
}

void load_catalogue(benchmark::State& state) {
  for (auto _ : state) {
    auto catalogue = quillmost::catalogue::load_catalogue(demo_dirs());
    if (!catalogue) state.SkipWithError(catalogue.error().message().c_str());
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(load_catalogue)->Unit(benchmark::kMillisecond);

void list_routes_warm(benchmark::State& state) {
  quillmost::catalogue::RoadCache cache;
  (void)quillmost::catalogue::list_routes_body(cache, demo_dirs(), std::chrono::system_clock::now());
  for (auto _ : state) {
    auto views = quillmost::catalogue::list_routes_body(cache, demo_dirs(), std::chrono::system_clock::now());
    benchmark::DoNotOptimize(views);
  }
}
BENCHMARK(list_routes_warm)->Unit(benchmark::kMillisecond);

// The first listing builds each road from its GPX track.
void list_routes_cold(benchmark::State& state) {
  for (auto _ : state) {
    quillmost::catalogue::RoadCache cache;
    auto views = quillmost::catalogue::list_routes_body(cache, demo_dirs(), std::chrono::system_clock::now());
    benchmark::DoNotOptimize(views);
  }
}
BENCHMARK(list_routes_cold)->Unit(benchmark::kMillisecond);

void world_file_bytes(benchmark::State& state) {
  auto catalogue = quillmost::catalogue::load_catalogue(demo_dirs());
  for (auto _ : state) {
    auto bytes = quillmost::catalogue::world_file_bytes(*catalogue, "demo-loop");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(world_file_bytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
