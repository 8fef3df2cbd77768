// Reading a long ride's camera track: 100 000 frames (about 20 MB of text,
// a one-hour ride at 30 pictures a second). The track is read frame by frame
// from its text; the peak memory it costs is reported against the size of
// the text, and against a whole-tree parse of the same text. Peak resident
// memory only grows within a process, so the streamed read is registered
// first and each is meaningful run on its own (--benchmark_filter=...).

#include "common/float_text.hpp"
#include "common/json.hpp"
#include "footage/recipe/camera_track.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

namespace {

// Written straight as text, so that making it leaves little behind at peak.
std::string long_track(int frames) {
  using quillmost::json::document_real;
  std::string text =
      R"({"version":4,"lens":{"kind":"pinhole","width_px":1920,"height_px":1080,"fx":1400.0,"fy":1400.0,)"
      R"("cx":960.0,"cy":540.0,"k1":-0.01,"k2":0.002,"p1":0.0001,"p2":-0.0002},)"
      R"("layer_size":{"width_px":1920,"height_px":1080},"view":{"kind":"fixed"},)"
      R"("lighting":[{"at_s":0.0,"azimuth_deg":180.0,"elevation_deg":30.0,"intensity":2.6,"shadow_strength":0.5,)"
      R"("temperature_k":5500.0,"ambient":1.4}],"draw_range":[{"at_s":0.0,"ahead_m":60.0,"max_riders":8}],"frames":[)";
  text.reserve(static_cast<std::size_t>(frames) * 220);
  for (int i = 0; i < frames; ++i) {
    if (i > 0) text += ',';
    text += R"({"t_s":)" + document_real(i / 30.0) + R"(,"distance_m":)" + document_real(i * 0.2817) +
            R"(,"position_m":[)" + document_real(i * 0.01) + "," + document_real(1.2 + i * 1e-4) + "," +
            document_real(-i * 0.28) + R"(],"rotation":[0.0012,0.7071,-0.0008,0.7071],"road_height_m":)" +
            document_real(101.25 + i * 1e-3) + R"(,"road_centre_offset_m":0.35,"road_width_m":6.5})";
  }
  text += "]}";
  return text;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void report(benchmark::State& state, long before, const std::string& text) {
  const double growth = static_cast<double>(peak_rss_kib() - before) * 1024.0;
  state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_growth_MB"] = growth / 1e6;
  state.counters["times_input"] = growth / static_cast<double>(text.size());
}

void BM_ReadCameraTrack(benchmark::State& state) {
  const std::string text = long_track(static_cast<int>(state.range(0)));
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto track = quillmost::footage::read_camera_track(text);
    if (!track) state.SkipWithError(track.error().message().c_str());
    benchmark::DoNotOptimize(track);
  }
  report(state, before, text);
}

void BM_WholeTreeOfTheSameText(benchmark::State& state) {
  const std::string text = long_track(static_cast<int>(state.range(0)));
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto doc = quillmost::json::parse_document(text);
    benchmark::DoNotOptimize(doc);
  }
  report(state, before, text);
}

BENCHMARK(BM_ReadCameraTrack)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTreeOfTheSameText)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
