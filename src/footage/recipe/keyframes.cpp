/*
 * Checks the timed entries of a recipe and does part of their JSON reading and writing. One reader
 * serves both the stored form of a profile edit and the form sent with an edit; a NameObject value
 * handed down to read_name decides how lenient it is about names. The checks leave their input
 * alone and answer the first problem they meet as a FootageError, so the order of the tests
 * decides which message is shown. Two small helpers answer whether a time is kept and whether a
 * span fits one kept range.
 */
#include "footage/recipe/keyframes.hpp"

#include "common/bytes.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace quillmost::footage {

namespace {

// Copies only the names out of the enum's JSON table, because read_name takes a span of plain
// names. The order matters: read_profile_op casts a position in this list straight to ProfileOp.
constexpr auto profile_op_names = [] {
  std::array<std::string_view, json_enum(json::Tag<ProfileOp>{}).names.size()> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = json_enum(json::Tag<ProfileOp>{}).names[i].first;
  return names;
}();

using json::RecordReader;
using json::UnknownMembers;

// `window_m` may be left out, so [1, 2, "straighten"] reads with no window. Whether the operation
// needs one is left to check_profile_edit.
std::expected<ProfileEdit, json::Error> read_profile_edit(const json::Node& node, NameObject object) {
  RecordReader r(node, "struct ProfileEdit");
  ProfileEdit e;
  r.required("from_s", e.from_s);
  r.required("to_s", e.to_s);
  r.required_with("op", e.op, [object](const json::Node& n) { return read_profile_op(n, object); });
  r.defaulted("window_m", e.window_m, std::nullopt);
  return r.finish(UnknownMembers::Refuse, std::move(e));
}

// Starting value for "previous time" in the order checks: a finite first time, even a negative
// one, is later than this.
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

}  // namespace

std::string_view profile_op_name(ProfileOp op) { return json::name_of(op); }

// ---------------------------------------------------------------------------
// Reading

std::expected<ProfileEdit, json::Error> json_read(json::Tag<ProfileEdit>, const json::Node& node) {
  return read_profile_edit(node, NameObject::NullOnly);
}

std::expected<ProfileEdit, json::Error> read_edit_profile_edit(const json::Node& node) {
  // Edits may also write the operation as {"smooth": {}}, which the stored form above refuses.
  return read_profile_edit(node, NameObject::NullOrEmpty);
}

std::expected<std::size_t, json::Error> read_name(const json::Node& node, std::span<const std::string_view> names,
                                                  NameObject object) {
  // The answer is the name's position in `names`. A name carries no data, so its payload must be
  // null, or {} where `object` allows it; {"smooth": 5} is refused as not being a unit.
  QUILLMOST_TRY(v, json::read_variant(node, names));
  const json::Node& payload = *v.payload;
  const bool empty_object = payload.kind() == json::Kind::Object && payload.members().empty();
  if (!payload.is_null() && !(object == NameObject::NullOrEmpty && empty_object)) {
    return std::unexpected(json::invalid_type(payload, "unit"));
  }
  return v.index;
}

std::expected<ProfileOp, json::Error> read_profile_op(const json::Node& node, NameObject object) {
  QUILLMOST_TRY(i, read_name(node, profile_op_names, object));
  return static_cast<ProfileOp>(i);
}

// ---------------------------------------------------------------------------
// Writing

void serialize_lighting_keyframes(nlohmann::ordered_json& object, std::string_view key,
                                  std::span<const LightingKeyframe> keys) {
  object[std::string(key)] = to_json_list(keys);
}

void serialize_draw_range_keyframes(nlohmann::ordered_json& object, std::string_view key,
                                    std::span<const DrawRangeKeyframe> keys) {
  object[std::string(key)] = to_json_list(keys);
}

nlohmann::ordered_json serialize_profile_op(ProfileOp op) { return profile_op_name(op); }

void serialize_profile_ops(nlohmann::ordered_json& object, std::string_view key, std::span<const ProfileOp> ops) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (ProfileOp op : ops) list.push_back(profile_op_name(op));
  object[std::string(key)] = std::move(list);
}

