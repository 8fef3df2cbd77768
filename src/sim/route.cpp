#include "sim/route.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"

namespace quillmost::sim {

std::expected<PiecewiseTable, LapError> PiecewiseTable::make(std::vector<TablePoint> points, bool periodic) {
  if (points.empty()) return std::unexpected(LapError::Empty);
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Written so that a NaN x also fails.
    if (!(points[i].x > points[i - 1].x)) return std::unexpected(LapError::NotMonotonic);
  }
  return PiecewiseTable(std::move(points), periodic);
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  // Every angle is converted first; the differences are taken in radians.
  const double p1 = lat1 * deg_to_rad;
  const double p2 = lat2 * deg_to_rad;
  const double l1 = lon1 * deg_to_rad;
  const double l2 = lon2 * deg_to_rad;
  const double s_lat = std::sin((p2 - p1) / 2.0);
  const double s_lon = std::sin((l2 - l1) / 2.0);
  const double a = s_lat * s_lat + std::cos(p1) * std::cos(p2) * (s_lon * s_lon);
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * earth_radius_m;
}

namespace {

double step_between(const TrackPoint& a, const TrackPoint& b) {
  return haversine_m(a.lat, a.lon, b.lat, b.lon);
}

// The two points a distance falls between and how far along it lies. Values
// are clamped at both ends of the list, never extrapolated.
struct Segment {
  std::size_t from = 0;
  std::size_t to = 0;
  double fraction = 0.0;
};

Segment find_segment(const std::vector<RoutePoint>& points, double d) {
  const std::size_t n = points.size();
  if (n < 2) return {};
  // The first point whose distance is at least d; a NaN distance reaches none.
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points[mid].distance_m >= d) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::size_t j = lo;
  if (j == 0) return {0, 0, 0.0};
  if (j == n) return {n - 1, n - 1, 0.0};
  const double start = points[j - 1].distance_m;
  const double length = points[j].distance_m - start;
  const double fraction = length > 0.0 ? (d - start) / length : 0.0;
  return {j - 1, j, fraction};
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

std::vector<RoutePoint> route_from_points(const std::vector<TrackPoint>& points) {
  std::vector<RoutePoint> road;
  if (points.empty()) return road;
  road.reserve(points.size());
  road.push_back({0.0, points[0].elevation_m, points[0].lat, points[0].lon});
  double distance = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Measured against the input point before it, kept or not. A step that
    // cannot be measured (non-finite coordinates) adds nothing either.
    const double step = step_between(points[i - 1], points[i]);
    if (!(step > 0.0)) continue;
    distance += step;
    road.push_back({distance, points[i].elevation_m, points[i].lat, points[i].lon});
  }
  return road;
}

double route_length(const std::vector<TrackPoint>& points, std::size_t n) {
  QUILLMOST_INVARIANT(n < points.size(), "route_length is asked for a point inside the track");
  double length = 0.0;
  for (std::size_t i = 1; i <= n; ++i) length += step_between(points[i - 1], points[i]);
  return length;
}

bool closes_within(const std::vector<TrackPoint>& points, double limit_m) {
  if (points.empty()) return false;
  return step_between(points.front(), points.back()) <= limit_m;
}

std::vector<RoutePoint> resample_route(const std::vector<RoutePoint>& points, double total_m, double step_m) {
  QUILLMOST_INVARIANT(!points.empty(), "a road is resampled from at least one point");
  QUILLMOST_INVARIANT(std::isfinite(total_m), "a road is resampled up to a finite length");
  QUILLMOST_INVARIANT(std::isfinite(step_m) && step_m > 0.0, "a road is resampled with a finite step above zero");
  std::vector<RoutePoint> out;
  if (total_m > 0.0) out.reserve(static_cast<std::size_t>(total_m / step_m) + 2);
  double s = 0.0;
  while (s < total_m - distance_guard_m) {
    out.push_back(route_point_at(points, s));
    const double next = s + step_m;
    // Far from zero a small step can vanish in rounding; stop rather than spin.
    if (!(next > s)) break;
    s = next;
  }
  out.push_back(route_point_at(points, total_m));
  return out;
}

