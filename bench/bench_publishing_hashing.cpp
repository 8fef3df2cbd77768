// Hashing a 1 GiB camera video through the `hash_route` command's body
// (hashing record, progress events, the recipe rewritten under its lock,
// the video remembered) against `sha256sum` on the same file in the same
// run. The goal is at least 0.9 of sha256sum's speed; both report bytes per
// second. The video is a sparse temporary file, so the figure measures the
// reading and hashing path rather than the disk.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/testing/fixtures.hpp"
#include "footage_bake/route_folder.hpp"
#include "publishing/commands.hpp"

namespace {

namespace fs = std::filesystem;

// A gibibyte: the size of a camera chapter.
constexpr std::uint64_t video_bytes = 1ull << 30;

// A route made from a one-chapter fixture video whose hashing record is
// pointed at a sparse gibibyte of the same name.
struct Route {
  quillmost::testing::TempDir data{"bench-publishing"};
  quillmost::footage::testing::TempFolder camera;
  fs::path big;
  std::string recipe;
  Route() {
    const auto parts =
        quillmost::footage::testing::write_ride(camera, quillmost::footage::testing::RideScenario{.duration_s = 10}, 1, 10);
    auto made = quillmost::footage_bake::new_route_task(data.path(), parts[0]);
    if (!made) throw std::runtime_error(made.error().message());
    recipe = made->path;
    fs::create_directory(data.path() / "video");
    big = data.path() / "video" / parts[0].filename();
    std::ofstream(big, std::ios::binary).close();
    fs::resize_file(big, video_bytes);
  }
  void rearm() const {
    const auto paths = quillmost::footage_bake::recipe_paths(recipe);
    quillmost::testing::write_text(quillmost::footage_bake::hashing_record_path(*paths),
                                   "{\"parts\": [\"" + big.string() + "\"]}");
  }
};

const Route& route() {
  static const Route made;
  return made;
}

void BM_HashRouteCommand(benchmark::State& state) {
  const auto& r = route();
  const quillmost::publishing::RouteFolders folders{r.data.path()};
  std::size_t events = 0;
  const quillmost::publishing::Emit emit = [&](std::string_view, const nlohmann::json&) { ++events; };
  for (auto _ : state) {
    state.PauseTiming();
    r.rearm();
    state.ResumeTiming();
    auto hashed = quillmost::publishing::hash_route_command(true, folders, r.recipe, emit);
    if (!hashed) state.SkipWithError(hashed.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * video_bytes));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_HashRouteCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const auto& r = route();
  for (auto _ : state) {
    auto run = quillmost::process::run({.program = "sha256sum", .args = {r.big.string()}}, std::chrono::minutes(5));
    if (!run || !run->status.success()) state.SkipWithError("sha256sum did not run");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * video_bytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
