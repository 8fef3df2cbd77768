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

#include "common/json_record.hpp"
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

// The sheet's records: unknown members refused; written with absent
// optionals left out.
inline constexpr json::RecordRules sheet_rules{.omit_none = true};

constexpr auto json_enum(json::Tag<FrameWhy>) {
  return json::enumeration<FrameWhy>(
      "FrameWhy", {{"spread", FrameWhy::Spread}, {"gap", FrameWhy::Gap}, {"disagreement", FrameWhy::Disagreement}});
}
constexpr auto json_enum(json::Tag<RoadVerdict>) {
  return json::enumeration<RoadVerdict>("RoadVerdict", {{"on_the_road", RoadVerdict::OnTheRoad},
                                                        {"off_the_road", RoadVerdict::OffTheRoad},
                                                        {"no_rider_in_view", RoadVerdict::NoRiderInView},
                                                        {"no_layers", RoadVerdict::NoLayers}});
}

constexpr auto json_record(json::Tag<ReviewRider>) {
  return json::record<ReviewRider>("ReviewRider", sheet_rules,  //
                                   json::field("ahead_m", &ReviewRider::ahead_m),
                                   json::field("across_m", &ReviewRider::across_m));
}

constexpr auto json_record(json::Tag<FrameRider>) {
  using F = FrameRider;
  return json::record<F>("FrameRider", sheet_rules,  //
                         json::field("ahead_m", &F::ahead_m),
                         json::field("drawn", &F::drawn),
                         json::field("shown", &F::shown),
                         json::field("off_m", &F::off_m),
                         json::field("points", &F::points),
                         json::field("wheel_px", &F::wheel_px));
}

constexpr auto json_record(json::Tag<ReviewFrame>) {
  using R = ReviewFrame;
  return json::record<R>("ReviewFrame", sheet_rules,  //
                         json::field("file", &R::file),
                         json::field("t_s", &R::t_s),
                         json::field("distance_m", &R::distance_m),
                         json::field("why", &R::why),
                         json::field("layer_frame", &R::layer_frame),
                         json::field("riders", &R::riders),
                         json::field("worst_m", &R::worst_m),
                         json::field("verdict", &R::verdict));
}

constexpr auto json_record(json::Tag<RoadCheckAt>) {
  using R = RoadCheckAt;
  return json::record<R>("RoadCheckAt", sheet_rules,  //
                         json::field("ahead_m", &R::ahead_m),
                         json::field("frames", &R::frames),
                         json::field("median_m", &R::median_m),
                         json::field("worst_m", &R::worst_m),
                         json::field("worst_at_s", &R::worst_at_s));
}

constexpr auto json_record(json::Tag<RoadCheck>) {
  using R = RoadCheck;
  return json::record<R>("RoadCheck", sheet_rules,  //
                         json::field("tolerance_m", &R::tolerance_m),
                         json::field("tolerance_grows_from_m", &R::tolerance_grows_from_m),
                         json::field("by_distance", &R::by_distance),
                         json::field("frames", &R::frames),
                         json::field("off_frames", &R::off_frames));
}

constexpr auto json_record(json::Tag<ReviewClip>) {
  using R = ReviewClip;
  return json::record<R>("ReviewClip", sheet_rules,  //
                         json::field("file", &R::file),
                         json::field("from_s", &R::from_s),
                         json::field("to_s", &R::to_s),
                         json::field("why", &R::why));
}

// `inputs`: any value, null included.
constexpr auto json_record(json::Tag<ReviewSheet>) {
  using R = ReviewSheet;
  return json::record<R>("ReviewSheet", {.array_form = false, .omit_none = true},  //
                         json::field("version", &R::version),
                         json::field("inputs", &R::inputs),
                         json::field("riders", &R::riders),
                         json::field("frames", &R::frames),
                         json::field("road_check", &R::road_check),
                         json::field("sheet", &R::sheet),
                         json::field("clip", &R::clip));
}

}  // namespace quillmost::footage
