#pragma once
// The physics of one rider on a bicycle on a road: the forces that resist
// motion and the integration that turns power into speed and distance. Pure
// computation on plain numbers; every function takes a RiderModel that passed
// validate_rider_model, so the total mass is positive.

#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/rider.hpp"

namespace quillmost::sim {

inline constexpr double gravity = 9.80665;  // m/s²
inline constexpr double air_factor = 0.6125;  // half the sea-level air density, kg/m³
inline constexpr std::chrono::nanoseconds longest_step{50'000'000};
inline constexpr double drive_speed_floor = 0.5;  // m/s, keeps the drive force finite at rest
inline constexpr double grade_limit_pct = 40.0;

// The rider's physical numbers derived from the two masses alone.
struct PhysicalProfile {
  double rider_kg = 0.0;
  double bike_kg = 0.0;
  double cda = 0.0;
  double crr = 0.0;
  double drivetrain_eff = 0.0;

  friend bool operator==(const PhysicalProfile&, const PhysicalProfile&) = default;
};

// Distance and speed of a rider after a span of riding.
struct RiderMotion {
  double distance_m = 0.0;
  double speed_ms = 0.0;

  friend bool operator==(const RiderMotion&, const RiderMotion&) = default;
};

// Never fails: non-finite masses fall back to 75 kg and 10 kg, then the rider
// is held to 35..200 kg and the bike to 5..20 kg.
PhysicalProfile rider_profile_from_masses(double rider_kg, double bike_kg);

// None for NaN and infinities; otherwise limited to ±40 %.
std::optional<double> clamp_grade(double grade_pct);

// The draft factor actually used: k when 0 < k ≤ 1, else 1 (no shelter).
double effective_draft_factor(double draft_factor);

// The aerodynamic part of the resisting force alone, in newtons.
double aerodynamic_drag(const RiderModel& model, double speed_ms, double draft_factor);

// Total force opposing the motion in newtons (negative on a descent steep
// enough for gravity to push). The gradient is used as given: clamp it first.
double resisting_force(const RiderModel& model, double grade_pct, double speed_ms, double draft_factor);

// Rides for dt at constant power on a constant gradient, in steps of at most
// 50 ms that add up to dt exactly. A negative dt is treated as zero.
RiderMotion advance_rider(double distance_m, double speed_ms, const RiderModel& model, std::uint16_t power_w,
                          double grade_pct, std::chrono::nanoseconds dt, double draft_factor);

// The built-in model every pacer rides: "Pacer", 75 kg + 8 kg, CdA 0.32,
// Crr 0.005, lossless drivetrain, 250 W threshold.
const RiderModel& pacer_rider_model();

}  // namespace quillmost::sim
