// Building a 100 km road from raw track points the way the world catalogue
// does: small loops out, distances, 5 m resampling, smoothing, gradients.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sim/loops.hpp"
#include "sim/route.hpp"

namespace {

using namespace quillmost::sim;

// A winding, rolling track with a point every 5 m, like a 1 Hz recording at
// 18 km/h, with a small loop every 10 km.
std::vector<TrackPoint> hundred_km_track() {
  // Metres in one degree of latitude on a sphere of radius 6,371 km: 6,371,000 * pi / 180. A
  // degree of longitude is shorter by the cosine of the latitude, about 77.2 km at the 46 degrees
  // where the track starts.
  constexpr double metres_per_degree = 111194.92664455873;
  const double lon_scale = metres_per_degree * std::cos(46.0 * deg_to_rad);
  std::vector<TrackPoint> track;
  double x = 0.0;
  double y = 0.0;
  double heading = 0.0;
  for (int i = 0; i < 20000; ++i) {
    const double d = i * 5.0;
    track.push_back({46.0 + y / metres_per_degree, 7.0 + x / lon_scale, 500.0 + 80.0 * std::sin(d / 3000.0)});
    // Holds at i = 1000, 3000 and so on to 19000, so the track carries ten loops, the first 5 km
    // in.
    if (i % 2000 == 1000) {
      for (int k = 1; k < 8; ++k) {  // a 3 m circle to the right of the road
        const double phi = 2.0 * 3.141592653589793 * k / 8;
        const double side = 3.0 * (1.0 - std::cos(phi));
        const double ahead = 3.0 * std::sin(phi);
        const double cx = x + side * std::cos(heading) + ahead * std::sin(heading);
        const double cy = y - side * std::sin(heading) + ahead * std::cos(heading);
        // The elevation comes from the point just pushed, so the whole circle stays level with the
        // road point it starts from.
        track.push_back({46.0 + cy / metres_per_degree, 7.0 + cx / lon_scale, track.back().elevation_m});
      }
      // With seven circle points pushed, the eighth element from the end is the road point before
      // them; repeating it closes the circle exactly.
      track.push_back(track[track.size() - 8]);
    }
    // Summed over the steps, the heading comes to about 1.6 * (1 - cos(d / 400)): it swings
    // between 0 and 3.2 radians and back every 2.5 km or so.
    heading += 0.02 * std::sin(d / 400.0);
    x += 5.0 * std::sin(heading);
    y += 5.0 * std::cos(heading);
  }
  return track;
}

void BM_BuildHundredKilometreRoad(benchmark::State& state) {
  const auto track = hundred_km_track();
  for (auto _ : state) {
    // The track is built once and stays const, so each pass starts again from the raw points,
    // loops included.
    const LoopRemoval removal = remove_small_loops(track);
    auto points = route_from_points(removal.points);
    const double length = points.back().distance_m;
    auto road = resample_route(points, length, 5.0);
    smooth_elevations(road);
    auto grades = grades_along_route(road, 30.0);
    benchmark::DoNotOptimize(grades);
    benchmark::DoNotOptimize(closes_within(removal.points, 25.0));
  }
}
BENCHMARK(BM_BuildHundredKilometreRoad)->Unit(benchmark::kMillisecond);

void BM_RemoveSmallLoopsHundredKilometres(benchmark::State& state) {
  const auto track = hundred_km_track();
  std::size_t cuts = 0;
  for (auto _ : state) {
    const LoopRemoval removal = remove_small_loops(track);
    cuts = removal.cuts.size();
    benchmark::DoNotOptimize(removal);
  }
  // Shown beside the time so that a run which cut a different number of loops than the track holds
  // can be told apart.
  state.counters["cuts"] = static_cast<double>(cuts);
}
BENCHMARK(BM_RemoveSmallLoopsHundredKilometres)->Unit(benchmark::kMillisecond);

void BM_GradeAtDistance(benchmark::State& state) {
  RiddenRoad road;
  road.loops = true;
  for (int i = 0; i <= 20000; ++i) {
    road.points.push_back({i * 5.0, 0.0, 0.0, 0.0});
    road.grades.push_back(std::sin(i * 0.01) * 8.0);
  }
  double d = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(grade_at_distance(road, d));
    // A step of 7.3 m mostly lands between the 5 m points. The distance is never wound back, so
    // after 13,699 steps it lies beyond the 100 km of road, which is why the road is marked as a
    // loop.
    d += 7.3;
  }
}
BENCHMARK(BM_GradeAtDistance);

}  // namespace

BENCHMARK_MAIN();
