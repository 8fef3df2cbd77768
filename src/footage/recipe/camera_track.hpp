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
struct CameraTrack {
  std::uint32_t version = camera_track_version;
  PinholeLens lens;
  LayerSize layer_size;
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
// lighting, draw_range and frames in that order.
std::string serialize_camera_track(const CameraTrack& track);
nlohmann::ordered_json camera_track_to_json(const CameraTrack& track);
// The track as camera_track_to_json writes it, and its interface type.
void json_write(json::ValueWriter& w, const CameraTrack& track);
constexpr std::string_view json_typescript(json::Tag<CameraTrack>) {
  return "{ version: number; lens: { kind: \"pinhole\"; width_px: number; height_px: number; fx: number; fy: number; "
         "cx: number; cy: number; k1: number; k2: number; p1: number; p2: number }; "
         "layer_size: { width_px: number; height_px: number }; view: { kind: \"fixed\" }; "
         "lighting: LightingKeyframe[]; draw_range: DrawRangeKeyframe[]; frames: { t_s: number; distance_m: number; "
         "position_m: number[]; rotation: number[]; road_height_m: number; road_centre_offset_m: number; "
         "road_width_m: number }[] }";
}
constexpr json::Refers<LightingKeyframe, DrawRangeKeyframe> json_typescript_refers(json::Tag<CameraTrack>) {
  return {};
}
// One member of an object being written, under "frames", "lighting" or
// "draw_range".
void serialize_camera_track_frames(nlohmann::ordered_json& object, const CameraTrack& track);
void serialize_camera_track_lighting(nlohmann::ordered_json& object, const CameraTrack& track);
void serialize_camera_track_draw_range(nlohmann::ordered_json& object, const CameraTrack& track);

std::expected<PinholeLens, json::Error> read_pinhole_lens(const json::Node& node);
std::expected<LayerSize, json::Error> read_layer_size(const json::Node& node);
std::expected<TrackedFrame, json::Error> read_tracked_frame(const json::Node& node);

}  // namespace quillmost::footage
