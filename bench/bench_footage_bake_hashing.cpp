// Hashing a 1 GiB camera file: the route's hashing (4 MiB reads into
// OpenSSL's SHA-256) against `sha256sum` on the same file in the same run.
// The goal is at least 0.9 of sha256sum's speed; both report bytes per
// second. The file is made once in a temporary folder (filled with varied
// bytes, not a sparse file) and removed at the end.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage_bake/hashing.hpp"

namespace {

// A gibibyte: the size of a camera chapter, big enough that the page cache
// and the buffer size, not the set-up, decide the figure.
constexpr std::uint64_t file_bytes = 1ull << 30;

struct BigFile {
  quillmost::testing::TempDir folder{"bench-hashing"};
  std::filesystem::path path = folder.path() / "GX010042.MP4";
  BigFile() {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(8 << 20);
    std::mt19937_64 random(42);
    for (auto& b : block) b = static_cast<char>(random());
    for (std::uint64_t written = 0; written < file_bytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
};

const BigFile& big_file() {
  static const BigFile file;
  return file;
}

void BM_RouteHashing(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    auto digests = quillmost::footage_bake::hash_part_files({file.path}, nullptr);
    if (!digests) state.SkipWithError(digests.error().message().c_str());
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}
BENCHMARK(BM_RouteHashing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    auto run = quillmost::process::run({.program = "sha256sum", .args = {file.path.string()}}, std::chrono::minutes(5));
    if (!run || !run->status.success()) state.SkipWithError("sha256sum did not run");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