// ---------------------------------------------------------------------------
// Checks

bool in_kept_footage(std::span<const TimeRange> keep, double t) {
  // Both ends of a range count as kept: with [0,10] and [20,30], 10 is kept and 15 is not. NaN is
  // never kept.
  for (const TimeRange& r : keep) {
    if (r.from_s <= t && t <= r.to_s) return true;
  }
  return false;
}

// Testing the two ends separately would not do: with [0,10] and [20,30], both 5 and 25 are kept,
// yet the span between them crosses a cut. Ranges that merely touch are not joined here.
bool inside_one_kept_range(std::span<const TimeRange> keep, double a, double b) {
  for (const TimeRange& r : keep) {
    if (r.from_s <= a && b <= r.to_s) return true;
  }
  return false;
}

bool is_blank_name(std::string_view name) { return bytes::trim_unicode_whitespace(name).empty(); }

// Times must rise strictly. The first keyframe must be at or before `start_s` and may lie in cut
// footage, while later ones must be kept. With a start of 10 and [10,20] kept, the times 0 and 15
// pass, but a list beginning at 12 leaves the start without a value.
std::expected<void, FootageError> check_keyframe_sequence(std::span<const double> times, KeyframeList what,
                                                          double start_s, std::span<const TimeRange> keep) {
  if (times.empty()) return std::unexpected(FootageError::NoKeyframes{what});
  double prev = minus_infinity;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double at_s = times[i];
    // Has to come before the comparisons: they are false for NaN, so a NaN first time would pass
    // the rest of the loop.
    if (!std::isfinite(at_s)) return std::unexpected(FootageError::NotFinite{std::string(keyframe_list_name(what))});
    if (prev >= at_s) return std::unexpected(FootageError::KeyframeOutOfOrder{what, i, at_s, prev});
    if (i == 0 && start_s < at_s) return std::unexpected(FootageError::KeyframesAfterStart{what, at_s, start_s});
    if (i > 0 && !in_kept_footage(keep, at_s)) return std::unexpected(FootageError::KeyframeNotKept{what, i, at_s});
    prev = at_s;
  }
  return {};
}

std::expected<void, FootageError> check_lane_keyframes(std::span<const RoadKeyframe> keys) {
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const RoadKeyframe& k = keys[j];
    if (!std::isfinite(k.centre_offset_m)) return std::unexpected(FootageError::NotFinite{"road"});
    // Written as !(width > 0) so that NaN is refused along with zero and negative widths; infinity
    // needs the second test.
    if (!(k.width_m > 0) || !std::isfinite(k.width_m)) {
      return std::unexpected(FootageError::Width{"lane keyframe " + std::to_string(j), k.width_m});
    }
  }
  return {};
}

std::expected<void, FootageError> check_lighting(const LightingKeyframe& k, std::uint64_t index) {
  // Finiteness is settled first because NaN would slip through the range tests below, where each
  // comparison with it is false.
  for (double v : {k.at_s, k.azimuth_deg, k.elevation_deg, k.intensity, k.shadow_strength, k.temperature_k,
                   k.ambient}) {
    if (!std::isfinite(v)) return std::unexpected(FootageError::NotFinite{"lighting"});
  }
  const char* why = nullptr;
  if (k.azimuth_deg < 0 || k.azimuth_deg >= 360) {
    why = "the sun's azimuth is not in [0, 360) degrees";
  } else if (k.elevation_deg <= 0 || k.elevation_deg > 90) {
    why = "the sun is not above the horizon";
  } else if (k.intensity < 0 || k.intensity > 10) {
    why = "the intensity is not in [0, 10]";
  } else if (k.shadow_strength < 0 || k.shadow_strength > 1) {
    why = "the shadow strength is not in [0, 1]";
  } else if (k.temperature_k < 1500 || k.temperature_k > 12000) {
    why = "the temperature is not in [1500, 12000] K";
  } else if (k.ambient < 0 || k.ambient > 5) {
    why = "the ambient light is not in [0, 5]";
  }
  if (why != nullptr) return std::unexpected(FootageError::Lighting{index, why});
  return {};
}