RoutePoint route_point_at(const std::vector<RoutePoint>& points, double distance_m) {
  QUILLMOST_INVARIANT(!points.empty(), "a road position is read from at least one point");
  const Segment seg = find_segment(points, distance_m);
  const RoutePoint& a = points[seg.from];
  const RoutePoint& b = points[seg.to];
  return RoutePoint{
      .distance_m = distance_m,
      .elevation_m = lerp(a.elevation_m, b.elevation_m, seg.fraction),
      .lat = lerp(a.lat, b.lat, seg.fraction),
      .lon = lerp(a.lon, b.lon, seg.fraction),
  };
}

double elevation_at(const std::vector<RoutePoint>& points, double distance_m) {
  QUILLMOST_INVARIANT(!points.empty(), "an elevation is read from at least one point");
  const Segment seg = find_segment(points, distance_m);
  return lerp(points[seg.from].elevation_m, points[seg.to].elevation_m, seg.fraction);
}

void smooth_elevations(std::vector<RoutePoint>& points) {
  const std::size_t n = points.size();
  if (n == 0) return;
  std::vector<double> original(n);
  for (std::size_t i = 0; i < n; ++i) original[i] = points[i].elevation_m;

  const double reach = smoothing_half_window_m + distance_guard_m;
  std::size_t first = 0;  // first point inside the window
  std::size_t end = 0;    // one past the last point inside the window
  for (std::size_t i = 0; i < n; ++i) {
    const double d = points[i].distance_m;
    while (first < n && points[first].distance_m < d - reach) ++first;
    if (end < first) end = first;
    while (end < n && points[end].distance_m <= d + reach) ++end;
    if (end <= first) continue;  // only a distance that cannot be compared leaves the window empty
    // Summed afresh in list order for every point, so that a point's mean does
    // not depend on the rounding of its neighbours' sums.
    double sum = -0.0;
    for (std::size_t k = first; k < end; ++k) sum += original[k];
    points[i].elevation_m = sum / static_cast<double>(end - first);
  }
}

namespace {

double limit_grade(double g) {
  if (!std::isfinite(g)) return 0.0;
  return std::clamp(g, -40.0, 40.0);
}

}  // namespace

std::vector<double> grades_along_route(const std::vector<RoutePoint>& points, double window_m) {
  std::vector<double> grades;
  grades.reserve(points.size());
  const double half = window_m * 0.5;
  const double length = points.empty() ? 0.0 : points.back().distance_m;
  for (const RoutePoint& p : points) {
    const double c = p.distance_m;
    const double hi = std::min(c + half, length);
    const double lo = std::max(c - half, 0.0);
    double g = 0.0;
    if (hi - lo > 0.0) g = (elevation_at(points, hi) - elevation_at(points, lo)) / (hi - lo) * 100.0;
    grades.push_back(limit_grade(g));
  }
  return grades;
}

double grade_at_distance(const RiddenRoad& road, double distance_m) {
  const auto& points = road.points;
  // A road whose grades do not cover every point reads the missing ones as flat.
  auto grade = [&road](std::size_t i) { return i < road.grades.size() ? road.grades[i] : 0.0; };

  const double length = points.empty() ? 0.0 : points.back().distance_m;
  double d = distance_m;
  if (length > 0.0 && road.loops) {
    d = std::fmod(d, length);
    if (d < 0.0) d += length;
  } else {
    d = std::clamp(d, 0.0, std::max(length, 0.0));
  }

  double g = 0.0;
  if (points.size() < 2) {
    g = grade(0);
  } else {
    const Segment seg = find_segment(points, d);
    g = lerp(grade(seg.from), grade(seg.to), seg.fraction);
  }
  return limit_grade(g);
}

double world_table_value(const PiecewiseTable& table, double x) {
  const auto& pts = table.points();
  const double first = pts.front().x;
  const double last = pts.back().x;
  if (table.periodic()) {
    const double span = last - first;
    if (span > 0.0) {
      double c = std::fmod(x - first, span);
      if (c < 0.0) c += std::abs(span);
      x = c + first;
    }
  }
  if (pts.size() == 1) return pts.front().y;
  if (x <= first) return pts.front().y;
  if (x >= last) return pts.back().y;

  // The breakpoint with the largest x not above the given x.
  std::size_t lo = 0;
  std::size_t hi = pts.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pts[mid].x <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const TablePoint& a = pts[lo];
  const TablePoint& b = pts[lo + 1];
  return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

}  // namespace quillmost::sim
