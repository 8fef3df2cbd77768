#pragma once
// The camera track: what the heavy video tool writes ("<stem>.camera.json")
// once it has processed a filmed route. For every tracked picture it says
// where along the route the camera was, how it stood and where the road lay;
// beside the frames it carries the solved lens, the size of the picture
// layers, the view and the lighting and draw-range keyframes.
//
// A frame's `t_s` counts seconds of kept footage: the recipe's keep ranges
// laid end to end, the cut footage between them left out (so t_s = 0 is the
// start of the first kept range). footage/time_bases.hpp converts between
// that time, video time and route distance.
//
//   auto track = footage::read_camera_track(bytes);  // read, then checked
//   if (!track) log(track.error().message());
//
// Reading is from the bytes in the order of the text, and every reading
// error names its line and column. Keys the track's own records do not
// define are skipped (the keyframes, which are recipe records, refuse them);
// a key given twice is refused.

#include "common/json.hpp"
#include "common/json_record.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/keyframes.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t camera_track_version = 4;

// The one lens kind, "pinhole": focal lengths and principal point in pixels
// of a width_px by height_px picture, and the distortion coefficients.
struct PinholeLens {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double fx = 0;
  double fy = 0;
  double cx = 0;
  double cy = 0;
  double k1 = 0;
  double k2 = 0;
  double p1 = 0;
  double p2 = 0;
  friend bool operator==(const PinholeLens&, const PinholeLens&) = default;
};

struct LayerSize {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  friend bool operator==(const LayerSize&, const LayerSize&) = default;
};

struct TrackedFrame {
  double t_s = 0;  // seconds of kept footage
  double distance_m = 0;
  std::array<double, 3> position_m{};
  std::array<double, 4> rotation{};  // a unit quaternion
  double road_height_m = 0;
  double road_centre_offset_m = 0;
  double road_width_m = 0;
  friend bool operator==(const TrackedFrame&, const TrackedFrame&) = default;
};

// The view has one kind, "fixed", with nothing more to it.
struct FixedView {
  friend bool operator==(const FixedView&, const FixedView&) = default;
};

struct CameraTrack {
  std::uint32_t version = camera_track_version;
  PinholeLens lens;
  LayerSize layer_size;
  FixedView view;
  std::vector<LightingKeyframe> lighting;
  std::vector<DrawRangeKeyframe> draw_range;
  std::vector<TrackedFrame> frames;
  friend bool operator==(const CameraTrack&, const CameraTrack&) = default;
};

// Reads the bytes, then checks the track; the first failure is the answer.
std::expected<CameraTrack, FootageError> read_camera_track(std::string_view bytes);
// Only the reading: the JSON reader's message with its position.
std::expected<CameraTrack, json::Error> parse_camera_track(std::string_view bytes);

// What every user of a track relies on: version 4, a plausible lens, a
// layer size, keyframe lists in order with usable values, at least two
// frames with finite numbers, unit rotations and rising times and distances.
std::expected<void, FootageError> check_camera_track(const CameraTrack& track);

// The track as the interface reads it: compact JSON with the keys version,
// lens ("kind": "pinhole" first), layer_size, view ({"kind": "fixed"}),
// lighting, draw_range and frames in that order, exponents signed.
std::string serialize_camera_track(const CameraTrack& track);

// The track's records. Keys they do not declare are skipped; the lens and
// the view are objects tagged by "kind" (read and written by hand around
// the lens's declared members).
inline constexpr json::RecordRules track_rules{.unknown = json::UnknownMembers::Skip};

constexpr auto json_record(json::Tag<PinholeLens>) {
  using L = PinholeLens;
  return json::record<L>("PinholeLens", track_rules, json::field("width_px", &L::width_px),
                         json::field("height_px", &L::height_px), json::field("fx", &L::fx), json::field("fy", &L::fy),
                         json::field("cx", &L::cx), json::field("cy", &L::cy), json::field("k1", &L::k1),
                         json::field("k2", &L::k2), json::field("p1", &L::p1), json::field("p2", &L::p2));
}
std::expected<PinholeLens, json::Error> json_read(json::Tag<PinholeLens>, const json::Node& node);
void json_write(json::ValueWriter& w, const PinholeLens& lens);
std::string json_typescript(json::Tag<PinholeLens>);

std::expected<FixedView, json::Error> json_read(json::Tag<FixedView>, const json::Node& node);
void json_write(json::ValueWriter& w, const FixedView& view);
constexpr std::string_view json_typescript(json::Tag<FixedView>) { return "{ kind: \"fixed\" }"; }

constexpr auto json_record(json::Tag<LayerSize>) {
  using S = LayerSize;
  return json::record<S>("LayerSize", track_rules, json::field("width_px", &S::width_px),
                         json::field("height_px", &S::height_px));
}

constexpr auto json_record(json::Tag<TrackedFrame>) {
  using F = TrackedFrame;
  return json::record<F>("TrackedFrame", track_rules, json::field("t_s", &F::t_s),
                         json::field("distance_m", &F::distance_m), json::field("position_m", &F::position_m),
                         json::field("rotation", &F::rotation), json::field("road_height_m", &F::road_height_m),
                         json::field("road_centre_offset_m", &F::road_centre_offset_m),
                         json::field("road_width_m", &F::road_width_m));
}

constexpr auto json_record(json::Tag<CameraTrack>) {
  using T = CameraTrack;
  return json::record<T>("CameraTrack", track_rules, json::field("version", &T::version),
                         json::field("lens", &T::lens), json::field("layer_size", &T::layer_size),
                         json::field("view", &T::view), json::field("lighting", &T::lighting),
                         json::field("draw_range", &T::draw_range), json::field("frames", &T::frames));
}

}  // namespace quillmost::footage
