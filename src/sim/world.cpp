/*
 * Turns power and gradient into a rider's motion, and derives physical numbers from the two
 * masses. A Slope is built from model, gradient and draft factor; advance_rider builds it once per
 * call and asks it for the resisting force at the start of each step, while resisting_force builds
 * one for a single answer. The draft factor goes through effective_draft_factor on both the drag
 * and the force path, so they agree on what counts as shelter.
 */
#include "sim/world.hpp"

#include <algorithm>
#include <cmath>

namespace quillmost::sim {

PhysicalProfile rider_profile_from_masses(double rider_kg, double bike_kg) {
  // The fallback comes before the limits: an infinite mass becomes 75 kg here, not the 200 kg that
  // clamping alone would give.
  double rider = std::isfinite(rider_kg) ? rider_kg : 75.0;
  double bike = std::isfinite(bike_kg) ? bike_kg : 10.0;
  rider = std::clamp(rider, 35.0, 200.0);
  bike = std::clamp(bike, 5.0, 20.0);
  // The drag area follows the limited rider mass: 75 kg gives 0.32, 100 kg about 0.3616, and 250
  // kg the same 0.4855 as 200 kg.
  return PhysicalProfile{
      .rider_kg = rider,
      .bike_kg = bike,
      .cda = 0.32 * std::pow(rider / 75.0, 0.425),
      .crr = 0.005,
      .drivetrain_eff = 1.0,
  };
}

std::optional<double> clamp_grade(double grade_pct) {
  // Must precede the clamp, which would let NaN through and turn an infinity into ±40.
  if (!std::isfinite(grade_pct)) return std::nullopt;
  return std::clamp(grade_pct, -grade_limit_pct, grade_limit_pct);
}

double effective_draft_factor(double draft_factor) {
  // NaN fails the comparison and so gets no shelter.
  return (draft_factor > 0.0 && draft_factor <= 1.0) ? draft_factor : 1.0;
}

double aerodynamic_drag(const RiderModel& model, double speed_ms, double draft_factor) {
  return model.cda * air_factor * effective_draft_factor(draft_factor) * speed_ms * speed_ms;
}

namespace {

// What stays fixed while a rider rides one gradient: the slope's share of the
// weight and the rolling resistance.
struct Slope {
  double sin_theta;
  double cos_theta;
  double weight_n;
  double draft;

  Slope(const RiderModel& model, double grade_pct, double draft_factor) {
    // The gradient is rise over horizontal run, so 40 % is an angle of about 21.8 degrees.
    const double theta = std::atan(grade_pct / 100.0);
    sin_theta = std::sin(theta);
    cos_theta = std::cos(theta);
    weight_n = (model.rider_kg + model.bike_kg) * gravity;
    draft = effective_draft_factor(draft_factor);
  }

  double force(const RiderModel& model, double v) const {
    return sin_theta * weight_n + cos_theta * weight_n * model.crr + model.cda * air_factor * draft * v * v;
  }
};

}  // namespace

double resisting_force(const RiderModel& model, double grade_pct, double speed_ms, double draft_factor) {
  return Slope(model, grade_pct, draft_factor).force(model, speed_ms);
}

RiderMotion advance_rider(double distance_m, double speed_ms, const RiderModel& model, std::uint16_t power_w,
                          double grade_pct, std::chrono::nanoseconds dt, double draft_factor) {
  double x = distance_m;
  double v = speed_ms;
  if (dt <= std::chrono::nanoseconds::zero()) return {x, v};

  const Slope slope(model, grade_pct, draft_factor);
  const double mass = model.rider_kg + model.bike_kg;
  const double drive_power = static_cast<double>(power_w) * model.drivetrain_eff;

  // Whole nanoseconds, so that the steps add up to dt exactly.
  std::int64_t remaining = dt.count();
  const std::int64_t longest = longest_step.count();
  while (remaining > 0) {
    const std::int64_t step = std::min(remaining, longest);
    const double h = static_cast<double>(step) / 1e9;
    const double resist = slope.force(model, v);
    // Below 0.5 m/s the floor stands in for the speed: 100 W at rest drives with 200 N.
    const double drive = drive_power / std::max(v, drive_speed_floor);
    const double a = (drive - resist) / mass;
    v = v + a * h;
    // Rolling resistance counts even at rest, so an unpowered rider on the flat would otherwise
    // gain negative speed. Clamping before the position update keeps the distance from shrinking.
    if (v < 0.0) v = 0.0;  // a rider never rolls backwards
    x = x + v * h;         // semi-implicit: the new speed moves the rider
    remaining -= step;
  }
  return {x, v};
}

const RiderModel& pacer_rider_model() {
  static const RiderModel model{"Pacer", 75.0, 8.0, 0.32, 0.005, 1.0, std::uint16_t{250}};
  return model;
}

}  // namespace quillmost::sim
