/*
 * Turns a road gradient into the one a smart trainer must simulate for the chosen virtual gear,
 * and learns the bike's real drive ratio from the trainer's readings. The state lives in the
 * VirtualGears made by new_virtual_gears(). detect_gear() collects readings until it has one
 * answer, then moves reference_ratio and gear together and drops its detector;
 * virtual_gear_grade() works from that pair. shift_gear() also ends the hint that step_gear_hint()
 * times. Ticks must not run backwards, since waits are measured by comparing and subtracting them.
 */
#include "ride/gears.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "sim/world.hpp"

namespace quillmost::ride {
namespace {

// Waits are counted in ticks; at the 20 ticks per second the tests feed, 400 ticks are 20 s and
// 300 are 15 s.
constexpr std::uint64_t accumulation_ticks = 400;
constexpr std::uint64_t sampling_ticks = 300;
constexpr double stability_tolerance = 0.1;
constexpr double wheel_circumference_m = 2.096;
constexpr double lowest_ratio = 1.0;
constexpr double highest_ratio = 6.0;
constexpr std::uint64_t least_crank_revolutions = 5;
constexpr std::uint8_t lowest_cadence = 50;
constexpr std::uint8_t highest_cadence = 120;
constexpr std::uint64_t recent_pedalling_ticks = 50;
constexpr std::uint64_t hint_ticks = 200;
constexpr std::uint64_t low_cadence_ticks = 100;
constexpr double hint_grade_pct = 6.0;

// Maps gears 1 to 24 onto indices 0 to 23 and clamps the rest: 0 gives index 0 and 30 gives 23, so
// the array access stays in bounds.
std::size_t gear_index(std::uint8_t gear) {
  const std::size_t g = gear == 0 ? 1 : std::min<std::size_t>(gear, gear_ratios.size());
  return g - 1;
}

// A ratio, or the reference when detection found none that is plausible.
double finish_gear_detection(GearDetector& detector, double ratio, bool accepted) {
  detector = GearDetector{};
  detector.finished = true;
  // A ratio outside 1.0 to 6.0 ends the detection just as a good one does; there is no second
  // attempt.
  if (accepted && ratio >= lowest_ratio && ratio <= highest_ratio) return ratio;
  return initial_reference_ratio;
}

std::optional<std::pair<double, bool>> measure_drive_ratio(GearDetector& detector, bool pedalling_recent,
                                                           std::uint64_t tick,
                                                           const hardware::TrainerReading& reading) {
  // A pause, or a cadence outside 50 to 120, throws the window away, so a measurement covers
  // unbroken pedalling. wheel_data_seen is kept, so a trainer that has sent wheel data is not
  // measured by speed later.
  if (!pedalling_recent || reading.cadence_rpm < lowest_cadence || reading.cadence_rpm > highest_cadence) {
    detector.accumulation.reset();
    detector.samples.clear();
    detector.samples_start.reset();
    return std::nullopt;
  }
  if (reading.wheel && reading.crank_revolutions && reading.last_crank_event_time) {
    detector.wheel_data_seen = true;
    const auto [wheel_revolutions, wheel_time] = *reading.wheel;
    const std::uint16_t crank_revolutions = *reading.crank_revolutions;
    const std::uint16_t crank_time = *reading.last_crank_event_time;
    // The counters are running totals, so the first reading is just a baseline and adds nothing to
    // the sums.
    if (!detector.accumulation) {
      detector.accumulation = GearDetector::Accumulation{tick, wheel_revolutions, wheel_time, crank_revolutions,
                                                         crank_time, 0, 0, 0, 0};
      return std::nullopt;
    }
    auto& a = *detector.accumulation;
    // Casting each difference back to its counter's width undoes a wrap: a time going from 65000
    // to 1000 adds 1536. This holds while a counter moves by less than one full cycle between
    // readings.
    a.wheel_revolutions_sum += static_cast<std::uint32_t>(wheel_revolutions - a.wheel_revolutions);
    a.wheel_time_sum += static_cast<std::uint16_t>(wheel_time - a.wheel_time);
    a.crank_revolutions_sum += static_cast<std::uint16_t>(crank_revolutions - a.crank_revolutions);
    a.crank_time_sum += static_cast<std::uint16_t>(crank_time - a.crank_time);
    a.wheel_revolutions = wheel_revolutions;
    a.wheel_time = wheel_time;
    a.crank_revolutions = crank_revolutions;
    a.crank_time = crank_time;
    if (tick >= a.start_tick + accumulation_ticks && a.crank_revolutions_sum >= least_crank_revolutions &&
        a.wheel_time_sum != 0 && a.crank_time_sum != 0) {
      // Wheel time counts 1/2048 s and crank time 1/1024 s. 90 wheel turns in 40960 units are 4.5
      // per second, 30 crank turns in 20480 units are 1.5, and the ratio is 3.0.
      const double wheel_rate = static_cast<double>(a.wheel_revolutions_sum) / (static_cast<double>(a.wheel_time_sum) / 2048.0);
      const double crank_rate = static_cast<double>(a.crank_revolutions_sum) / (static_cast<double>(a.crank_time_sum) / 1024.0);
      return std::pair{wheel_rate / crank_rate, true};
    }
    return std::nullopt;
  }
  if (detector.wheel_data_seen || reading.cadence_rpm == 0 || !reading.speed_ms) return std::nullopt;
  if (!detector.samples_start) detector.samples_start = tick;
  // Wheel turns per crank turn: 9.432 m/s at 90 rpm gives 9.432 / 1.5 / 2.096 = 3.0.
  detector.samples.push_back(*reading.speed_ms / (reading.cadence_rpm / 60.0) / wheel_circumference_m);
  if (tick >= *detector.samples_start + sampling_ticks) {
    const RobustMedian m = robust_median(detector.samples, stability_tolerance);
    // An unstable median is an answer too; marked false, it ends the detection with the initial
    // reference ratio.
    return std::pair{m.median, m.stable};
  }
  return std::nullopt;
}

}  // namespace

VirtualGears new_virtual_gears(GearsSetting setting, double rider_kg, double bike_kg) {
  VirtualGears gears;
  // A hint shown before starts as Done, so step_gear_hint() answers false for the whole ride.
  gears.hint = setting.hint_shown ? VirtualGears::Hint::Done : VirtualGears::Hint::Idle;
  const sim::PhysicalProfile p = sim::rider_profile_from_masses(rider_kg, bike_kg);
  auto model = sim::validate_rider_model("", p.rider_kg, p.bike_kg, p.cda, p.crr, p.drivetrain_eff, std::nullopt);
  QUILLMOST_INVARIANT(model.has_value(), "a clamped profile is always a valid one");
  gears.model = std::move(*model);
  gears.session_mass_kg = rider_kg + bike_kg;
  return gears;
}

void shift_gear(VirtualGears& gears, bool harder) {
  if (harder) {
    if (gears.gear < gear_ratios.size()) ++gears.gear;
  } else if (gears.gear > 1) {
    --gears.gear;
  }
  // Set even when the gear is already at its end and does not move.
  gears.shifted = true;
  gears.hint = VirtualGears::Hint::Done;
}

GearGrade virtual_gear_grade(const VirtualGears& gears, double road_grade_pct, double speed_ms,
                             std::uint8_t draft_cut, const hardware::TrainerCapabilities& trainer) {
  const double r = gears.ratios[gear_index(gears.gear)] / gears.reference_ratio;
  const double v = speed_ms;
  // r is 1 in gear 12 at the reference 2.4, and 5.49 / 2.4 = 2.2875 in gear 24. The same power at
  // a speed r times lower needs r times the force, hence v / r here and r * force below.
  const double v_trainer = v / r;
  const double grade = sim::clamp_grade(road_grade_pct).value_or(0.0);
  const double k = 1.0 - draft_cut / 255.0;
  const double force = sim::resisting_force(gears.model, grade, v, k);
  const double mass = trainer.served_weight_kg.value_or(gears.session_mass_kg);
  const bool wahoo = trainer.identity.manufacturer && *trainer.identity.manufacturer == "Wahoo Fitness";
  const double crr = wahoo ? 0.00575 : static_cast<double>(0.005F);
  const double cw = wahoo ? static_cast<double>(0.2441F) : static_cast<double>(0.51F);
  // Solves the trainer's own resistance for the gradient: the force wanted, less air drag, divided
  // by the weight, less rolling resistance, in percent.
  const double computed =
      ((r * force / gears.model.drivetrain_eff - cw * v_trainer * v_trainer) / (mass * sim::gravity) - crr) * 100.0;
  GearGrade out;
  out.grade_pct = static_cast<float>(computed);
  if (out.grade_pct > 40.0F) {
    out.grade_pct = 40.0F;
    out.at_limit = AtLimit::NoHarder;
  } else if (out.grade_pct < -40.0F) {
    out.grade_pct = -40.0F;
    out.at_limit = AtLimit::NoEasier;
  }
  return out;
}

void detect_gear(VirtualGears& gears, std::uint64_t tick, const hardware::TrainerReading& reading) {
  bool evidence = false;
  if (reading.crank_revolutions) {
    // With a crank counter, only a changed count proves pedalling; an unchanged one does not,
    // whatever cadence is reported.
    evidence = !gears.previous_crank || *gears.previous_crank != *reading.crank_revolutions;
    gears.previous_crank = reading.crank_revolutions;
  } else {
    evidence = reading.cadence_rpm > 0;
  }
  if (evidence) gears.pedalling_evidence = tick;
  const bool recent = gears.pedalling_evidence && tick - *gears.pedalling_evidence <= recent_pedalling_ticks;
  if (!gears.detector || gears.detector->finished) return;
  const auto measured = measure_drive_ratio(*gears.detector, recent, tick, reading);
  if (!measured) return;
  const double answer = finish_gear_detection(*gears.detector, measured->first, measured->second);
  // Needs the old reference_ratio: 2.40 / 2.4 * 3.0 = 3.0 picks gear 15 (3.03), so r barely moves.
  // With the new reference assigned first, the answer would cancel out and the gear would stay.
  const double target = gears.ratios[gear_index(gears.gear)] / gears.reference_ratio * answer;
  gears.reference_ratio = answer;
  std::size_t best = 0;
  for (std::size_t i = 1; i < gears.ratios.size(); ++i) {
    if (std::abs(gears.ratios[i] - target) < std::abs(gears.ratios[best] - target)) best = i;
  }
  gears.gear = static_cast<std::uint8_t>(best + 1);
  gears.detector.reset();
}

bool step_gear_hint(VirtualGears& gears, std::uint64_t tick, std::uint8_t cadence_rpm, double road_grade_pct) {
  if (gears.shifted || gears.hint == VirtualGears::Hint::Done) return false;
  // Once showing, the hint runs its 200 ticks whatever the cadence or the gradient; a shift ends
  // it sooner.
  if (gears.hint == VirtualGears::Hint::Showing) {
    if (tick >= gears.hint_since + hint_ticks) {
      gears.hint = VirtualGears::Hint::Done;
      return false;
    }
    return true;
  }
  if (cadence_rpm >= 1 && cadence_rpm <= 59) {
    if (!gears.low_cadence_since) {
      gears.low_cadence_since = tick;
      return false;
    }
    // The climb has to be there at this step, not during the whole wait: a gentler road does not
    // restart the timer, while a cadence of 0 or from 60 up does.
    if (road_grade_pct >= hint_grade_pct && tick >= *gears.low_cadence_since + low_cadence_ticks) {
      gears.hint = VirtualGears::Hint::Showing;
      gears.hint_since = tick;
      return true;
    }
    return false;
  }
  gears.low_cadence_since.reset();
  return false;
}

RobustMedian robust_median(std::vector<double> samples, double tolerance) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = samples[n / 2];
  const double lower = samples[n / 4];
  const double upper = samples[3 * n / 4];
  const double allowed = tolerance * median;
  return {median, allowed >= median - lower && allowed >= upper - median};
}

}  // namespace quillmost::ride
