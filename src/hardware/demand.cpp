/*
 * Decides, call by call, whether a demand goes on to the trainer or is held back, and puts demands
 * and trainer errors into words. admit_demand keeps its memory in the caller's DemandThrottle. No
 * timer runs, so a held demand passes only if the caller asks again.
 */
#include "hardware/demand.hpp"

#include <cmath>
#include <fmt/format.h>

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;

// The comparison is with the last admitted demand, not the last one seen, so small steps add up:
// after 200 W, 201 and 202 are unchanged and 203 is changed.
bool changed(const TrainerDemand& last, const TrainerDemand& next) {
  if (last.kind() != next.kind()) return true;
  if (next.is_power()) {
    const int diff = static_cast<int>(next.power_w()) - static_cast<int>(last.power_w());
    return std::abs(diff) > 2;
  }
  // Compared in single precision, as the demand itself is.
  const float diff = std::fabs(next.grade_pct() - last.grade_pct());
  return diff > 0.15F;
}

}  // namespace

std::string demand_text(const TrainerDemand& demand) {
  if (demand.is_power()) return fmt::format("Power({})", demand.power_w());
  return fmt::format("Grade({})", demand.grade_pct());
}

std::optional<TrainerDemand> admit_demand(DemandThrottle& throttle, const TrainerDemand& demand,
                                          async::Instant now) {
  bool admit = false;
  if (!throttle.last_admitted) {
    admit = true;
  } else if (changed(*throttle.last_admitted, demand) &&
             (!throttle.admitted_at || async::saturating_elapsed(now, *throttle.admitted_at) >= 250ms)) {
    admit = true;
  } else if (!throttle.hold_started) {
    // The hold starts at the first held call, not at the admission, and is not moved by later held
    // calls.
    throttle.hold_started = now;
  } else if (async::saturating_elapsed(now, *throttle.hold_started) >= 2s) {
    admit = true;
  }
  if (!admit) return std::nullopt;
  throttle.last_admitted = demand;
  throttle.admitted_at = now;
  throttle.hold_started.reset();
  return demand;
}

std::string TrainerError::message() const {
  switch (kind_) {
    case Kind::NotConnected:
      return "trainer is not connected";
    case Kind::ControlPointWriteFailed:
      return "control point write failed: " + detail_;
    case Kind::Bluetooth:
      return "bluetooth error: " + detail_;
    case Kind::UnsupportedDemand:
      return "trainer does not support this kind of demand";
  }
  return detail_;
}

}  // namespace quillmost::hardware
