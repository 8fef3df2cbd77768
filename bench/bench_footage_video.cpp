// Reading camera footage: a two-hour ride in 16 chapter files with GPS in
// every second, read whole as the route editor reads it; and the facts of
// one large camera file, read by our container reader and by ffprobe side by
// side on the same file, for picture data of a quarter and of four GiB (the
// reader's time must not grow with the picture data); and a small file
// claiming millions of telemetry samples, refused at once.
#include "common/bytes.hpp"
#include "common/process.hpp"
#include "footage/testing/fixtures.hpp"
#include "footage/camera/mp4.hpp"
#include "footage/camera/video.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace quillmost::footage;
using namespace quillmost::footage::testing;

struct Ride {
  TempFolder folder;
  std::vector<std::filesystem::path> paths;
};

const Ride& two_hour_ride(int fixes_per_second) {
  static std::map<int, std::unique_ptr<Ride>> rides;
  auto& ride = rides[fixes_per_second];
  if (!ride) {
    ride = std::make_unique<Ride>();
    RideScenario scenario;
    scenario.duration_s = 7200;
    scenario.fixes_per_second = fixes_per_second;
    scenario.stops = {{600, 660}, {3000, 3005}, {5000, 5300}};
    scenario.gps_gaps = {{1200, 1230}};
    ride->paths = write_ride(ride->folder, scenario, 16, 450);
  }
  return *ride;
}

void BM_ReadTwoHourChapteredVideo(benchmark::State& state) {
  const Ride& ride = two_hour_ride(static_cast<int>(state.range(0)));
  std::uint64_t bytes = 0;
  for (const auto& p : ride.paths) bytes += std::filesystem::file_size(p);
  for (auto _ : state) {
    VideoReading r = read_camera_video(ride.paths[5], 1440);
    if (!r.refusals.empty()) state.SkipWithError(r.refusals[0].reason.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["files_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ReadTwoHourChapteredVideo)->Arg(1)->Arg(18)->Unit(benchmark::kMillisecond);

// One 10-minute chapter whose picture data is a hole of `picture` bytes in
// a sparse file, with its movie box at the end as cameras write it.
struct LargeFile {
  TempFolder folder;
  std::filesystem::path path;
};

const LargeFile& large_file(std::uint64_t picture) {
  static std::map<std::uint64_t, std::unique_ptr<LargeFile>> files;
  auto& file = files[picture];
  if (!file) {
    file = std::make_unique<LargeFile>();
    Mp4Layout layout;
    layout.videos[0].timescale = 30000;
    layout.videos[0].delta = 1001;
    layout.videos[0].frames = 18000;
    layout.udta_gpmf = gopro_gpmf_block("HERO12 Black", 'W');
    RideScenario ride;
    ride.fixes_per_second = 18;
    layout.telemetry = ride_telemetry(ride, 0, 600);
    layout.picture_bytes = picture;
    const std::uint64_t data_start = 16;  // after a 16-byte mdat header
    quillmost::bytes::Bytes media;
    for (const auto& p : layout.telemetry->payloads) media.insert(media.end(), p.begin(), p.end());
    const quillmost::bytes::Bytes moov = box("moov", build_moov_body(layout, data_start));
    quillmost::bytes::BeWriter head;
    head.u32(1);
    head.tag("mdat");
    head.u64(16 + picture + media.size());
    file->path = file->folder.path() / "GX010001.MP4";
    const int fd = ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ::pwrite(fd, head.bytes().data(), 16, 0) == 16 &&
              ::pwrite(fd, media.data(), media.size(), static_cast<off_t>(16 + picture)) == static_cast<ssize_t>(media.size()) &&
              ::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(16 + picture + media.size())) ==
                  static_cast<ssize_t>(moov.size());
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("writing the large file failed");
  }
  return *file;
}

void BM_FactsOfLargeFile(benchmark::State& state) {
  const LargeFile& file = large_file(static_cast<std::uint64_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto facts = read_mp4_telemetry(file.path);
    if (!facts) state.SkipWithError(facts.error().message().c_str());
    benchmark::DoNotOptimize(facts);
  }
  state.SetLabel("our reader, facts and all telemetry");
}
BENCHMARK(BM_FactsOfLargeFile)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_FfprobeOfLargeFile(benchmark::State& state) {
  const LargeFile& file = large_file(static_cast<std::uint64_t>(state.range(0)) << 20);
  const quillmost::process::Command ffprobe{
      .program = "ffprobe", .args = {"-v", "quiet", "-show_format", "-show_streams", file.path.string()}};
  for (auto _ : state) {
    auto run = quillmost::process::run(ffprobe, std::chrono::minutes(1));
    if (!run || !run->status.success()) state.SkipWithError("ffprobe failed (is ffmpeg installed?)");
  }
  state.SetLabel("ffprobe -show_format -show_streams");
}
BENCHMARK(BM_FfprobeOfLargeFile)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// A 8 MB camera file whose telemetry track claims 8,388,608 one-byte
// samples: within the byte limits, it must be refused from its sample count
// at once, before any per-sample bookkeeping (the process's peak resident
// size stays near the file's own size).
void BM_RefuseMillionsOfOneByteTelemetrySamples(benchmark::State& state) {
  static const auto file = [] {
    auto made = std::make_unique<LargeFile>();
    Mp4Layout layout;
    layout.telemetry = TelemetrySpec{};
    layout.telemetry->one_byte_samples = 8'388'608;
    layout.picture_bytes = 8'388'608;
    made->path = made->folder.write("GH010006.MP4", build_mp4(layout));
    return made;
  }();
  for (auto _ : state) {
    auto facts = read_mp4_telemetry(file->path);
    if (facts) state.SkipWithError("the file was read");
    benchmark::DoNotOptimize(facts);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_RefuseMillionsOfOneByteTelemetrySamples)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
