#pragma once
// Pacers: computer riders that circle a looping road at a steady power. Each
// pacer's lap is simulated once and kept as a periodic table of distance
// against time, so a pacer's place depends only on the road and the clock.
// Open roads have no pacers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/rider.hpp"
#include "sim/route.hpp"

namespace quillmost::sim {

// One of the six built-in pacers as listed everywhere: id, display name and
// power to weight.
struct PacerIdentity {
  std::string_view id;
  std::string_view name;
  double w_per_kg = 0.0;
};

// A pacer's steady lap: (t_s, distance_m) breakpoints from (0, 0) every 0.05 s
// to exactly the road's length, periodic.
struct PacerLap {
  PiecewiseTable table;
  double lap_duration_s = 0.0;
};

struct BuiltInPacer {
  std::string id;
  std::string name;
  double w_per_kg = 0.0;
  PacerLap lap;
};

// The breakpoints of one ridden lap and the speed at its end.
struct PacerLapRide {
  std::vector<TablePoint> points;
  double end_speed_ms = 0.0;
};

// The pace of a pacer that walks its bike up a climb it cannot ride (see
// pacer_lap).
inline constexpr double pacer_walking_speed_ms = 0.5;

// The six built-in pacers, easiest first.
std::span<const PacerIdentity> built_in_pacers();

// The pacer model's rider mass times w_per_kg, rounded half away from zero,
// limited to 0..65535 W.
std::uint16_t pacer_power_w(double w_per_kg);

// Rides one lap of the road from the given start speed, one 0.05 s step at a
// time. A pacer that has come to a stop on a climb it cannot start on walks
// its bike up it at walking pace rather than standing there for ever, so
// every lap ends.
PacerLapRide pacer_lap(const RiddenRoad& road, std::uint16_t power_w, const RiderModel& model,
                       double start_speed_ms);

// The lap a pacer rides when it circles for ever (each lap starting at the
// previous lap's end speed). None when the road does not loop.
std::optional<PacerLap> steady_pacer_lap(const RiddenRoad& road, std::uint16_t power_w, const RiderModel& model);

// The built-in pacers of a road in their fixed order; empty for an open road.
std::vector<BuiltInPacer> pacers_for_route(const RiddenRoad& road);

}  // namespace quillmost::sim
