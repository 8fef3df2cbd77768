#pragma once
// What a ride asks of the trainer (a simulated gradient or a target power),
// the throttle that keeps the ride from flooding the trainer with
// near-identical requests twenty times a second, and the error of trainer
// operations with the sentences the rider sees.

#include <cstdint>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/async/clock.hpp"

namespace quillmost::hardware {

class TrainerDemand {
 public:
  enum class Kind : std::uint8_t { Grade, Power };

  static TrainerDemand grade(float percent) { return TrainerDemand(Kind::Grade, percent, 0); }
  static TrainerDemand power(std::uint16_t watts) { return TrainerDemand(Kind::Power, 0.0F, watts); }

  Kind kind() const { return kind_; }
  bool is_grade() const { return kind_ == Kind::Grade; }
  bool is_power() const { return kind_ == Kind::Power; }
  // Meaningful only for the matching kind.
  float grade_pct() const { return grade_pct_; }
  std::uint16_t power_w() const { return power_w_; }

  bool operator==(const TrainerDemand&) const = default;

 private:
  TrainerDemand(Kind kind, float grade, std::uint16_t power)
      : kind_(kind), grade_pct_(grade), power_w_(power) {}
  Kind kind_;
  float grade_pct_;
  std::uint16_t power_w_;
};

// "Grade(2.5)" / "Power(200)", for logs and test output.
std::string demand_text(const TrainerDemand& demand);

// State of admit_demand; owned by the ride session, starts empty.
struct DemandThrottle {
  std::optional<TrainerDemand> last_admitted;
  std::optional<async::Instant> admitted_at;
  std::optional<async::Instant> hold_started;
};

// The demand to hand to the trainer now, or nothing to hold it back. A demand
// passes when it is the first, when it changed (another kind, more than 2 W, or
// more than 0.15 percentage points) and 250 ms have passed since the last
// admission, or when demands have been held for 2 s (so an unchanged demand is
// repeated about every 2 s).
std::optional<TrainerDemand> admit_demand(DemandThrottle& throttle, const TrainerDemand& demand,
                                          async::Instant now);

class TrainerError {
 public:
  enum class Kind : std::uint8_t { NotConnected, ControlPointWriteFailed, Bluetooth, UnsupportedDemand };

  static TrainerError not_connected() { return TrainerError(Kind::NotConnected, {}); }
  static TrainerError control_point_write_failed(std::string text) {
    return TrainerError(Kind::ControlPointWriteFailed, std::move(text));
  }
  // `facility_text` is the Bluetooth facility's own text.
  static TrainerError bluetooth(std::string facility_text) {
    return TrainerError(Kind::Bluetooth, std::move(facility_text));
  }
  static TrainerError unsupported_demand() { return TrainerError(Kind::UnsupportedDemand, {}); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;

  bool operator==(const TrainerError&) const = default;

 private:
  TrainerError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};
static_assert(RiderFacingError<TrainerError>);

}  // namespace quillmost::hardware
