#pragma once
// The bake settings: how the heavy video tool runs the five heavy stages of
// a bake (reconstruct, fuse, layers, encode, privacy; plan and light have no
// section). The same document is a settings file that the bake runner's
// configuration names, the built-in quality preset, and the copy inside the
// bake state.
//
// Every record reads from a JSON object (members in any order) or from an
// array of its members in declaration order; a member the record does not
// have, null, and a missing member without a default are refused. The fuse
// section is any JSON object, held whole with its keys in ascending order at
// every level; numbers in it keep their integer or fractional form.
//
//   auto settings = footage::read_bake_settings_text(bytes);  // the bake state's copy
//   nlohmann::ordered_json doc = footage::bake_settings_to_json(*settings);

#include "common/json.hpp"
#include "footage/errors.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t bake_settings_version = 11;

struct ReconstructSettings {
  double section_s = 0;
  double step_s = 0;
  double rate_fps = 0;
  std::uint32_t width_px = 0;
  std::string features;
  std::uint32_t max_features = 0;
  std::string matcher;
  std::string mapper = "colmap-incremental";
  std::uint32_t overlap_frames = 0;
  double tracked_share_floor = 0;
  std::uint32_t lens_windows = 0;
  double lens_window_s = 0;
  double lens_max_change = 0;
  friend bool operator==(const ReconstructSettings&, const ReconstructSettings&) = default;
};

struct LayersSettings {
  std::string depth_model;
  std::string road_user_model;
  std::string precision = "fp32";
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double layer_fps = 0;
  std::uint32_t chunk_frames = 0;
  std::uint32_t warm_frames = 0;
  friend bool operator==(const LayersSettings&, const LayersSettings&) = default;
};

// One rendition of the video ladder.
struct Rung {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bitrate = 0;  // bits per second
  friend bool operator==(const Rung&, const Rung&) = default;
};

struct EncodeSettings {
  std::vector<Rung> rungs;
  friend bool operator==(const EncodeSettings&, const EncodeSettings&) = default;
};

struct ScoreFloors {
  double face = 0;
  double plate = 0;
  friend bool operator==(const ScoreFloors&, const ScoreFloors&) = default;
};

struct LargestBox {
  double width = 0;   // share of the picture's width
  double height = 0;  // share of the picture's height
  friend bool operator==(const LargestBox&, const LargestBox&) = default;
};

struct LargestBoxes {
  LargestBox face;
  LargestBox plate;
  friend bool operator==(const LargestBoxes&, const LargestBoxes&) = default;
};

struct MaskSettings {
  double depth_margin = 0;
  std::uint32_t feather_px = 0;
  friend bool operator==(const MaskSettings&, const MaskSettings&) = default;
};

struct BlurMethodSettings {
  std::string method;
  double strength = 0;
  friend bool operator==(const BlurMethodSettings&, const BlurMethodSettings&) = default;
};

struct PrivacySettings {
  std::vector<std::string> models;
  std::uint32_t stride_frames = 0;
  std::string precision = "fp32";
  bool follow = false;
  ScoreFloors min_score;
  double bridge_s = 0;
  double grow_s = 0;
  double keyframe_tolerance = 0;
  LargestBoxes largest_box;
  MaskSettings mask;
  BlurMethodSettings blur;
  friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;
};

// Encode stands before privacy here, while the bake stages run privacy
// before encode.
struct BakeSettings {
  std::uint32_t version = bake_settings_version;
  ReconstructSettings reconstruct;
  nlohmann::json fuse = nlohmann::json::object();  // keys sorted at every level
  LayersSettings layers;
  EncodeSettings encode;
  PrivacySettings privacy;
  friend bool operator==(const BakeSettings&, const BakeSettings&) = default;
};

// The record readers, found by the JSON layer through Tag<T>.
std::expected<ReconstructSettings, json::Error> json_read(json::Tag<ReconstructSettings>, const json::Node& node);
std::expected<LayersSettings, json::Error> json_read(json::Tag<LayersSettings>, const json::Node& node);
std::expected<Rung, json::Error> json_read(json::Tag<Rung>, const json::Node& node);
std::expected<EncodeSettings, json::Error> json_read(json::Tag<EncodeSettings>, const json::Node& node);
std::expected<ScoreFloors, json::Error> json_read(json::Tag<ScoreFloors>, const json::Node& node);
std::expected<LargestBox, json::Error> json_read(json::Tag<LargestBox>, const json::Node& node);
std::expected<LargestBoxes, json::Error> json_read(json::Tag<LargestBoxes>, const json::Node& node);
std::expected<MaskSettings, json::Error> json_read(json::Tag<MaskSettings>, const json::Node& node);
std::expected<BlurMethodSettings, json::Error> json_read(json::Tag<BlurMethodSettings>, const json::Node& node);
std::expected<PrivacySettings, json::Error> json_read(json::Tag<PrivacySettings>, const json::Node& node);
std::expected<BakeSettings, json::Error> json_read(json::Tag<BakeSettings>, const json::Node& node);

// The document's shape only: any u32 version reads, nothing is merged or
// validated. Text refuses a member given twice; a parsed value has kept the
// later one already.
std::expected<BakeSettings, json::Error> read_bake_settings_text(std::string_view text);
std::expected<BakeSettings, json::Error> read_bake_settings_value(const nlohmann::json& value);

// Every member in declaration order, defaulted ones too.
nlohmann::ordered_json bake_settings_to_json(const BakeSettings& settings);

// ---------------------------------------------------------------------------
// Settings files: version, preset and validation

// "colmap-incremental" and "fp32": what documents older than these members
// take.
std::string default_mapper();
std::string default_precision();

// The built-in quality preset (version 11, passes every rule).
const BakeSettings& quality_preset();
// Its text, compiled in.
std::string_view quality_preset_text();

// A settings file's text: the version (8 to 11, upgraded to 11), the members
// added since version 8, the records, the fuse section tested member for
// member against the preset's, then the validation rules in order. Version
// or Unreadable with the first failure.
std::expected<BakeSettings, FootageError> read_bake_settings(std::string_view text);

// `given` tested against the preset's value at the same place, named `path`
// in messages: the result (integers given where the preset holds floats
// become floats), or Unreadable with the first fault.
std::expected<nlohmann::json, FootageError> merge_over_preset(const nlohmann::json& given, const nlohmann::json& preset,
                                                              const std::string& path);

// The message of the first privacy rule broken, or none.
std::optional<std::string> check_privacy_settings(const PrivacySettings& privacy);

// Whether fuse.sources.<source>.on is the boolean true.
bool fuse_source_on(const nlohmann::json& fuse, std::string_view source);

// A generic value with its object keys in ascending order at every level,
// as the ordered form the writers take.
nlohmann::ordered_json sorted_ordered(const nlohmann::json& value);

}  // namespace quillmost::footage
