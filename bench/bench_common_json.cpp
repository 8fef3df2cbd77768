// Reading a list of 1000 ride-block-like records: through the record layer
// (our text reader + RecordReader), against nlohmann's own parse of the same
// text (no record mapping at all), and through the parsed-value path.

#include "common/json.hpp"
#include "common/json_write.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace bench_records {

// The Tag<Block> parameter of json_read ties it to this namespace, so an unqualified call finds it
// by argument-dependent lookup. Keep the two together when moving either.
struct Block {
  std::uint32_t block_index = 0;
  std::uint32_t started_t_s = 0;
  std::uint32_t extent_s = 0;
  std::optional<std::uint16_t> average_power_w;
  double intensity = 0;
  std::string name;
  bool skipped = false;
};

std::expected<Block, quillmost::json::Error> json_read(quillmost::json::Tag<Block>,
                                                       const quillmost::json::Node& node) {
  quillmost::json::RecordReader r(node, "struct Block");
  Block b;
  r.required("block_index", b.block_index);
  r.required("started_t_s", b.started_t_s);
  r.required("extent_s", b.extent_s);
  r.optional("average_power_w", b.average_power_w);
  r.required("intensity", b.intensity);
  r.required("name", b.name);
  r.required("skipped", b.skipped);
  // The result of finish is the one place that tells success from failure: it carries either the
  // filled Block or an Error, and no read above is checked by itself.
  return r.finish(quillmost::json::UnknownMembers::Skip, std::move(b));
}

// Records differ by index so that values and number lengths vary. Record 4 gets started_t_s 240,
// average_power_w 204, intensity 0.75 and skipped false.
std::string document(int count) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json b;
    b["block_index"] = i;
    b["started_t_s"] = i * 60;
    b["extent_s"] = 60;
    // Both branches are wrapped in ordered_json because a conditional needs one common type.
    // Records 0, 3, 6 and so on hold null, which exercises the empty optional.
    b["average_power_w"] = i % 3 == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(200 + i % 50);
    b["intensity"] = 0.55 + (i % 10) * 0.05;
    b["name"] = "block " + std::to_string(i);
    b["skipped"] = i % 7 == 0;
    list.push_back(std::move(b));
  }
  return quillmost::json::write_pretty(list);
}

void BM_RecordLayerFromText(benchmark::State& state) {
  const std::string text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto blocks = quillmost::json::read_text<std::vector<Block>>(text);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RecordLayerFromParsedValue(benchmark::State& state) {
  // Parsing happens before the timed loop, so the figure covers only the mapping from parsed value
  // to records.
  const nlohmann::json value = nlohmann::json::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto blocks = quillmost::json::read_value<std::vector<Block>>(value);
    benchmark::DoNotOptimize(blocks);
  }
}

void BM_WriteCompact(benchmark::State& state) {
  // ordered_json keeps members in insertion order, where plain nlohmann::json would sort them by
  // key.
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto text = quillmost::json::write_compact(value);
    benchmark::DoNotOptimize(text);
  }
}

// A hostile 4 MiB frame of `[0,0,0,...]`: how much the tree costs at peak,
// as peak resident memory over the input size. Peak RSS only grows within a
// process, so this is registered first and is meaningful run on its own
// (--benchmark_filter=BM_HostileArrayPeakMemory).
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_HostileArrayPeakMemory(benchmark::State& state) {
  std::string text = "[";
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  while (text.size() + 2 < size) text += "0,";
  // The loop leaves a trailing comma, and this last zero gives it an element to precede, so the
  // text stays valid JSON.
  text += "0]";
  // Taken after the text is built, so that the input's own memory is not counted as growth.
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto doc = quillmost::json::parse_document(text);
    benchmark::DoNotOptimize(doc);
  }
  // Linux reports ru_maxrss in KiB, hence the factor 1024. A growth of 40960 KiB shows as about
  // 41.9 MB, or about 10 times a 4 MiB input.
  const double growth_bytes = static_cast<double>(peak_rss_kib() - before) * 1024.0;
  state.counters["peak_growth_MB"] = growth_bytes / 1e6;
  state.counters["times_input"] = growth_bytes / static_cast<double>(text.size());
}

// Arg is in MiB. The fixed single iteration matters: otherwise the library may call the function
// again with larger counts, and a later call would start from a peak already raised and report
// almost no growth.
BENCHMARK(BM_HostileArrayPeakMemory)->Arg(4)->Iterations(1);
BENCHMARK(BM_RecordLayerFromText)->Arg(1000);
BENCHMARK(BM_NlohmannParse)->Arg(1000);
BENCHMARK(BM_RecordLayerFromParsedValue)->Arg(1000);
BENCHMARK(BM_WriteCompact)->Arg(1000);

}  // namespace bench_records

BENCHMARK_MAIN();
