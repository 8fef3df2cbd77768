#pragma once
// The three time bases of a filmed route and the conversions between them:
//   video time         seconds from the start of the first chapter file
//                      (recipes, readings);
//   kept-footage time  the recipe's keep ranges laid end to end, the cut
//                      footage between them left out (a camera track's t_s);
//   route distance     metres along the processed route (a frame's distance_m).
//
//   auto d = footage::distance_at_footage_time(recipe.keep, track, 25.0);  // none in cut footage
//   double v = footage::time_at_distance(recipe.keep, track, 1000.0);

#include "footage/recipe/camera_track.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/recipe/recipe.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmost::footage {

// The kept-footage time of video time x: in the first keep range that holds
// x (both ends counting), x − from_s plus the lengths of the ranges before
// it; none when no range holds x.
std::optional<double> kept_time_at(std::span<const TimeRange> keep, double x);

// The video time of kept-footage time k: laid onto the keep ranges in order
// (a time at a range's end stays in that range); a time beyond all kept
// footage gives the last range's end; with no ranges, k itself.
double video_time_at(std::span<const TimeRange> keep, double k);

// The route distance at kept-footage time k, interpolated between frames by
// t_s, held at the first and last frames' distances outside them. The track
// has at least one frame.
double distance_at_kept_time(const CameraTrack& track, double k);
// The kept-footage time at route distance d, interpolated between frames by
// distance_m, held at the first and last frames' times outside them.
double kept_time_at_distance(const CameraTrack& track, double d);

// The route distance of video time x; none in cut footage.
std::optional<double> distance_at_footage_time(std::span<const TimeRange> keep, const CameraTrack& track, double x);
// The video time of route distance d.
double time_at_distance(std::span<const TimeRange> keep, const CameraTrack& track, double d);

// A segment of the route: from its boundary to the next one that lies in
// kept footage, or to the route's end.
struct SegmentSpan {
  std::uint64_t index = 0;  // position of the boundary in the recipe's segments
  std::string name;
  double at_s = 0;
  double from_m = 0;
  double to_m = 0;
  friend bool operator==(const SegmentSpan&, const SegmentSpan&) = default;
};
constexpr auto json_record(json::Tag<SegmentSpan>) {
  using S = SegmentSpan;
  return json::record<S>("SegmentSpan", {.unknown = json::UnknownMembers::Skip},  //
                         json::field("index", &S::index),
                         json::field("name", &S::name),
                         json::field("at_s", &S::at_s),
                         json::field("from_m", &S::from_m),
                         json::field("to_m", &S::to_m));
}

// The recipe's boundaries that have a route distance, in recipe order;
// boundaries in cut footage are left out. Cannot fail.
std::vector<SegmentSpan> segment_spans(const Recipe& recipe, const CameraTrack& track, double end_m);
// A span as the interface reads it: index, name, at_s, from_m, to_m.

}  // namespace quillmost::footage
