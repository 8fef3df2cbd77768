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
//
//   quillmost-camera-clip package RECIPE.json FOLDER [--speed M/S]
//
// writes what a server's processing of the recipe leaves for the editor into
// FOLDER: camera.json (a camera track along the recipe's kept time, one frame
// a second at the ride's speed), light.json (a light report made from that
// recipe file, with its height profile: a steady climb with a bridge's hump
// in the middle fifth, the one steep band) and ride.json (the ride profile
// along it).
// Exit codes: 0 written, 1 the picture or recipe could not be used, 2 wrong
// usage.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
#include "common/digest.hpp"
#include "common/json.hpp"
#include "footage/recipe/camera_track.hpp"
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

std::optional<double> speed_of(std::string_view v) {
  double speed = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), speed);
  if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !(speed > 0)) return std::nullopt;
  return speed;
}

bool write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(o.flush());
}

// The heights of the road along the ride: rising 1 m in 100, with a hump
// of 2 m over the middle fifth of the ride (a bridge, as the server's
// processing finds one), steep enough to be shown for review.
constexpr double camera_height_m = 1.2;

struct Hump {
  double from_m;
  double to_m;
  double top_m = 2;
};
Hump hump_of(double length_m) { return {length_m * 0.4, length_m * 0.6}; }
double height_at(double d, const Hump& hump) {
  const double middle = (hump.from_m + hump.to_m) / 2;
  const double half = (hump.to_m - hump.from_m) / 2;
  const double rise = d > hump.from_m && d < hump.to_m ? hump.top_m * (1 - std::abs(d - middle) / half) : 0;
  return 200 + d / 100 + rise;
}
// Every 5 m along `length_m`, and the end.
std::vector<double> profile_points(double length_m) {
  std::vector<double> points;
  for (double d = 0;; d = std::min(d + 5, length_m)) {
    points.push_back(d);
    if (d >= length_m) break;
  }
  return points;
}

// The ride profile along `length_m`: northwards from the ride's start.
nlohmann::json ride_profile(double length_m) {
  const Hump hump = hump_of(length_m);
  nlohmann::json points = nlohmann::json::array();
  for (double d : profile_points(length_m)) {
    points.push_back({{"distance_m", d}, {"elevation_m", height_at(d, hump)}, {"lat", 45.0 + d / 111111.0}, {"lon", 7.0},
                      {"width_m", 6}});
  }
  return {{"points", points}, {"loops", false}};
}

// The light report's height profile over the same points: the measured
// heights with nothing edited yet, the gradient to the next point, every
// 10 m, and the hump as the one steep band.
nlohmann::json height_profile(double length_m) {
  const Hump hump = hump_of(length_m);
  const std::vector<double> at = profile_points(length_m);
  std::vector<double> heights;
  for (double d : at) heights.push_back(height_at(d, hump));
  std::vector<double> gradient;
  for (std::size_t i = 0; i < at.size(); ++i) {
    // To the next point; the last point keeps the gradient that led to it.
    const std::size_t a = i + 1 < at.size() || i == 0 ? i : i - 1;
    const std::size_t b = std::min(a + 1, at.size() - 1);
    gradient.push_back(at[b] > at[a] ? (heights[b] - heights[a]) / (at[b] - at[a]) * 100 : 0);
  }
  nlohmann::json every_10m = nlohmann::json::array();
  for (std::size_t i = 0; i < at.size(); i += 2) every_10m.push_back({at[i], gradient[i]});
  const double worst = hump.top_m / ((hump.to_m - hump.from_m) / 2) * 100;
  const nlohmann::json ridden = {{"distance_m", at}, {"elevation_m", heights}, {"gradient_pct", gradient},
                                 {"gradient_10m", every_10m},
                                 {"steep", {{{"from_m", hump.from_m}, {"to_m", hump.to_m}, {"worst_pct", worst}}}}};
  return {{"distance_m", at}, {"raw_m", heights}, {"edited_m", heights}, {"ridden", ridden}};
}

