// quillmost-camera-clip: a picture file becomes a camera video.
//
//   quillmost-camera-clip PICTURE.mp4 OUT.MP4 [--stop FROM-TO]... [--speed M/S]
//
// PICTURE is an MP4 as ffmpeg writes it without fast start (the media data,
// then the movie box). OUT is the same picture, byte for byte at the same
// offsets, with one telemetry payload per second of the picture (GPS fixes at
// ten a second, orientation and motion; the rider stands still in each
// --stop span, given in seconds) in a second media data box, and the movie
// box holding the picture's tracks, a telemetry track pointing into it and
// the camera's user data (model and lens). The same picture and switches
// always make the same bytes.
// Exit codes: 0 written, 1 the picture could not be used, 2 wrong usage.

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "footage/camera/mp4.hpp"
#include "footage/testing/fixtures.hpp"

namespace quillmost::camera_clip {
namespace {

using quillmost::bytes::Bytes;
using quillmost::bytes::ByteView;
namespace fx = quillmost::footage::testing;

struct Box {
  std::string type;
  std::size_t at = 0;    // of its header
  std::size_t size = 0;  // header included
  std::size_t body = 0;  // offset of its body
};

std::uint64_t be(ByteView b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The boxes laid one after the other in [from, to); none when they do not
// fit exactly.
std::optional<std::vector<Box>> boxes(ByteView b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  std::size_t at = from;
  while (at < to) {
    if (to - at < 8) return std::nullopt;
    std::uint64_t size = be(b, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (to - at < 16) return std::nullopt;
      size = be(b, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < header || size > to - at) return std::nullopt;
    out.push_back({std::string(reinterpret_cast<const char*>(b.data() + at + 4), 4), at, static_cast<std::size_t>(size),
                   at + header});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

std::optional<std::pair<double, double>> span_of(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  double from = 0, to = 0;
  const auto a = std::from_chars(text.data(), text.data() + dash, from);
  const auto b = std::from_chars(text.data() + dash + 1, text.data() + text.size(), to);
  if (a.ec != std::errc{} || a.ptr != text.data() + dash || b.ec != std::errc{} || b.ptr != text.data() + text.size() ||
      !(from >= 0) || !(to > from))
    return std::nullopt;
  return std::pair{from, to};
}

int fail(const std::string& why, int code = 1) {
  std::fprintf(stderr, "quillmost-camera-clip: %s\n", why.c_str());
  return code;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: quillmost-camera-clip PICTURE.mp4 OUT.MP4 [--stop FROM-TO]... [--speed M/S]\n");
    return 2;
  }
  const std::filesystem::path picture(args[0]);
  const std::filesystem::path out_path(args[1]);
  fx::RideScenario ride;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", args[i]), 2);
    if (args[i] == "--stop") {
      auto span = span_of(args[i + 1]);
      if (!span) return fail(fmt::format("--stop takes FROM-TO in seconds, not {}", args[i + 1]), 2);
      ride.stops.push_back({span->first, span->second});
    } else if (args[i] == "--speed") {
      const std::string_view v = args[i + 1];
      double speed = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), speed);
      if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !(speed > 0)) return fail("--speed takes metres a second", 2);
      ride.speed_ms = speed;
    } else {
      return fail(fmt::format("unknown switch {}", args[i]), 2);
    }
  }

  std::ifstream in(picture, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", picture.string()));
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto top = boxes(file, 0, file.size());
  if (!top || top->empty() || top->back().type != "moov")
    return fail("the picture must end in its movie box (an MP4 written without fast start)");
  const Box moov = top->back();

  // Its length, as the program's own reader finds it.
  auto read = quillmost::footage::read_mp4_telemetry(picture);
  if (!read) return fail(fmt::format("the picture cannot be read: {}", read.error().message()));
  if (read->video_tracks.empty()) return fail("the picture has no video track");
  const int seconds = static_cast<int>(std::ceil(read->duration_s - 1e-6));
  if (seconds < 1) return fail("the picture is shorter than a second");

  // The telemetry's media data goes where the movie box stood; the picture's
  // offsets stay as they are.
  fx::Mp4Layout layout;
  layout.videos.clear();
  layout.picture_bytes = 0;
  layout.movie_duration = static_cast<std::uint64_t>(seconds) * 1000;
  layout.udta_gpmf = fx::gopro_gpmf_block("HERO12 Black", 'L');
  layout.telemetry = fx::ride_telemetry(ride, 0, seconds);
  layout.telemetry->track_id = 1000;
  Bytes media;
  for (const auto& p : layout.telemetry->payloads) media.insert(media.end(), p.begin(), p.end());
  const Bytes media_box = fx::box("mdat", media);
  const Bytes ours = fx::build_moov_body(layout, moov.at + 8);
  auto our_boxes = boxes(ours, 0, ours.size());
  auto their_boxes = boxes(file, moov.body, moov.at + moov.size);
  if (!our_boxes || !their_boxes) return fail("the picture's movie box is not a list of boxes");

  Bytes body;
  auto append = [&body](ByteView from, const Box& b) { body.insert(body.end(), from.begin() + b.at, from.begin() + b.at + b.size); };
  // The picture's own user data (the encoder's name) gives way to the camera's.
  for (const auto& b : *their_boxes)
    if (b.type != "udta") append(file, b);
  for (const auto& b : *our_boxes)
    if (b.type != "mvhd") append(ours, b);

  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(moov.at));
  out.insert(out.end(), media_box.begin(), media_box.end());
  const Bytes moov_box = fx::box("moov", body);
  out.insert(out.end(), moov_box.begin(), moov_box.end());

  std::ofstream o(out_path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!o.flush()) return fail(fmt::format("cannot write {}", out_path.string()));
  return 0;
}

}  // namespace
}  // namespace quillmost::camera_clip

int main(int argc, char** argv) { return quillmost::camera_clip::run(argc, argv); }