std::expected<void, FootageError> check_draw_range(const DrawRangeKeyframe& k, std::uint64_t index) {
  if (!std::isfinite(k.at_s) || !std::isfinite(k.ahead_m)) {
    return std::unexpected(FootageError::NotFinite{"draw range"});
  }
  if (k.ahead_m <= 0 || k.ahead_m > 500) {
    return std::unexpected(FootageError::DrawRange{index, "the range ahead is not in (0, 500] m"});
  }
  if (k.max_riders == 0) return std::unexpected(FootageError::DrawRange{index, "at least one rider must be drawn"});
  return {};
}

namespace {

// Shared by the two overloads below, which differ only in how a time is taken from an item. Unlike
// check_keyframe_sequence, it looks at neither the start nor the kept footage.
template <class T, class Time>
std::expected<void, FootageError> draw_range_times(std::span<const T> items, Time time_of) {
  if (items.empty()) return std::unexpected(FootageError::NoKeyframes{KeyframeList::DrawRange});
  double prev = minus_infinity;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double at_s = time_of(items[i]);
    if (!std::isfinite(at_s)) return std::unexpected(FootageError::NotFinite{"draw range"});
    if (prev >= at_s) {
      return std::unexpected(FootageError::KeyframeOutOfOrder{KeyframeList::DrawRange, i, at_s, prev});
    }
    prev = at_s;
  }
  return {};
}

}  // namespace

std::expected<void, FootageError> check_draw_range_times(std::span<const double> times) {
  return draw_range_times(times, [](double t) { return t; });
}

std::expected<void, FootageError> check_draw_range_times(std::span<const DrawRangeKeyframe> keys) {
  return draw_range_times(keys, [](const DrawRangeKeyframe& k) { return k.at_s; });
}

std::expected<void, FootageError> check_profile_edit(const ProfileEdit& e, std::uint64_t index,
                                                     std::span<const TimeRange> keep) {
  if (!std::isfinite(e.from_s) || !std::isfinite(e.to_s)) {
    return std::unexpected(FootageError::NotFinite{"a profile edit"});
  }
  if (e.from_s >= e.to_s) return std::unexpected(FootageError::EmptyProfileEdit{index, e.from_s, e.to_s});
  if (!inside_one_kept_range(keep, e.from_s, e.to_s)) {
    return std::unexpected(FootageError::ProfileEditNotKept{index, e.from_s, e.to_s});
  }
  if (e.op == ProfileOp::Straighten && e.window_m) {
    return std::unexpected(FootageError::WindowWithoutSmoothing{index});
  }
  if (e.op == ProfileOp::Smooth) {
    // A missing window is reported as 0 m, and returning here keeps the dereferences below valid.
    if (!e.window_m) return std::unexpected(FootageError::SmoothingTooNarrow{index, 0});
    // Only a wider window than the import's own 30 m smooths more.
    if (!std::isfinite(*e.window_m) || !(*e.window_m > 30)) {
      return std::unexpected(FootageError::SmoothingTooNarrow{index, *e.window_m});
    }
  }
  return {};
}

// An empty list passes, since boundaries are optional where keyframes are not. Times must rise
// strictly, so two boundaries at one time are refused. The name is tested before the place, so a
// blank name in cut footage is reported as unnamed.
std::expected<void, FootageError> check_segment_boundaries(std::span<const SegmentBoundary> segments,
                                                           std::span<const TimeRange> keep) {
  double prev = minus_infinity;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentBoundary& b = segments[i];
    if (!std::isfinite(b.at_s)) return std::unexpected(FootageError::NotFinite{"a segment boundary"});
    if (is_blank_name(b.name)) return std::unexpected(FootageError::SegmentUnnamed{i});
    if (!in_kept_footage(keep, b.at_s)) return std::unexpected(FootageError::SegmentNotKept{i, b.at_s});
    if (prev >= b.at_s) return std::unexpected(FootageError::SegmentsOutOfOrder{i, b.at_s, prev});
    prev = b.at_s;
  }
  return {};
}

}  // namespace quillmost::footage
