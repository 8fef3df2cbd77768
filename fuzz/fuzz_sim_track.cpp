// Raw track points come from GPX files the rider picks: every number in them is
// outside input. Runs the whole road pipeline (small loops, distances,
// resampling, smoothing, gradients, a pacer lap) on arbitrary tracks and checks
// that what comes out keeps its invariants.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <vector>

#include "sim/loops.hpp"
#include "sim/pacer.hpp"
#include "sim/route.hpp"
#include "sim/world.hpp"

namespace {

using namespace quillmost::sim;

void check(bool ok, std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

// First byte: 0 reads the points as raw doubles (NaN, infinities, absurd
// coordinates); anything else as small steps in centimetres around a start
// point, which is how real tracks look and how loops appear.
std::vector<TrackPoint> track_from(const std::uint8_t* data, std::size_t size) {
  std::vector<TrackPoint> track;
  if (size == 0) return track;
  // Enough points for every shape the loop search tells apart, few enough
  // that one run stays well inside the fuzzing time-out.
  size = std::min<std::size_t>(size, 1 + 3 * 4000);
  const bool raw = data[0] == 0;
  ++data;
  --size;
  if (raw) {
    for (std::size_t at = 0; at + 24 <= size; at += 24) {
      TrackPoint p;
      std::memcpy(&p.lat, data + at, 8);
      std::memcpy(&p.lon, data + at + 8, 8);
      std::memcpy(&p.elevation_m, data + at + 16, 8);
      track.push_back(p);
    }
    return track;
  }
  const double lat_per_m = 1.0 / 111194.92664455873;
  const double lon_per_m = lat_per_m / std::cos(46.5 * deg_to_rad);
  double x = 0.0;
  double y = 0.0;
  double elevation = 300.0;
  for (std::size_t at = 0; at + 3 <= size; at += 3) {
    // Steps of up to ±12.7 m, scaled up tenfold when the top bit of the third byte is set.
    const double scale = (data[at + 2] & 0x80) ? 1.0 : 0.1;
    x += static_cast<std::int8_t>(data[at]) * scale;
    y += static_cast<std::int8_t>(data[at + 1]) * scale;
    elevation += static_cast<std::int8_t>(data[at + 2] << 1) * 0.05;
    track.push_back({46.5 + y * lat_per_m, 7.5 + x * lon_per_m, elevation});
  }
  return track;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<TrackPoint> track = track_from(data, size);

  const LoopRemoval removal = remove_small_loops(track);
  for (const LoopCut& cut : removal.cuts) check(cut.index < removal.points.size());
  if (removal.cuts.empty()) {
    // Compared bytewise: the points may hold NaNs.
    check(removal.points.size() == track.size());
    check(track.empty() || std::memcmp(removal.points.data(), track.data(), track.size() * sizeof(TrackPoint)) == 0);
  }
  for (std::size_t i = 1; i < removal.cuts.size(); ++i) check(removal.cuts[i].index >= removal.cuts[i - 1].index);
  for (const LoopCut& cut : removal.cuts) (void)route_length(removal.points, cut.index);

  const std::vector<RoutePoint> points = route_from_points(removal.points);
  check(points.size() <= removal.points.size());
  for (std::size_t i = 1; i < points.size(); ++i) check(points[i].distance_m >= points[i - 1].distance_m);
  if (points.empty()) return 0;
  check(points.front().distance_m == 0.0);

  const double length = points.back().distance_m;
  check(std::isfinite(length));
  // Keep each run small: a road of the fuzzer's making can be up to half
  // the globe long.
  if (length > 50'000.0) return 0;

  RiddenRoad road;
  road.loops = closes_within(removal.points, 25.0);
  road.points = resample_route(points, length, 5.0);
  check(road.points.back().distance_m == length);
  smooth_elevations(road.points);
  road.grades = grades_along_route(road.points, 30.0);
  check(road.grades.size() == road.points.size());
  for (double g : road.grades) check(std::isfinite(g) && g >= -40.0 && g <= 40.0);

  const double probe = road.points.size() > 1 ? road.points[1].elevation_m : 0.0;
  const double g = grade_at_distance(road, probe * 1000.0);
  check(std::isfinite(g) && g >= -40.0 && g <= 40.0);

  if (length <= 500.0) {
    road.loops = true;
    const std::uint16_t watts = static_cast<std::uint16_t>(data[0] * 3);
    const auto lap = steady_pacer_lap(road, watts, pacer_rider_model());
    check(lap.has_value());
    check(lap->table.points().back().y == length);
    const double at = world_table_value(lap->table, probe);
    check(!(at < 0.0) && !(at > length));
  }
  return 0;
}
