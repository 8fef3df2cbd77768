/*
 * Converts positions along a filmed route in two ways: a walk over the keep ranges links video
 * time and kept time, and a linear lookup over a camera track's frames links kept time and route
 * distance. Going between video time and distance chains the two, with kept time as the middle
 * step, and segment spans are built on that chain. The lookup searches by halving, so frames must
 * be in rising order of the coordinate searched.
 */
#include "footage/camera/time_bases.hpp"

#include "common/errors.hpp"

#include <algorithm>

namespace quillmost::footage {

namespace {

// Linear between two frames by one of their numbers; `key` and `value` pick
// the frame's coordinates. Outside the frames the end values hold (a value
// that is not a number takes the first frame).
template <class Key, class Value>
double interpolate(const std::vector<TrackedFrame>& frames, double at, Key key, Value value) {
  QUILLMOST_INVARIANT(!frames.empty(), "a camera track used for time bases has frames");
  // Negated so that NaN returns here too; past these two checks `at` lies strictly between the
  // first and last keys, so upper_bound finds neither begin nor end and both neighbours exist.
  if (!(at > key(frames.front()))) return value(frames.front());
  if (!(at < key(frames.back()))) return value(frames.back());
  // The last frame whose key is at most `at`.
  auto after = std::upper_bound(frames.begin(), frames.end(), at,
                                [&](double t, const TrackedFrame& f) { return t < key(f); });
  const TrackedFrame& b = *after;
  const TrackedFrame& a = *(after - 1);
  const double span = key(b) - key(a);
  if (!(span > 0)) return value(a);
  // Frames at 10 s / 100 m and 20 s / 300 m with `at` = 15 give 100 + 200 * 0.5 = 200 m.
  return value(a) + (value(b) - value(a)) * ((at - key(a)) / span);
}

double frame_time(const TrackedFrame& f) { return f.t_s; }
double frame_distance(const TrackedFrame& f) { return f.distance_m; }

}  // namespace

std::optional<double> kept_time_at(std::span<const TimeRange> keep, double x) {
  double before = 0;
  for (const TimeRange& r : keep) {
    if (r.from_s <= x && x <= r.to_s) return before + (x - r.from_s);
    before += r.to_s - r.from_s;
  }
  return std::nullopt;
}

double video_time_at(std::span<const TimeRange> keep, double k) {
  if (keep.empty()) return k;
  double left = k;
  for (const TimeRange& r : keep) {
    const double length = r.to_s - r.from_s;
    // The clamp matters for a negative k, which gives the first range's start.
    if (left <= length) return r.from_s + std::max(left, 0.0);
    left -= length;
  }
  return keep.back().to_s;
}

double distance_at_kept_time(const CameraTrack& track, double k) {
  return interpolate(track.frames, k, frame_time, frame_distance);
}

double kept_time_at_distance(const CameraTrack& track, double d) {
  return interpolate(track.frames, d, frame_distance, frame_time);
}

std::optional<double> distance_at_footage_time(std::span<const TimeRange> keep, const CameraTrack& track, double x) {
  auto k = kept_time_at(keep, x);
  if (!k) return std::nullopt;
  return distance_at_kept_time(track, *k);
}

double time_at_distance(std::span<const TimeRange> keep, const CameraTrack& track, double d) {
  return video_time_at(keep, kept_time_at_distance(track, d));
}

std::vector<SegmentSpan> segment_spans(const Recipe& recipe, const CameraTrack& track, double end_m) {
  std::vector<SegmentSpan> spans;
  for (std::size_t i = 0; i < recipe.segments.size(); ++i) {
    const SegmentBoundary& b = recipe.segments[i];
    auto d = distance_at_footage_time(recipe.keep, track, b.at_s);
    if (!d) continue;
    // Each span opens with end_m as its end and the next boundary in kept footage shortens it, so
    // a skipped boundary lets the previous span run on past it.
    if (!spans.empty()) spans.back().to_m = *d;
    spans.push_back(SegmentSpan{i, b.name, b.at_s, *d, end_m});
  }
  return spans;
}

}  // namespace quillmost::footage
