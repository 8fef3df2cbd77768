// One physics step as the pacers take it thousands of times per lap, and the
// resisting force the ride asks for on its gradient ticks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "sim/pacer.hpp"
#include "sim/route.hpp"
#include "sim/world.hpp"

namespace {

using quillmost::sim::advance_rider;
using quillmost::sim::pacer_rider_model;

void BM_AdvanceRiderOneStepOnAClimb(benchmark::State& state) {
  const auto& model = pacer_rider_model();
  double x = 0.0;
  double v = 6.0;
  for (auto _ : state) {
    const auto next = advance_rider(x, v, model, 250, 6.5, std::chrono::milliseconds{50}, 0.8);
    benchmark::DoNotOptimize(next);
    x = next.distance_m;
    v = next.speed_ms;
  }
}
BENCHMARK(BM_AdvanceRiderOneStepOnAClimb);

void BM_AdvanceRiderOneSecond(benchmark::State& state) {
  const auto& model = pacer_rider_model();
  for (auto _ : state) {
    benchmark::DoNotOptimize(advance_rider(0.0, 8.0, model, 200, -2.0, std::chrono::seconds{1}, 1.0));
  }
}
BENCHMARK(BM_AdvanceRiderOneSecond);

void BM_ResistingForce(benchmark::State& state) {
  const auto& model = pacer_rider_model();
  double grade = 4.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmost::sim::resisting_force(model, grade, 9.5, 0.7));
    grade = grade > 10.0 ? -10.0 : grade + 0.001;
  }
}
BENCHMARK(BM_ResistingForce);

// All six pacers of a rolling 10 km loop.
void BM_PacersForTenKilometreLoop(benchmark::State& state) {
  quillmost::sim::RiddenRoad road;
  road.loops = true;
  for (int i = 0; i <= 2000; ++i) {
    const double d = i * 5.0;
    road.points.push_back({d, 0.0, 0.0, 0.0});
    road.grades.push_back(6.0 * std::sin(d / 700.0));
  }
  for (auto _ : state) benchmark::DoNotOptimize(quillmost::sim::pacers_for_route(road));
}
BENCHMARK(BM_PacersForTenKilometreLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
