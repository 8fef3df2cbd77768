#pragma once
// The ride profile: a road as a rider travels it. Filmed roads keep one
// beside their recipe ("<stem>.ride.json", drafts "<stem>.draft.ride.json"),
// catalogue entries name one as their ride file, and a baked world keeps one
// with its road shape as "<world stem>.segments.json". The tools that bake
// roads write them; this program only reads them.
//
//   auto profile = catalogue::ride_profile_from_json(bytes);
//   if (!profile) return fmt::format("{}: {}", path.string(), profile.error());
//   for (const auto& p : profile->points) use(p.distance_m, p.elevation_m);
//
// The reader never mends a document: the first fault fails it, and its text
// is the JSON reader's message ending in " at line L column C". Members it
// does not know are skipped; a member it reads given twice is refused.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/json_record.hpp"

namespace quillmost::catalogue {

struct RideProfilePoint {
  double distance_m = 0;
  double elevation_m = 0;
  double lat = 0;
  double lon = 0;
  double width_m = 0;
  std::optional<std::uint8_t> lanes;
  friend bool operator==(const RideProfilePoint&, const RideProfilePoint&) = default;
};

struct RideGap {
  double from_m = 0;
  double to_m = 0;
  friend bool operator==(const RideGap&, const RideGap&) = default;
};

// Road width by stretch; with `width_end_m` the width changes linearly from
// `width_m` at `from_m` to `width_end_m` at `to_m`.
struct RideWidth {
  double from_m = 0;
  double to_m = 0;
  double width_m = 0;
  std::optional<std::uint8_t> lanes;
  std::optional<double> width_end_m;
  friend bool operator==(const RideWidth&, const RideWidth&) = default;
};

enum class SegmentKind : std::uint8_t { Climb, Sprint };
enum class SegmentSource : std::uint8_t { Authored, Detected };

// A named climb or sprint. The baking tools keep segments forward, at least
// 100 m long, on the road and apart from each other; the reader trusts that.
struct RideSegment {
  std::string name;
  SegmentKind kind = SegmentKind::Climb;
  SegmentSource source = SegmentSource::Authored;
  double from_m = 0;
  double to_m = 0;
  friend bool operator==(const RideSegment&, const RideSegment&) = default;
};

// The road's shape as a ride uses it: curvature in radians per metre, one
// sample per metre of road (sample i at i m, both ends included), and the
// stretches where the shape matters.
struct RoadShape {
  std::vector<double> curvature;
  std::vector<std::pair<double, double>> spans;  // (from_m, to_m), in file order
  double pad_m = 0;
  double total_m = 0;
  bool loops = false;
  friend bool operator==(const RoadShape&, const RoadShape&) = default;
};

struct RideProfile {
  std::vector<RideProfilePoint> points;  // by increasing distance_m
  bool loops = false;
  std::vector<RideGap> gaps;
  std::optional<RoadShape> shape;  // none in profiles older than the road shape
  std::vector<RideWidth> widths;
  std::vector<RideSegment> segments;
  friend bool operator==(const RideProfile&, const RideProfile&) = default;
};

// Why a ride profile could not be read; callers put their own context in
// front ("{path}: {text}", "the ride profile for {route} is not usable: {text}").
// The file's records: keys in any order, unknown keys skipped, or arrays of
// the values in declared order.
inline constexpr json::RecordRules record_rules{.unknown = json::UnknownMembers::Skip};

constexpr auto json_record(json::Tag<RideProfilePoint>) {
  using P = RideProfilePoint;
  return json::record<P>("RideProfilePoint", record_rules,  //
                         json::field("distance_m", &P::distance_m),
                         json::field("elevation_m", &P::elevation_m),
                         json::field("lat", &P::lat),
                         json::field("lon", &P::lon),
                         json::field("width_m", &P::width_m),
                         json::field("lanes", &P::lanes));
}

constexpr auto json_record(json::Tag<RideGap>) {
  return json::record<RideGap>("RideGap", record_rules,  //
                               json::field("from_m", &RideGap::from_m),
                               json::field("to_m", &RideGap::to_m));
}

constexpr auto json_record(json::Tag<RideWidth>) {
  using W = RideWidth;
  return json::record<W>("RideWidth", record_rules,  //
                         json::field("from_m", &W::from_m),
                         json::field("to_m", &W::to_m),
                         json::field("width_m", &W::width_m),
                         json::field("lanes", &W::lanes),
                         json::field("width_end_m", &W::width_end_m));
}

constexpr auto json_enum(json::Tag<SegmentKind>) {
  return json::enumeration<SegmentKind>("SegmentKind", {{"climb", SegmentKind::Climb}, {"sprint", SegmentKind::Sprint}});
}
constexpr auto json_enum(json::Tag<SegmentSource>) {
  return json::enumeration<SegmentSource>("SegmentSource",
                                          {{"authored", SegmentSource::Authored}, {"detected", SegmentSource::Detected}});
}

constexpr auto json_record(json::Tag<RideSegment>) {
  using S = RideSegment;
  return json::record<S>("RideSegment", record_rules,  //
                         json::field("name", &S::name),
                         json::field("kind", &S::kind),
                         json::field("source", &S::source),
                         json::field("from_m", &S::from_m),
                         json::field("to_m", &S::to_m));
}

// The stored road shape, checked against what this build reads.
std::expected<RoadShape, json::Error> read_road_shape(const json::Node& node);

// Absent and null lists both mean an empty list.
constexpr auto json_record(json::Tag<RideProfile>) {
  using P = RideProfile;
  return json::record<P>("RideProfile", record_rules,  //
                         json::field("points", &P::points),
                         json::field("loops", &P::loops),
                         json::field("gaps", &P::gaps, json::absent_or_null),
                         json::field("shape", &P::shape).reading(read_road_shape),
                         json::field("widths", &P::widths, json::absent_or_null),
                         json::field("segments", &P::segments, json::absent_or_null));
}

struct RideProfileError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const RideProfileError&, const RideProfileError&) = default;
};
static_assert(RiderFacingError<RideProfileError>);

// Reads a ride-profile document from its bytes, the stored road shape
// checked and turned into a RoadShape.
std::expected<RideProfile, RideProfileError> ride_profile_from_json(std::string_view bytes);

// The road-shape profile of a world file: its path with the extension
// replaced by "segments.json" (lake.qmw → lake.segments.json; a path without
// an extension gains ".segments.json").
std::filesystem::path segments_json_path(const std::filesystem::path& world_file);

}  // namespace quillmost::catalogue
