#include "footage/report/review_sheet.hpp"

#include "footage/report/report_reading.hpp"

#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

namespace {

constexpr std::pair<std::string_view, FrameWhy> frame_why_names[] = {
    {"spread", FrameWhy::Spread}, {"gap", FrameWhy::Gap}, {"disagreement", FrameWhy::Disagreement}};
constexpr std::pair<std::string_view, RoadVerdict> road_verdict_names[] = {
    {"on_the_road", RoadVerdict::OnTheRoad},
    {"off_the_road", RoadVerdict::OffTheRoad},
    {"no_rider_in_view", RoadVerdict::NoRiderInView},
    {"no_layers", RoadVerdict::NoLayers}};

}  // namespace

std::expected<FrameWhy, json::Error> json_read(json::Tag<FrameWhy>, const json::Node& node) {
  return json::read_enum<FrameWhy>(node, frame_why_names);
}

std::expected<RoadVerdict, json::Error> json_read(json::Tag<RoadVerdict>, const json::Node& node) {
  return json::read_enum<RoadVerdict>(node, road_verdict_names);
}

std::expected<ReviewRider, json::Error> json_read(json::Tag<ReviewRider>, const json::Node& node) {
  RecordReader r(node, "struct ReviewRider");
  ReviewRider x;
  r.required("ahead_m", x.ahead_m);
  r.required("across_m", x.across_m);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<FrameRider, json::Error> json_read(json::Tag<FrameRider>, const json::Node& node) {
  RecordReader r(node, "struct FrameRider");
  FrameRider x;
  r.required("ahead_m", x.ahead_m);
  r.required("drawn", x.drawn);
  r.required("shown", x.shown);
  r.optional("off_m", x.off_m);
  r.required("points", x.points);
  r.optional("wheel_px", x.wheel_px);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<ReviewFrame, json::Error> json_read(json::Tag<ReviewFrame>, const json::Node& node) {
  RecordReader r(node, "struct ReviewFrame");
  ReviewFrame x;
  r.required("file", x.file);
  r.required("t_s", x.t_s);
  r.required("distance_m", x.distance_m);
  r.required("why", x.why);
  r.optional("layer_frame", x.layer_frame);
  r.required("riders", x.riders);
  r.optional("worst_m", x.worst_m);
  r.required("verdict", x.verdict);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<RoadCheckAt, json::Error> json_read(json::Tag<RoadCheckAt>, const json::Node& node) {
  RecordReader r(node, "struct RoadCheckAt");
  RoadCheckAt x;
  r.required("ahead_m", x.ahead_m);
  r.required("frames", x.frames);
  r.optional("median_m", x.median_m);
  r.optional("worst_m", x.worst_m);
  r.optional("worst_at_s", x.worst_at_s);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<RoadCheck, json::Error> json_read(json::Tag<RoadCheck>, const json::Node& node) {
  RecordReader r(node, "struct RoadCheck");
  RoadCheck x;
  r.required("tolerance_m", x.tolerance_m);
  r.required("tolerance_grows_from_m", x.tolerance_grows_from_m);
  r.required("by_distance", x.by_distance);
  r.required("frames", x.frames);
  r.required("off_frames", x.off_frames);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<ReviewClip, json::Error> json_read(json::Tag<ReviewClip>, const json::Node& node) {
  RecordReader r(node, "struct ReviewClip");
  ReviewClip x;
  r.required("file", x.file);
  r.required("from_s", x.from_s);
  r.required("to_s", x.to_s);
  r.required("why", x.why);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<ReviewSheet, json::Error> json_read(json::Tag<ReviewSheet>, const json::Node& node) {
  RecordReader r(node, "struct ReviewSheet", {.array_form = false});
  ReviewSheet x;
  r.required("version", x.version);
  r.required("inputs", x.inputs);  // any value, null included
  r.required("riders", x.riders);
  r.required("frames", x.frames);
  r.required("road_check", x.road_check);
  r.required("sheet", x.sheet);
  r.required("clip", x.clip);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<ReviewSheet, FootageError> read_review_sheet(std::string_view text) {
  QUILLMOST_TRY(document, report_reading::parse_report(text));
  if (auto refused = report_reading::require_version(document, review_sheet_version)) {
    return std::unexpected(std::move(*refused));
  }
  auto sheet = json::read<ReviewSheet>(document);
  if (!sheet) return std::unexpected(report_reading::unreadable(sheet.error()));
  return std::move(*sheet);
}

nlohmann::ordered_json serialize_frame_why(FrameWhy why) {
  return frame_why_names[static_cast<std::size_t>(why)].first;
}

nlohmann::ordered_json serialize_road_verdict(RoadVerdict verdict) {
  return road_verdict_names[static_cast<std::size_t>(verdict)].first;
}

nlohmann::ordered_json serialize_road_check_at(const RoadCheckAt& row) {
  nlohmann::ordered_json o;
  o["ahead_m"] = row.ahead_m;
  o["frames"] = row.frames;
  if (row.median_m) o["median_m"] = *row.median_m;
  if (row.worst_m) o["worst_m"] = *row.worst_m;
  if (row.worst_at_s) o["worst_at_s"] = *row.worst_at_s;
  return o;
}

nlohmann::ordered_json serialize_road_check(const RoadCheck& check) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const RoadCheckAt& row : check.by_distance) rows.push_back(serialize_road_check_at(row));
  nlohmann::ordered_json o;
  o["tolerance_m"] = check.tolerance_m;
  o["tolerance_grows_from_m"] = check.tolerance_grows_from_m;
  o["by_distance"] = std::move(rows);
  o["frames"] = check.frames;
  o["off_frames"] = check.off_frames;
  return o;
}

nlohmann::ordered_json serialize_review_clip(const ReviewClip& clip) {
  nlohmann::ordered_json o;
  o["file"] = clip.file;
  o["from_s"] = clip.from_s;
  o["to_s"] = clip.to_s;
  o["why"] = clip.why;
  return o;
}

}  // namespace quillmost::footage