int package(const std::vector<std::string_view>& args) {
  if (args.size() != 2 && args.size() != 4)
    return fail("usage: quillmost-camera-clip package RECIPE.json FOLDER [--speed M/S]", 2);
  double speed = fx::RideScenario{}.speed_ms;
  if (args.size() == 4) {
    auto given = args[2] == "--speed" ? speed_of(args[3]) : std::nullopt;
    if (!given) return fail("--speed takes metres a second", 2);
    speed = *given;
  }
  std::ifstream in{std::filesystem::path(args[0]), std::ios::binary};
  if (!in) return fail(fmt::format("cannot open {}", args[0]));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto recipe = nlohmann::json::parse(text, nullptr, false);
  if (!recipe.is_object() || !recipe.contains("keep") || !recipe["keep"].is_array()) return fail("that is no recipe");
  double kept = 0;
  for (const auto& k : recipe["keep"]) {
    if (!k.is_object() || !k.value("from_s", nlohmann::json()).is_number() || !k.value("to_s", nlohmann::json()).is_number())
      return fail("the recipe's keep is not a list of spans");
    kept += std::max(0.0, k["to_s"].get<double>() - k["from_s"].get<double>());
  }
  if (!(kept > 0)) return fail("the recipe keeps nothing");

  footage::CameraTrack track;
  track.lens = {2560, 1440, 1900, 1900, 1280, 720, 0, 0, 0, 0};
  // The layers video the stand-in host serves: footage and depth side by side, 320 × 180.
  track.layer_size = {160, 180};
  track.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
  track.draw_range = {{0, 60, 8}};
  for (double t = 0;; t = std::min(t + 1, kept)) {
    footage::TrackedFrame frame;
    frame.t_s = t;
    frame.distance_m = t * speed;
    // Northwards (along −z, where the camera looks), 1.2 m above the road.
    frame.position_m = {0, camera_height_m, -frame.distance_m};
    frame.rotation = {0, 0, 0, 1};
    frame.road_height_m = 0;
    frame.road_width_m = 6;
    track.frames.push_back(frame);
    if (t >= kept) break;
  }
  const nlohmann::json inputs = {{"light_stage_version", 3}, {"recipe_sha256", digest::sha256_hex(text)},
                                 {"footage_sha256s", nlohmann::json::array()}, {"heavy_key", "server"},
                                 {"ladder_sha256", "l"}, {"layers_sha256", "y"}, {"lens_sha256", "n"},
                                 {"fuse_sha256", "f"}, {"blurs_sha256", "b"}, {"picture_sha256s", nlohmann::json::array()}};
  const Hump hump = hump_of(kept * speed);
  const nlohmann::json light = {{"version", 4}, {"inputs", inputs}, {"distance_m", kept * speed},
                                {"ascent_m", kept * speed / 100 + hump.top_m},
                                {"bridges_m", {{hump.from_m, hump.to_m}}}, {"gaps", nlohmann::json::array()},
                                {"profile", height_profile(kept * speed)},
                                {"track_report", nullptr}, {"blurs", nlohmann::json::object()},
                                {"outputs", nlohmann::json::object()}};
  const std::filesystem::path folder(args[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!write_file(folder / "camera.json", footage::serialize_camera_track(track)) ||
      !write_file(folder / "light.json", light.dump(2)) ||
      !write_file(folder / "ride.json", ride_profile(kept * speed).dump()))
    return fail(fmt::format("cannot write into {}", folder.string()));
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "package") return package({args.begin() + 1, args.end()});
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: quillmost-camera-clip PICTURE.mp4 OUT.MP4 [--stop FROM-TO]... [--speed M/S]\n"
                 "       quillmost-camera-clip package RECIPE.json FOLDER [--speed M/S]\n");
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
      auto speed = speed_of(args[i + 1]);
      if (!speed) return fail("--speed takes metres a second", 2);
      ride.speed_ms = *speed;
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

  if (!write_file(out_path, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()))) return fail(fmt::format("cannot write {}", out_path.string()));
  return 0;
}

}  // namespace
}  // namespace quillmost::camera_clip

int main(int argc, char** argv) { return quillmost::camera_clip::run(argc, argv); }
