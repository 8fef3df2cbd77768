#include "sim/loops.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmost::sim {

namespace {

constexpr double metres_per_degree_lat = 111194.92664455873;
constexpr double look_ahead_m = 40.001;
constexpr double return_radius_m = 3.001;
constexpr double departure_m = 3.999;
constexpr double heading_reach_m = 5.0;
constexpr double least_heading_track_m = 1.0;
constexpr double turn_around_deg = 134.999999;
constexpr double rad_to_deg = 57.29577951308232;

// Samples further than this from both ends of a long segment can neither be
// part of a loop (the look-ahead from them stays on one straight line) nor
// serve as a heading reference (that reaches 5 m beyond a loop's ends), so
// they are not materialised. This keeps memory bounded for tracks whose
// points lie far apart. The margin covers the look-ahead plus the heading
// reach with room to spare.
constexpr double kept_near_segment_end_m = 50.0;
// A segment's middle is only skipped when the skipped stretch is longer than
// the look-ahead, so that no walk can step over it.
constexpr double skip_segments_longer_than_m = 2.0 * kept_near_segment_end_m + 2.0 * look_ahead_m;
// Past this the fractions k / F lose their meaning in double precision.
constexpr double most_samples_per_segment = 9007199254740992.0;  // 2^53

struct Sample {
  std::size_t segment;
  double t;
  double s;
  double x;
  double y;
};

struct Flat {
  double x;
  double y;
};

double flat_distance(double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

std::vector<Sample> build_samples(const std::vector<TrackPoint>& points) {
  const std::size_t n = points.size();
  const double lat0 = points[0].lat;
  const double lon0 = points[0].lon;
  const double kx = std::cos(lat0 * deg_to_rad) * earth_radius_m * std::numbers::pi / 180.0;

  std::vector<Flat> flat(n);
  for (std::size_t i = 0; i < n; ++i) {
    flat[i] = {(points[i].lon - lon0) * kx, (points[i].lat - lat0) * metres_per_degree_lat};
  }

  std::vector<Sample> samples;
  samples.reserve(n + 1);
  double before = 0.0;  // length of the segments before the current one
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Flat a = flat[i];
    const Flat b = flat[i + 1];
    double length = flat_distance(a.x, a.y, b.x, b.y);
    // A segment that cannot be measured (non-finite coordinates) counts as
    // having no length, so that one bad point does not blind the rest.
    if (!std::isfinite(length)) length = 0.0;
    const double ceil_length = std::min(std::ceil(length), most_samples_per_segment);
    const auto f = static_cast<std::uint64_t>(ceil_length);
    const std::uint64_t count = std::max<std::uint64_t>(f, 1);

    auto add = [&](std::uint64_t k) {
      const double t = f == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(f);
      samples.push_back({i, t, before + t * length, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    };
    if (length > skip_segments_longer_than_m) {
      const auto near = static_cast<std::uint64_t>(std::ceil(kept_near_segment_end_m));
      for (std::uint64_t k = 0; k <= near; ++k) add(k);
      for (std::uint64_t k = count - near - 1; k < count; ++k) add(k);
    } else {
      for (std::uint64_t k = 0; k < count; ++k) add(k);
    }
    before += length;
  }
  samples.push_back({n - 1, 0.0, before, flat[n - 1].x, flat[n - 1].y});
  return samples;
}

// The first sample whose s is at least `s`, limited to the last sample.
std::size_t first_sample_at(const std::vector<Sample>& samples, double s) {
  std::size_t lo = 0;
  std::size_t hi = samples.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (samples[mid].s >= s) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return std::min(lo, samples.size() - 1);
}

// True when leaving the loop heads back the way the track came in: an
// out-and-back, not a loop. Too little track around the loop to measure a
// heading on counts as a loop.
bool turns_back(const std::vector<Sample>& samples, std::size_t entry, std::size_t exit) {
  const Sample& l = samples[entry];
  const Sample& k = samples[exit];
  const Sample& o = samples[first_sample_at(samples, l.s - heading_reach_m)];
  const Sample& q = samples[first_sample_at(samples, k.s + heading_reach_m)];
  if (!(l.s - o.s >= least_heading_track_m && q.s - k.s >= least_heading_track_m)) return false;
  const double h_in = std::atan2(l.x - o.x, l.y - o.y);
  const double h_out = std::atan2(q.x - k.x, q.y - k.y);
  constexpr double two_pi = 2.0 * std::numbers::pi;
  double p = std::fmod(h_out - h_in + std::numbers::pi, two_pi);
  if (p < 0.0) p += two_pi;
  const double turn_deg = std::abs(p - std::numbers::pi) * rad_to_deg;
  return turn_deg >= turn_around_deg;
}

struct SampleCut {
  std::size_t entry;
  std::size_t exit;
};

std::vector<SampleCut> find_cuts(const std::vector<Sample>& samples) {
  std::vector<SampleCut> cuts;
  std::vector<std::size_t> candidates;
  const std::size_t count = samples.size();
  std::size_t l = 0;
  while (l < count) {
    candidates.clear();
    const Sample& from = samples[l];
    double farthest = 0.0;
    for (std::size_t g = l + 1; g < count && samples[g].s - from.s <= look_ahead_m; ++g) {
      const double r = flat_distance(from.x, from.y, samples[g].x, samples[g].y);
      if (r <= return_radius_m && farthest >= departure_m) candidates.push_back(g);
      if (r > farthest) farthest = r;  // NaN distances are ignored
    }
    std::size_t next = l + 1;
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (turns_back(samples, l, *it)) continue;
      cuts.push_back({l, *it});
      next = *it;
      break;
    }
    l = next;
  }
  return cuts;
}

TrackPoint interpolate(const std::vector<TrackPoint>& points, std::size_t segment, double t) {
  const TrackPoint& a = points[segment];
  const TrackPoint& b = points[std::min(segment + 1, points.size() - 1)];
  return TrackPoint{
      .lat = a.lat + (b.lat - a.lat) * t,
      .lon = a.lon + (b.lon - a.lon) * t,
      .elevation_m = a.elevation_m + (b.elevation_m - a.elevation_m) * t,
  };
}

}  // namespace

LoopRemoval remove_small_loops(const std::vector<TrackPoint>& points) {
  if (points.size() < 3) return {points, {}};

  const std::vector<Sample> samples = build_samples(points);
  const std::vector<SampleCut> found = find_cuts(samples);
  if (found.empty()) return {points, {}};

  LoopRemoval out;
  out.points.reserve(points.size() + 2 * found.size());
  out.cuts.reserve(found.size());
  std::size_t copy_from = 0;
  for (const SampleCut& cut : found) {
    const Sample& a = samples[cut.entry];
    const Sample& b = samples[cut.exit];
    for (std::size_t i = copy_from; i <= a.segment; ++i) out.points.push_back(points[i]);
    if (a.t > 0.0) out.points.push_back(interpolate(points, a.segment, a.t));
    out.cuts.push_back(LoopCut{
        .index = out.points.size() - 1,
        .removed_m = (b.s - a.s) - flat_distance(a.x, a.y, b.x, b.y),
    });
    if (b.t > 0.0) {
      out.points.push_back(interpolate(points, b.segment, b.t));
    } else {
      out.points.push_back(points[b.segment]);
    }
    copy_from = b.segment + 1;
  }
  for (std::size_t i = copy_from; i < points.size(); ++i) out.points.push_back(points[i]);
  return out;
}

}  // namespace quillmost::sim
