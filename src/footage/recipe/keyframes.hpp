#pragma once
// The records a recipe holds besides its footage (kept stretches, lane,
// lighting and draw-range keyframes, height-profile edits, segment
// boundaries), their JSON forms, and the checks each record and list obeys.
//
// Every time is seconds of video time, on the axis of the recipe's `keep`.
//
// Reading: one reader per record, used wherever the record is read (recipe
// files, recipes and edits sent by the interface, the camera track's
// keyframe lists). Each takes an object (every key required except
// `window_m`; a key the record does not have is refused) or an array of its
// values in declared order; reals take any number, `max_riders` only an
// integer that fits 32 bits unsigned. The one difference between readers:
// a profile operation given as a one-member object ({"smooth": null}) takes
// only null as its value in a recipe, while an edit also takes {} there.
//
// Checks answer the first failure and change nothing.

#include "common/json_record.hpp"
#include "footage/errors.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

// A stretch of video time; the record itself does not require from_s < to_s.
struct TimeRange {
  double from_s = 0;
  double to_s = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// The lane riders ride in, from `at_s` on.
struct RoadKeyframe {
  double at_s = 0;
  double centre_offset_m = 0;
  double width_m = 0;
  friend bool operator==(const RoadKeyframe&, const RoadKeyframe&) = default;
};

struct LightingKeyframe {
  double at_s = 0;
  double azimuth_deg = 0;
  double elevation_deg = 0;
  double intensity = 0;
  double shadow_strength = 0;
  double temperature_k = 0;
  double ambient = 0;
  friend bool operator==(const LightingKeyframe&, const LightingKeyframe&) = default;
};

struct DrawRangeKeyframe {
  double at_s = 0;
  double ahead_m = 0;
  std::uint32_t max_riders = 0;
  friend bool operator==(const DrawRangeKeyframe&, const DrawRangeKeyframe&) = default;
};

enum class ProfileOp : std::uint8_t { Smooth, Straighten };
constexpr auto json_enum(json::Tag<ProfileOp>) {
  return json::enumeration<ProfileOp>("ProfileOp", {{"smooth", ProfileOp::Smooth}, {"straighten", ProfileOp::Straighten}});
}
std::string_view profile_op_name(ProfileOp op);

struct ProfileEdit {
  double from_s = 0;
  double to_s = 0;
  ProfileOp op = ProfileOp::Smooth;
  std::optional<double> window_m;  // smoothing only
  friend bool operator==(const ProfileEdit&, const ProfileEdit&) = default;
};

struct SegmentBoundary {
  double at_s = 0;
  std::string name;
  friend bool operator==(const SegmentBoundary&, const SegmentBoundary&) = default;
};

// ---------------------------------------------------------------------------
// The records: unknown members refused; written with the keys in declared
// order (`window_m` left out when absent).

inline constexpr json::RecordRules keyframe_rules{.omit_none = true};

constexpr auto json_record(json::Tag<TimeRange>) {
  return json::record<TimeRange>("TimeRange", keyframe_rules,  //
                                 json::field("from_s", &TimeRange::from_s),
                                 json::field("to_s", &TimeRange::to_s));
}

constexpr auto json_record(json::Tag<RoadKeyframe>) {
  using R = RoadKeyframe;
  return json::record<R>("RoadKeyframe", keyframe_rules,  //
                         json::field("at_s", &R::at_s),
                         json::field("centre_offset_m", &R::centre_offset_m),
                         json::field("width_m", &R::width_m));
}

constexpr auto json_record(json::Tag<LightingKeyframe>) {
  using L = LightingKeyframe;
  return json::record<L>("LightingKeyframe", keyframe_rules,  //
                         json::field("at_s", &L::at_s),
                         json::field("azimuth_deg", &L::azimuth_deg),
                         json::field("elevation_deg", &L::elevation_deg),
                         json::field("intensity", &L::intensity),
                         json::field("shadow_strength", &L::shadow_strength),
                         json::field("temperature_k", &L::temperature_k),
                         json::field("ambient", &L::ambient));
}

constexpr auto json_record(json::Tag<DrawRangeKeyframe>) {
  using D = DrawRangeKeyframe;
  return json::record<D>("DrawRangeKeyframe", keyframe_rules,  //
                         json::field("at_s", &D::at_s),
                         json::field("ahead_m", &D::ahead_m),
                         json::field("max_riders", &D::max_riders));
}

constexpr auto json_record(json::Tag<SegmentBoundary>) {
  return json::record<SegmentBoundary>("SegmentBoundary", keyframe_rules,  //
                                       json::field("at_s", &SegmentBoundary::at_s),
                                       json::field("name", &SegmentBoundary::name));
}

// Written from its declaration; read by hand below (`op` takes two forms).
constexpr auto json_record(json::Tag<ProfileEdit>) {
  using P = ProfileEdit;
  return json::record<P>("ProfileEdit", keyframe_rules,  //
                         json::field("from_s", &P::from_s),
                         json::field("to_s", &P::to_s),
                         json::field("op", &P::op),
                         json::field("window_m", &P::window_m, json::defaulted));
}

// ---------------------------------------------------------------------------
// Reading (found through json::read<T>)

// A recipe's profile edit: `op` as a name or {"name": null}.
std::expected<ProfileEdit, json::Error> json_read(json::Tag<ProfileEdit>, const json::Node& node);

// Whether a name given as a one-member object may carry {} as well as null.
enum class NameObject : bool { NullOnly, NullOrEmpty };

// A name of `names` given as a string or as a one-member object whose value
// is null (or, with NullOrEmpty, an empty object). Answers its index.
std::expected<std::size_t, json::Error> read_name(const json::Node& node, std::span<const std::string_view> names,
                                                  NameObject object);

std::expected<ProfileOp, json::Error> read_profile_op(const json::Node& node, NameObject object);

// An edit's profile edit: as the recipe's, with `op` also {"name": {}}.
std::expected<ProfileEdit, json::Error> read_edit_profile_edit(const json::Node& node);

// ---------------------------------------------------------------------------
// Writing: lists as arrays.

// Any declared record of the footage as a tree.
template <json::DeclaredRecord T>
nlohmann::ordered_json to_json(const T& value) {
  return json::to_ordered_json(value);
}

template <class T>
nlohmann::ordered_json to_json_list(std::span<const T> items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

// One member `key` of `object`, holding the list.
void serialize_lighting_keyframes(nlohmann::ordered_json& object, std::string_view key,
                                  std::span<const LightingKeyframe> keys);
void serialize_draw_range_keyframes(nlohmann::ordered_json& object, std::string_view key,
                                    std::span<const DrawRangeKeyframe> keys);
// A ProfileOp as its name; a list of them as an array of names.
nlohmann::ordered_json serialize_profile_op(ProfileOp op);
void serialize_profile_ops(nlohmann::ordered_json& object, std::string_view key, std::span<const ProfileOp> ops);

// ---------------------------------------------------------------------------
// Checks

// Some keep range holds t (both ends counting).
bool in_kept_footage(std::span<const TimeRange> keep, double t);
// One keep range holds the whole span from a to b.
bool inside_one_kept_range(std::span<const TimeRange> keep, double a, double b);

// The times of one keyframe list: not empty, finite, strictly increasing,
// the first at or before `start_s`, every later one in kept footage.
std::expected<void, FootageError> check_keyframe_sequence(std::span<const double> times, KeyframeList what,
                                                          double start_s, std::span<const TimeRange> keep);
// Each lane keyframe's centre offset finite and width positive and finite.
std::expected<void, FootageError> check_lane_keyframes(std::span<const RoadKeyframe> keys);
std::expected<void, FootageError> check_lighting(const LightingKeyframe& key, std::uint64_t index);
std::expected<void, FootageError> check_draw_range(const DrawRangeKeyframe& key, std::uint64_t index);
// A draw-range list without keep ranges (the camera track's): not empty,
// finite and strictly increasing times.
std::expected<void, FootageError> check_draw_range_times(std::span<const double> times);
// The same over the keyframes themselves, allocating nothing.
std::expected<void, FootageError> check_draw_range_times(std::span<const DrawRangeKeyframe> keys);
std::expected<void, FootageError> check_profile_edit(const ProfileEdit& edit, std::uint64_t index,
                                                     std::span<const TimeRange> keep);
// Each boundary finite, named, in kept footage, after the one before.
std::expected<void, FootageError> check_segment_boundaries(std::span<const SegmentBoundary> segments,
                                                           std::span<const TimeRange> keep);

// The `at_s` of every entry of a list.
template <class T>
std::vector<double> times_of(std::span<const T> items) {
  std::vector<double> out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(item.at_s);
  return out;
}

// A name that is empty once Unicode white space is trimmed from both ends.
bool is_blank_name(std::string_view name);

}  // namespace quillmost::footage
