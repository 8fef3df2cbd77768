#pragma once
// The review sheet "<stem>.review/review.json": the riders the heavy tool
// placed for a review, the frames it picked with those riders drawn in and a
// verdict for each, a road check of how far drawn riders stood off the road
// by distance ahead, the sheet's file and a review clip. The heavy tool
// writes it; this program reads it and hands parts of it to the interface.
//
//   auto sheet = footage::read_review_sheet(text);    // Unreadable or Version
//   answer["road_check"] = footage::serialize_road_check(sheet->road_check);
//
// Only version 1 is read. Every record refuses members it does not name and
// may also be given as an array of all its members' values in field order.
// Nothing but the version is tested against anything.

#include "common/json.hpp"
#include "footage/errors.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t review_sheet_version = 1;

enum class FrameWhy : std::uint8_t { Spread, Gap, Disagreement };
enum class RoadVerdict : std::uint8_t { OnTheRoad, OffTheRoad, NoRiderInView, NoLayers };

struct ReviewRider {
  double ahead_m = 0;
  double across_m = 0;
  friend bool operator==(const ReviewRider&, const ReviewRider&) = default;
};

struct FrameRider {
  double ahead_m = 0;
  bool drawn = false;
  bool shown = false;
  std::optional<double> off_m;
  std::uint32_t points = 0;
  std::optional<std::array<double, 2>> wheel_px;
  friend bool operator==(const FrameRider&, const FrameRider&) = default;
};

struct ReviewFrame {
  std::string file;
  double t_s = 0;
  double distance_m = 0;
  FrameWhy why = FrameWhy::Spread;
  std::optional<std::uint64_t> layer_frame;
  std::vector<FrameRider> riders;
  std::optional<double> worst_m;
  RoadVerdict verdict = RoadVerdict::OnTheRoad;
  friend bool operator==(const ReviewFrame&, const ReviewFrame&) = default;
};

struct RoadCheckAt {
  double ahead_m = 0;
  std::uint32_t frames = 0;
  std::optional<double> median_m;
  std::optional<double> worst_m;
  std::optional<double> worst_at_s;
  friend bool operator==(const RoadCheckAt&, const RoadCheckAt&) = default;
};

struct RoadCheck {
  double tolerance_m = 0;
  double tolerance_grows_from_m = 0;
  std::vector<RoadCheckAt> by_distance;
  std::uint32_t frames = 0;
  std::uint32_t off_frames = 0;
  friend bool operator==(const RoadCheck&, const RoadCheck&) = default;
};

struct ReviewClip {
  std::string file;
  double from_s = 0;
  double to_s = 0;
  std::string why;
  friend bool operator==(const ReviewClip&, const ReviewClip&) = default;
};

struct ReviewSheet {
  std::uint32_t version = review_sheet_version;
  nlohmann::json inputs;  // what the sheet was made from, as parsed; not interpreted
  std::vector<ReviewRider> riders;
  std::vector<ReviewFrame> frames;
  RoadCheck road_check;
  std::string sheet;
  ReviewClip clip;
  friend bool operator==(const ReviewSheet&, const ReviewSheet&) = default;
};

// The whole text of review.json. The caller reads the file and decides what
// a refusal means (the finish state takes it as no sheet).
std::expected<ReviewSheet, FootageError> read_review_sheet(std::string_view text);

// The parts of a sheet the interface receives, as compact values for the
// answer being built. No writer exists for the sheet's version, inputs or
// riders, nor for a frame's layer_frame or riders.
nlohmann::ordered_json serialize_frame_why(FrameWhy why);
nlohmann::ordered_json serialize_road_verdict(RoadVerdict verdict);
// tolerance_m, tolerance_grows_from_m, by_distance, frames, off_frames.
nlohmann::ordered_json serialize_road_check(const RoadCheck& check);
// ahead_m, frames, then median_m, worst_m and worst_at_s only when present.
nlohmann::ordered_json serialize_road_check_at(const RoadCheckAt& row);
// file, from_s, to_s, why.
nlohmann::ordered_json serialize_review_clip(const ReviewClip& clip);

std::expected<FrameWhy, json::Error> json_read(json::Tag<FrameWhy>, const json::Node& node);
std::expected<RoadVerdict, json::Error> json_read(json::Tag<RoadVerdict>, const json::Node& node);
std::expected<ReviewRider, json::Error> json_read(json::Tag<ReviewRider>, const json::Node& node);
std::expected<FrameRider, json::Error> json_read(json::Tag<FrameRider>, const json::Node& node);
std::expected<ReviewFrame, json::Error> json_read(json::Tag<ReviewFrame>, const json::Node& node);
std::expected<RoadCheckAt, json::Error> json_read(json::Tag<RoadCheckAt>, const json::Node& node);
std::expected<RoadCheck, json::Error> json_read(json::Tag<RoadCheck>, const json::Node& node);
std::expected<ReviewClip, json::Error> json_read(json::Tag<ReviewClip>, const json::Node& node);
std::expected<ReviewSheet, json::Error> json_read(json::Tag<ReviewSheet>, const json::Node& node);

}  // namespace quillmost::footage
