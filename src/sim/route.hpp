#pragma once
// Route geometry: raw track points become a rideable road (distances along
// the track, resampling, smoothing, gradients) and positions along a road are
// looked up with looping roads wrapping around. Also the piecewise-linear
// table, optionally periodic, that carries a pacer's lap.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::sim {

// The mean radius of the Earth, which great-circle distances use.
inline constexpr double earth_radius_m = 6'371'000.0;
// Degrees to radians (pi / 180).
inline constexpr double deg_to_rad = 0.017453292519943295;
// Elevations are averaged over the points within this distance on either
// side: wide enough to smooth a GPS track's noise, narrow enough to keep a
// short ramp.
inline constexpr double smoothing_half_window_m = 15.0;
// Distances closer than this are the same distance: it absorbs the rounding
// of sums of steps, far below anything a road can measure.
inline constexpr double distance_guard_m = 1e-9;

// One raw point of a track, in track order.
struct TrackPoint {
  double lat = 0.0;
  double lon = 0.0;
  double elevation_m = 0.0;

  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// One point of a road. Distances never decrease and the first is 0; the road's
// length is the last point's distance.
struct RoutePoint {
  double distance_m = 0.0;
  double elevation_m = 0.0;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const RoutePoint&, const RoutePoint&) = default;
};

// A piece of track cut out as a small loop: where along the road the cut lies
// and how much track it removed.
struct RoadGap {
  double distance_m = 0.0;
  double removed_m = 0.0;

  friend bool operator==(const RoadGap&, const RoadGap&) = default;
};

// A road ready to be ridden or shown. `grades` holds one gradient in percent
// per point.
struct RiddenRoad {
  std::string name;
  std::vector<RoutePoint> points;
  std::vector<double> grades;
  std::vector<RoadGap> gaps;
  bool loops = false;
};

// Why a list of breakpoints cannot make a table. The sentence is the
// variant's name.
class LapError {
 public:
  enum Kind : std::uint8_t { Empty, NotMonotonic };

  constexpr LapError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  constexpr Kind kind() const { return kind_; }
  std::string_view name() const { return kind_ == Empty ? "Empty" : "NotMonotonic"; }
  std::string message() const { return std::string(name()); }

  friend constexpr bool operator==(LapError a, LapError b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};
static_assert(RiderFacingError<LapError>);

struct TablePoint {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const TablePoint&, const TablePoint&) = default;
};

// A piecewise-linear function of one variable: at least one breakpoint, x
// strictly increasing. A periodic table takes x modulo the span from the first
// to the last breakpoint. Only `make` builds one, so every table holds its
// invariant.
class PiecewiseTable {
 public:
  static std::expected<PiecewiseTable, LapError> make(std::vector<TablePoint> points, bool periodic);

  const std::vector<TablePoint>& points() const { return points_; }
  bool periodic() const { return periodic_; }

  friend bool operator==(const PiecewiseTable&, const PiecewiseTable&) = default;

 private:
  PiecewiseTable(std::vector<TablePoint> points, bool periodic) : points_(std::move(points)), periodic_(periodic) {}

  std::vector<TablePoint> points_;
  bool periodic_ = false;
};

// Great-circle distance in metres on a sphere of the Earth's radius.
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// Distances along the track. Points that add no distance (a step of zero, or
// one that cannot be measured) are dropped.
std::vector<RoutePoint> route_from_points(const std::vector<TrackPoint>& points);

// Length of the track from point 0 to point n. n must be below the list's
// length; a larger one is a caller error and stops the process.
double route_length(const std::vector<TrackPoint>& points, std::size_t n);

// True when the first and last points lie within `limit_m` of each other.
bool closes_within(const std::vector<TrackPoint>& points, double limit_m);

// Points every `step_m` from 0, then one exactly at `total_m`. Needs at least
// one point, a finite total and a finite step above zero (caller errors
// otherwise, which stop the process).
std::vector<RoutePoint> resample_route(const std::vector<RoutePoint>& points, double total_m, double step_m);

// The point at a distance, interpolated, clamped at both ends. Needs at least
// one point.
RoutePoint route_point_at(const std::vector<RoutePoint>& points, double distance_m);

// The elevation at a distance, interpolated, clamped at both ends. Needs at
// least one point.
double elevation_at(const std::vector<RoutePoint>& points, double distance_m);

// Each elevation becomes the mean of the elevations within 15 m of its point.
void smooth_elevations(std::vector<RoutePoint>& points);

// One gradient per point, in percent, over a window centred on the point that
// never reaches past either end. Limited to ±40; non-finite ones become 0.
std::vector<double> grades_along_route(const std::vector<RoutePoint>& points, double window_m);

// The gradient at a distance; a looping road wraps the distance around.
double grade_at_distance(const RiddenRoad& road, double distance_m);

// Reads the table at x, wrapping x first when the table is periodic.
double world_table_value(const PiecewiseTable& table, double x);

}  // namespace quillmost::sim
