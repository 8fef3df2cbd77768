// The unit scheduler over a plan of 10,000 units on eight executors that end
// every unit after one (virtual) second: what one bake costs the runner
// itself, apart from the heavy tool. Each unit of a stage waits on two units
// of the stage before it, as a heavy plan's chains do.

#include <benchmark/benchmark.h>

#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "footage_bake/scheduler.hpp"
#include "footage_bake/testing/bake.hpp"

namespace {

using namespace quillmost::footage_bake;

std::vector<WorkUnit> plan(std::size_t count) {
  const std::array<BakeStage, 5> stages = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers,
                                           BakeStage::Privacy, BakeStage::Encode};
  const std::size_t per_stage = count / stages.size();
  std::vector<WorkUnit> units;
  units.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    WorkUnit u;
    const std::size_t stage = std::min(i / per_stage, stages.size() - 1);
    u.key = "unit-" + std::to_string(i);
    u.what = "section " + std::to_string(i);
    u.kind = stages[stage];
    u.outputs = {"out/" + u.key + ".bin"};
    if (i >= per_stage) {
      u.inputs = {"out/unit-" + std::to_string(i - per_stage) + ".bin"};
      u.needs = {"unit-" + std::to_string(i - per_stage - (i % per_stage == 0 ? 0 : 1))};
    }
    units.push_back(std::move(u));
  }
  return units;
}

void BM_ScheduleTenThousandUnits(benchmark::State& state) {
  const auto units = plan(static_cast<std::size_t>(state.range(0)));
  const std::vector<BakeStage> stages = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers,
                                         BakeStage::Privacy, BakeStage::Encode};
  quillmost::testing::TempDir folder("bench-scheduler");
  UnitStore store(folder.path());
  for (auto _ : state) {
    testing::VirtualBakeClock clock;
    testing::ScriptLog script;
    std::vector<std::unique_ptr<testing::ScriptedExecutor>> owned;
    std::vector<Executor*> executors;
    for (int i = 0; i < 8; ++i) {
      owned.push_back(std::make_unique<testing::ScriptedExecutor>("machine " + std::to_string(i), stages, clock, script));
      executors.push_back(owned.back().get());
    }
    testing::RecordingBook book;
    std::ostringstream log;
    ScheduleRequest request{stages, units, executors, &store, 1};
    auto done = schedule_units(book, request, clock, log);
    if (!done) state.SkipWithError(done.error().message.c_str());
    benchmark::DoNotOptimize(book.events.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScheduleTenThousandUnits)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
