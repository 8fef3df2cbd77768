#include "sim/pacer.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "sim/world.hpp"

namespace quillmost::sim {

namespace {

constexpr std::array<PacerIdentity, 6> pacer_identities{{
    {"orzo", "Orzo", 1.5},
    {"fusilli", "Fusilli", 2.0},
    {"penne", "Penne", 2.5},
    {"linguine", "Linguine", 3.0},
    {"rigatoni", "Rigatoni", 3.5},
    {"bucatini", "Bucatini", 4.0},
}};

constexpr double step_s = 0.05;
constexpr std::chrono::nanoseconds step_duration{50'000'000};
constexpr double steady_speed_tolerance_ms = 1e-4;
constexpr int most_steady_laps = 20;

double road_length(const RiddenRoad& road) { return road.points.empty() ? 0.0 : road.points.back().distance_m; }

}  // namespace

std::span<const PacerIdentity> built_in_pacers() { return pacer_identities; }

std::uint16_t pacer_power_w(double w_per_kg) {
  const double watts = std::round(pacer_rider_model().rider_kg * w_per_kg);  // halves away from zero
  if (!(watts > 0.0)) return 0;
  if (watts >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(watts);
}

PacerLapRide pacer_lap(const RiddenRoad& road, std::uint16_t power_w, const RiderModel& model,
                       double start_speed_ms) {
  PacerLapRide ride;
  ride.points.push_back({0.0, 0.0});
  ride.end_speed_ms = start_speed_ms;

  const double length = road_length(road);
  // A road whose length cannot be reached has no lap to ride.
  if (!std::isfinite(length)) return ride;

  // A pacer whose power cannot hold any speed on a climb comes to a stop there
  // and, by the physics alone, would never finish its lap. Only such a pacer,
  // at rest where a step from rest leaves it at rest, walks its bike at
  // walking pace for that step; everywhere else the lap is the physics, so
  // every lap the physics finishes is left exactly as it is.
  const double walk_step_m = pacer_walking_speed_ms * step_s;

  double x = 0.0;
  double v = start_speed_ms;
  double t = 0.0;
  while (x < length) {
    const double grade = grade_at_distance(road, x);
    RiderMotion next = advance_rider(x, v, model, power_w, grade, step_duration, 1.0);
    const bool stuck = v == 0.0 && next.speed_ms == 0.0;
    if (stuck) next.distance_m = x + walk_step_m;
    // So far along the road that a step no longer changes the distance in
    // double precision (not even a walking step): the lap ends here rather
    // than never.
    if (!(next.distance_m > x) && (stuck || !(x + walk_step_m > x))) next.distance_m = length;

    if (next.distance_m < length) {
      ride.points.push_back({t + step_s, next.distance_m});
    } else {
      const double moved = next.distance_m - x;
      const double f = moved > 0.0 ? (length - x) / moved : 1.0;
      double end_t = t + f * step_s;
      // When the road ends a rounding error past the last breakpoint, the end
      // must still come strictly after it in time.
      const double last_t = ride.points.back().x;
      if (!(end_t > last_t)) end_t = std::nextafter(last_t, std::numeric_limits<double>::infinity());
      ride.points.push_back({end_t, length});
    }
    x = next.distance_m;
    v = next.speed_ms;
    t += step_s;
  }
  ride.end_speed_ms = v;
  return ride;
}

std::optional<PacerLap> steady_pacer_lap(const RiddenRoad& road, std::uint16_t power_w, const RiderModel& model) {
  if (!road.loops) return std::nullopt;

  PacerLapRide lap = pacer_lap(road, power_w, model, 0.0);
  double previous_end = 0.0;
  for (int i = 0; i < most_steady_laps; ++i) {
    if (std::abs(lap.end_speed_ms - previous_end) < steady_speed_tolerance_ms) break;
    previous_end = lap.end_speed_ms;
    lap = pacer_lap(road, power_w, model, previous_end);
  }

  const double duration = lap.points.back().x - lap.points.front().x;
  auto table = PiecewiseTable::make(std::move(lap.points), true);
  QUILLMOST_INVARIANT(table.has_value(),
                      "lap points are strictly increasing in time by construction: t_s only ever grows");
  return PacerLap{std::move(*table), duration};
}

std::vector<BuiltInPacer> pacers_for_route(const RiddenRoad& road) {
  std::vector<BuiltInPacer> pacers;
  if (!road.loops) return pacers;
  pacers.reserve(pacer_identities.size());
  for (const PacerIdentity& p : pacer_identities) {
    auto lap = steady_pacer_lap(road, pacer_power_w(p.w_per_kg), pacer_rider_model());
    QUILLMOST_INVARIANT(lap.has_value(), "a looping road gives every pacer a lap");
    pacers.push_back({std::string(p.id), std::string(p.name), p.w_per_kg, std::move(*lap)});
  }
  return pacers;
}

}  // namespace quillmost::sim
