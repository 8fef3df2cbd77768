#include "footage/bake/bake_settings.hpp"

#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

std::expected<ReconstructSettings, json::Error> json_read(json::Tag<ReconstructSettings>, const json::Node& node) {
  RecordReader r(node, "struct ReconstructSettings");
  ReconstructSettings s;
  r.required("section_s", s.section_s);
  r.required("step_s", s.step_s);
  r.required("rate_fps", s.rate_fps);
  r.required("width_px", s.width_px);
  r.required("features", s.features);
  r.required("max_features", s.max_features);
  r.required("matcher", s.matcher);
  r.defaulted("mapper", s.mapper, std::string("colmap-incremental"));
  r.required("overlap_frames", s.overlap_frames);
  r.required("tracked_share_floor", s.tracked_share_floor);
  r.required("lens_windows", s.lens_windows);
  r.required("lens_window_s", s.lens_window_s);
  r.required("lens_max_change", s.lens_max_change);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<LayersSettings, json::Error> json_read(json::Tag<LayersSettings>, const json::Node& node) {
  RecordReader r(node, "struct LayersSettings");
  LayersSettings s;
  r.required("depth_model", s.depth_model);
  r.required("road_user_model", s.road_user_model);
  r.defaulted("precision", s.precision, std::string("fp32"));
  r.required("width_px", s.width_px);
  r.required("height_px", s.height_px);
  r.required("layer_fps", s.layer_fps);
  r.required("chunk_frames", s.chunk_frames);
  r.required("warm_frames", s.warm_frames);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<Rung, json::Error> json_read(json::Tag<Rung>, const json::Node& node) {
  RecordReader r(node, "struct Rung");
  Rung s;
  r.required("name", s.name);
  r.required("width", s.width);
  r.required("height", s.height);
  r.required("bitrate", s.bitrate);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<EncodeSettings, json::Error> json_read(json::Tag<EncodeSettings>, const json::Node& node) {
  RecordReader r(node, "struct EncodeSettings");
  EncodeSettings s;
  r.required("rungs", s.rungs);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<ScoreFloors, json::Error> json_read(json::Tag<ScoreFloors>, const json::Node& node) {
  RecordReader r(node, "struct ScoreFloors");
  ScoreFloors s;
  r.required("face", s.face);
  r.required("plate", s.plate);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<LargestBox, json::Error> json_read(json::Tag<LargestBox>, const json::Node& node) {
  RecordReader r(node, "struct LargestBox");
  LargestBox s;
  r.required("width", s.width);
  r.required("height", s.height);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<LargestBoxes, json::Error> json_read(json::Tag<LargestBoxes>, const json::Node& node) {
  RecordReader r(node, "struct LargestBoxes");
  LargestBoxes s;
  r.required("face", s.face);
  r.required("plate", s.plate);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<MaskSettings, json::Error> json_read(json::Tag<MaskSettings>, const json::Node& node) {
  RecordReader r(node, "struct MaskSettings");
  MaskSettings s;
  r.required("depth_margin", s.depth_margin);
  r.required("feather_px", s.feather_px);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<BlurMethodSettings, json::Error> json_read(json::Tag<BlurMethodSettings>, const json::Node& node) {
  RecordReader r(node, "struct BlurMethodSettings");
  BlurMethodSettings s;
  r.required("method", s.method);
  r.required("strength", s.strength);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<PrivacySettings, json::Error> json_read(json::Tag<PrivacySettings>, const json::Node& node) {
  RecordReader r(node, "struct PrivacySettings");
  PrivacySettings s;
  r.required("models", s.models);
  r.required("stride_frames", s.stride_frames);
  r.defaulted("precision", s.precision, std::string("fp32"));
  r.defaulted("follow", s.follow, false);
  r.required("min_score", s.min_score);
  r.required("bridge_s", s.bridge_s);
  r.required("grow_s", s.grow_s);
  r.required("keyframe_tolerance", s.keyframe_tolerance);
  r.required("largest_box", s.largest_box);
  r.required("mask", s.mask);
  r.required("blur", s.blur);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

namespace {

// The fuse section: any object, held whole.
std::expected<nlohmann::json, json::Error> read_fuse(const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  return json::to_value(node);
}

}  // namespace

std::expected<BakeSettings, json::Error> json_read(json::Tag<BakeSettings>, const json::Node& node) {
  RecordReader r(node, "struct BakeSettings");
  BakeSettings s;
  r.required("version", s.version);
  r.required("reconstruct", s.reconstruct);
  r.required_with("fuse", s.fuse, read_fuse);
  r.required("layers", s.layers);
  r.required("encode", s.encode);
  r.required("privacy", s.privacy);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

std::expected<BakeSettings, json::Error> read_bake_settings_text(std::string_view text) {
  return json::read_text<BakeSettings>(text);
}

std::expected<BakeSettings, json::Error> read_bake_settings_value(const nlohmann::json& value) {
  return json::read_value<BakeSettings>(value);
}

nlohmann::ordered_json sorted_ordered(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) o[key] = sorted_ordered(member);  // std::map: ascending
    return o;
  }
  if (value.is_array()) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& item : value) a.push_back(sorted_ordered(item));
    return a;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return nullptr;
  }
}

namespace {

nlohmann::ordered_json box_json(const LargestBox& b) {
  nlohmann::ordered_json o;
  o["width"] = b.width;
  o["height"] = b.height;
  return o;
}

}  // namespace

nlohmann::ordered_json bake_settings_to_json(const BakeSettings& s) {
  using OJ = nlohmann::ordered_json;
  const ReconstructSettings& rc = s.reconstruct;
  OJ reconstruct;
  reconstruct["section_s"] = rc.section_s;
  reconstruct["step_s"] = rc.step_s;
  reconstruct["rate_fps"] = rc.rate_fps;
  reconstruct["width_px"] = rc.width_px;
  reconstruct["features"] = rc.features;
  reconstruct["max_features"] = rc.max_features;
  reconstruct["matcher"] = rc.matcher;
  reconstruct["mapper"] = rc.mapper;
  reconstruct["overlap_frames"] = rc.overlap_frames;
  reconstruct["tracked_share_floor"] = rc.tracked_share_floor;
  reconstruct["lens_windows"] = rc.lens_windows;
  reconstruct["lens_window_s"] = rc.lens_window_s;
  reconstruct["lens_max_change"] = rc.lens_max_change;

  const LayersSettings& ly = s.layers;
  OJ layers;
  layers["depth_model"] = ly.depth_model;
  layers["road_user_model"] = ly.road_user_model;
  layers["precision"] = ly.precision;
  layers["width_px"] = ly.width_px;
  layers["height_px"] = ly.height_px;
  layers["layer_fps"] = ly.layer_fps;
  layers["chunk_frames"] = ly.chunk_frames;
  layers["warm_frames"] = ly.warm_frames;

  OJ rungs = OJ::array();
  for (const Rung& g : s.encode.rungs) {
    OJ rung;
    rung["name"] = g.name;
    rung["width"] = g.width;
    rung["height"] = g.height;
    rung["bitrate"] = g.bitrate;
    rungs.push_back(std::move(rung));
  }
  OJ encode;
  encode["rungs"] = std::move(rungs);

  const PrivacySettings& pv = s.privacy;
  OJ privacy;
  privacy["models"] = pv.models;
  privacy["stride_frames"] = pv.stride_frames;
  privacy["precision"] = pv.precision;
  privacy["follow"] = pv.follow;
  privacy["min_score"] = OJ{{"face", pv.min_score.face}, {"plate", pv.min_score.plate}};
  privacy["bridge_s"] = pv.bridge_s;
  privacy["grow_s"] = pv.grow_s;
  privacy["keyframe_tolerance"] = pv.keyframe_tolerance;
  OJ boxes;
  boxes["face"] = box_json(pv.largest_box.face);
  boxes["plate"] = box_json(pv.largest_box.plate);
  privacy["largest_box"] = std::move(boxes);
  OJ mask;
  mask["depth_margin"] = pv.mask.depth_margin;
  mask["feather_px"] = pv.mask.feather_px;
  privacy["mask"] = std::move(mask);
  OJ blur;
  blur["method"] = pv.blur.method;
  blur["strength"] = pv.blur.strength;
  privacy["blur"] = std::move(blur);

  OJ o;
  o["version"] = s.version;
  o["reconstruct"] = std::move(reconstruct);
  o["fuse"] = sorted_ordered(s.fuse);
  o["layers"] = std::move(layers);
  o["encode"] = std::move(encode);
  o["privacy"] = std::move(privacy);
  return o;
}

}  // namespace quillmost::footage
