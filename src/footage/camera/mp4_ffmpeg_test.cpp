// The container reader against files written by a foreign muxer (ffmpeg):
// it must find the duration, frame rate, picture size and sample count that
// ffprobe reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "footage/testing/fixtures.hpp"
#include "footage/camera/mp4.hpp"

namespace quillmost::footage {
namespace {

// Runs a program to its end; answers its standard output, or none when it
// cannot start or fails.
std::optional<std::string> run(const std::string& program, std::vector<std::string> args) {
  auto finished = process::run({.program = program, .args = std::move(args)}, std::chrono::minutes(2));
  if (!finished || !finished->status.success()) return std::nullopt;
  return std::move(finished->out);
}

bool have(const std::string& program) { return process::find_in_path(program).has_value(); }

// The name is looked for with a space on each side, so that libx264 is not found inside
// libx264rgb. When ffmpeg cannot run, the answer is false.
bool has_encoder(const std::string& name) {
  auto list = run("ffmpeg", {"-hide_banner", "-encoders"});
  return list && list->find(" " + name + " ") != std::string::npos;
}

struct Probe {
  double duration_s;
  double frame_rate;
  int width;
  int height;
  long long samples;
  std::string tag;
};

Probe probe(const std::filesystem::path& file) {
  // Only v:0 is selected, so the stream wanted is streams[0]; -count_packets makes ffprobe read
  // the stream through to fill nb_read_packets.
  auto out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                            "stream=width,height,r_frame_rate,nb_read_packets,codec_tag_string:format=duration",
                            "-of", "json", file.string()});
  EXPECT_TRUE(out);
  auto j = nlohmann::json::parse(out.value_or("{}"));
  const auto& s = j["streams"][0];
  // ffprobe writes the rate as a fraction, such as 30000/1001, which comes to about 29.97. The
  // duration and the packet count are strings too, hence stod and stoll below.
  const std::string rate = s["r_frame_rate"];
  const auto slash = rate.find('/');
  return {std::stod(j["format"]["duration"].get<std::string>()),
          std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)),
          s["width"].get<int>(),
          s["height"].get<int>(),
          std::stoll(s["nb_read_packets"].get<std::string>()),
          s["codec_tag_string"]};
}

struct Case {
  const char* name;
  const char* encoder;
  std::vector<std::string> options;
  const char* tag;
};

// googletest finds this by argument-dependent lookup and names the case in a failure instead of
// dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FfmpegFiles : public ::testing::TestWithParam<Case> {};

TEST_P(FfmpegFiles, ReaderAgreesWithFfprobe) {
  const Case& c = GetParam();
  // A skip returns from the test at once, so a machine without the tools reports no failure.
  if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh)";
  if (!has_encoder(c.encoder)) GTEST_SKIP() << c.encoder << " is not available";
  testing::TempFolder folder;
  const auto file = folder.path() / "clip.mp4";
  // At 30000/1001 frame 59 starts at 1.969 s and frame 60 would start at 2.002 s, so a clip cut at
  // 2 s holds 60 frames.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=30000/1001", "-t", "2", "-pix_fmt", "yuv420p",
                                   "-c:v", c.encoder};
  // ffmpeg applies options to the next file named, so these must come before the output path.
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(file.string());
  ASSERT_TRUE(run("ffmpeg", args)) << "ffmpeg " << c.encoder << " failed";
  const Probe expected = probe(file);
  auto read = read_mp4_telemetry(file);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->video_tracks.size(), 1U);
  const VideoTrack& v = read->video_tracks[0];
  EXPECT_EQ(fourcc_text(v.codec), c.tag);
  EXPECT_EQ(expected.tag, c.tag);
  EXPECT_EQ(v.width, expected.width);
  EXPECT_EQ(v.height, expected.height);
  EXPECT_NEAR(v.frame_rate, expected.frame_rate, 1e-6);
  // The tolerance leaves room for a duration rounded to whole milliseconds.
  EXPECT_NEAR(read->duration_s, expected.duration_s, 0.0015);
  // The reader keeps no per-sample video table: its duration at its frame
  // rate must come to the samples ffprobe counted.
  EXPECT_EQ(std::llround(read->duration_s * v.frame_rate), expected.samples);
  // Only the Fragmented case is meant to get here. The clip has a single track, so entry 0 is the
  // video, and its tally must cover the runs of every fragment.
  if (read->fragments) {
    EXPECT_EQ(static_cast<long long>(read->fragments->tracks.at(0).samples), expected.samples);
  }
}

// With a key frame at least every 15 frames and a new fragment at each, the 60 frames of the
// Fragmented case spread over four fragments or more. ffmpeg would tag HEVC as hev1 by default, so
// that case asks for hvc1. The last argument turns each name into part of a test name, so names
// must be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Muxer, FfmpegFiles,
    ::testing::Values(Case{"MoovAtEnd", "libx264", {"-preset", "ultrafast"}, "avc1"},
                      Case{"FastStart", "libx264", {"-preset", "ultrafast", "-movflags", "+faststart"}, "avc1"},
                      Case{"Fragmented", "libx264", {"-preset", "ultrafast", "-movflags", "frag_keyframe+empty_moov", "-g", "15"},
                           "avc1"},
                      Case{"Hevc", "libx265", {"-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params", "log-level=none"},
                           "hvc1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmost::footage
