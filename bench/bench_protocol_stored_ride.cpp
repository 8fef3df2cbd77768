// Packing and unpacking three hours of ride samples at one sample per second
// (10,800 samples), beside plain gzip of the same JSON bytes (zlib at level
// 6, no columns, no base64) to show what the columns and base64 cost.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocol/stored_ride.hpp"

using namespace quillmost::protocol;

namespace {

constexpr std::uint32_t ride_samples = 3 * 60 * 60;

// The columns run in parallel: each pass appends exactly one entry to each, so index t is the same
// second in all of them. A new column must keep this, with nullopt where a reading is missing.
RideSamples three_hours() {
  RideSamples s;
  double distance = 0;
  for (std::uint32_t t = 0; t < ride_samples; ++t) {
    const double speed = 9.0 + 2.0 * std::sin(t / 300.0);
    // At one sample per second, a speed in m/s adds directly as metres. The first stored distance
    // is therefore 9.0, not 0.
    distance += speed;
    s.t_s.push_back(t);
    // 7919 leaves 119 when divided by 120, so power starts at 200, jumps to 319 and then falls by
    // 1 W a second until it is back at 200 at t = 120.
    s.power_w.push_back(static_cast<std::uint16_t>(200 + (t * 7919) % 120));
    s.cadence_rpm.push_back(static_cast<std::uint16_t>(80 + t % 15));
    s.speed_ms.push_back(speed);
    s.distance_m.push_back(distance);
    // Every 600th sample, the first included, has no route position. The fmod sends the position
    // back towards 0 after each 12345.6 m, like laps of a route.
    s.route_distance_m.push_back(t % 600 == 0 ? std::nullopt : std::optional<double>(std::fmod(distance, 12345.6)));
    s.elevation_m.push_back(100.0 + 30.0 * std::sin(distance / 2000.0));
    // The first minute has no heart rate; at t = 60 the value is 120 + 20 = 140.
    s.heart_rate_bpm.push_back(t < 60 ? std::nullopt : std::optional<std::uint16_t>(120 + t % 40));
  }
  return s;
}

std::vector<std::uint8_t> plain_gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, so this follows deflateInit2. A buffer of at least
  // that size lets one deflate call with Z_FINISH complete.
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// size_hint must be at least the unpacked size, because the buffer is never grown and inflate runs
// once. The caller here passes the exact length.
std::string plain_gunzip(const std::vector<std::uint8_t>& gz, std::size_t size_hint) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(size_hint, '\0');
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

void BM_WriteRideSamples(benchmark::State& state) {
  const RideSamples samples = three_hours();
  std::size_t text_size = 0;
  for (auto _ : state) {
    auto text = write_ride_samples(samples);
    text_size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(text_size);
}
BENCHMARK(BM_WriteRideSamples)->Unit(benchmark::kMillisecond);

void BM_ReadRideSamples(benchmark::State& state) {
  const std::string text = write_ride_samples(three_hours());
  for (auto _ : state) {
    auto samples = read_ride_samples(text);
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_ReadRideSamples)->Unit(benchmark::kMillisecond);

void BM_PlainGzipSameBytes(benchmark::State& state) {
  const std::string json = ride_samples_json(three_hours());
  std::size_t gz_size = 0;
  for (auto _ : state) {
    auto gz = plain_gzip(json);
    gz_size = gz.size();
    benchmark::DoNotOptimize(gz);
  }
  // Set gzip_bytes beside text_bytes from BM_WriteRideSamples to compare the sizes, as both start
  // from the same samples.
  state.counters["json_bytes"] = static_cast<double>(json.size());
  state.counters["gzip_bytes"] = static_cast<double>(gz_size);
}
BENCHMARK(BM_PlainGzipSameBytes)->Unit(benchmark::kMillisecond);

void BM_PlainGunzipSameBytes(benchmark::State& state) {
  const std::string json = ride_samples_json(three_hours());
  const auto gz = plain_gzip(json);
  for (auto _ : state) {
    auto text = plain_gunzip(gz, json.size());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PlainGunzipSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
