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

#include "common/json_record.hpp"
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
// The settings file's records: keys in any order, unknown keys refused.
inline constexpr json::RecordRules settings_rules{};

constexpr auto json_record(json::Tag<ReconstructSettings>) {
  using R = ReconstructSettings;
  return json::record<R>("ReconstructSettings", settings_rules,  //
                         json::field("section_s", &R::section_s),
                         json::field("step_s", &R::step_s),
                         json::field("rate_fps", &R::rate_fps),
                         json::field("width_px", &R::width_px),
                         json::field("features", &R::features),
                         json::field("max_features", &R::max_features),
                         json::field("matcher", &R::matcher),
                         json::field("mapper", &R::mapper, json::defaulted),
                         json::field("overlap_frames", &R::overlap_frames),
                         json::field("tracked_share_floor", &R::tracked_share_floor),
                         json::field("lens_windows", &R::lens_windows),
                         json::field("lens_window_s", &R::lens_window_s),
                         json::field("lens_max_change", &R::lens_max_change));
}

constexpr auto json_record(json::Tag<LayersSettings>) {
  using L = LayersSettings;
  return json::record<L>("LayersSettings", settings_rules,  //
                         json::field("depth_model", &L::depth_model),
                         json::field("road_user_model", &L::road_user_model),
                         json::field("precision", &L::precision, json::defaulted),
                         json::field("width_px", &L::width_px),
                         json::field("height_px", &L::height_px),
                         json::field("layer_fps", &L::layer_fps),
                         json::field("chunk_frames", &L::chunk_frames),
                         json::field("warm_frames", &L::warm_frames));
}

constexpr auto json_record(json::Tag<Rung>) {
  using R = Rung;
  return json::record<R>("Rung", settings_rules,  //
                         json::field("name", &R::name),
                         json::field("width", &R::width),
                         json::field("height", &R::height),
                         json::field("bitrate", &R::bitrate));
}

constexpr auto json_record(json::Tag<EncodeSettings>) {
  return json::record<EncodeSettings>("EncodeSettings", settings_rules,  //
                                      json::field("rungs", &EncodeSettings::rungs));
}

constexpr auto json_record(json::Tag<ScoreFloors>) {
  return json::record<ScoreFloors>("ScoreFloors", settings_rules,  //
                                   json::field("face", &ScoreFloors::face),
                                   json::field("plate", &ScoreFloors::plate));
}

constexpr auto json_record(json::Tag<LargestBox>) {
  return json::record<LargestBox>("LargestBox", settings_rules,  //
                                  json::field("width", &LargestBox::width),
                                  json::field("height", &LargestBox::height));
}

constexpr auto json_record(json::Tag<LargestBoxes>) {
  return json::record<LargestBoxes>("LargestBoxes", settings_rules,  //
                                    json::field("face", &LargestBoxes::face),
                                    json::field("plate", &LargestBoxes::plate));
}

constexpr auto json_record(json::Tag<MaskSettings>) {
  return json::record<MaskSettings>("MaskSettings", settings_rules,  //
                                    json::field("depth_margin", &MaskSettings::depth_margin),
                                    json::field("feather_px", &MaskSettings::feather_px));
}

constexpr auto json_record(json::Tag<BlurMethodSettings>) {
  return json::record<BlurMethodSettings>("BlurMethodSettings", settings_rules,  //
                                          json::field("method", &BlurMethodSettings::method),
                                          json::field("strength", &BlurMethodSettings::strength));
}

constexpr auto json_record(json::Tag<PrivacySettings>) {
  using P = PrivacySettings;
  return json::record<P>("PrivacySettings", settings_rules,  //
                         json::field("models", &P::models),
                         json::field("stride_frames", &P::stride_frames),
                         json::field("precision", &P::precision, json::defaulted),
                         json::field("follow", &P::follow, json::defaulted),
                         json::field("min_score", &P::min_score),
                         json::field("bridge_s", &P::bridge_s),
                         json::field("grow_s", &P::grow_s),
                         json::field("keyframe_tolerance", &P::keyframe_tolerance),
                         json::field("largest_box", &P::largest_box),
                         json::field("mask", &P::mask),
                         json::field("blur", &P::blur));
}

// The fuse section: any object, held whole (written with its keys sorted).
std::expected<nlohmann::json, json::Error> read_fuse(const json::Node& node);

constexpr auto json_record(json::Tag<BakeSettings>) {
  using B = BakeSettings;
  return json::record<B>("BakeSettings", settings_rules,  //
                         json::field("version", &B::version),
                         json::field("reconstruct", &B::reconstruct),
                         json::field("fuse", &B::fuse).reading(read_fuse),
                         json::field("layers", &B::layers),
                         json::field("encode", &B::encode),
                         json::field("privacy", &B::privacy));
}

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
