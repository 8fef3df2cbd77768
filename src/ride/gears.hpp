#pragma once
// Virtual gears: the rider keeps one real gear on the smart trainer and
// shifts through 24 virtual ones. Each ride step works out the gradient the
// trainer must simulate so that, at the rider's road speed, pedalling feels
// as it would on the road in the chosen virtual gear. Once per ride the real
// drive ratio is learnt from the trainer's wheel and crank data (or speed and
// cadence) and the gears are re-anchored on it; a rider grinding up a climb
// without ever shifting is shown a hint once.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/json_record.hpp"
#include "hardware/held_trainer.hpp"
#include "hardware/readings.hpp"
#include "sim/rider.hpp"

namespace quillmost::ride {

inline constexpr std::array<double, 24> gear_ratios = {0.75, 0.87, 0.99, 1.11, 1.23, 1.38, 1.53, 1.68,
                                                       1.86, 2.04, 2.22, 2.40, 2.61, 2.82, 3.03, 3.24,
                                                       3.49, 3.74, 3.99, 4.24, 4.54, 4.84, 5.14, 5.49};
inline constexpr double initial_reference_ratio = 2.4;
inline constexpr std::uint8_t initial_gear = 12;

struct GearsSetting {
  bool on = false;
  bool hint_shown = false;
  friend bool operator==(const GearsSetting&, const GearsSetting&) = default;
};
// The page sends it as an object with both keys (others ignored) or as an
// array of the two booleans.
constexpr auto json_record(json::Tag<GearsSetting>) {
  return json::record<GearsSetting>("GearsSetting", {.array_form = true, .unknown = json::UnknownMembers::Skip},
                                    json::field("on", &GearsSetting::on),
                                    json::field("hint_shown", &GearsSetting::hint_shown));
}

enum class AtLimit : std::uint8_t { NoHarder, NoEasier };

struct GearsView {
  std::uint8_t gear = initial_gear;
  bool erg = false;
  bool hint = false;
  std::optional<AtLimit> at_limit;
  friend bool operator==(const GearsView&, const GearsView&) = default;
};

struct GearDetector {
  struct Accumulation {
    std::uint64_t start_tick = 0;
    std::uint32_t wheel_revolutions = 0;
    std::uint16_t wheel_time = 0;
    std::uint16_t crank_revolutions = 0;
    std::uint16_t crank_time = 0;
    std::uint64_t wheel_revolutions_sum = 0;
    std::uint64_t wheel_time_sum = 0;
    std::uint64_t crank_revolutions_sum = 0;
    std::uint64_t crank_time_sum = 0;
  };
  bool finished = false;
  bool wheel_data_seen = false;
  std::optional<Accumulation> accumulation;
  std::optional<std::uint64_t> samples_start;
  std::vector<double> samples;
};

struct VirtualGears {
  enum class Hint : std::uint8_t { Idle, Showing, Done };
  std::array<double, 24> ratios = gear_ratios;
  double reference_ratio = initial_reference_ratio;
  std::uint8_t gear = initial_gear;
  bool shifted = false;
  Hint hint = Hint::Idle;
  std::uint64_t hint_since = 0;
  std::optional<std::uint64_t> low_cadence_since;
  std::optional<std::uint64_t> pedalling_evidence;
  std::optional<std::uint16_t> previous_crank;
  std::optional<GearDetector> detector = GearDetector{};
  sim::RiderModel model;        // from the clamped masses
  double session_mass_kg = 0.0;  // rider plus bike as the session has them
};

VirtualGears new_virtual_gears(GearsSetting setting, double rider_kg, double bike_kg);

// One press; true is harder. Every press ends the hint for the ride.
void shift_gear(VirtualGears& gears, bool harder);

struct GearGrade {
  float grade_pct = 0.0F;
  std::optional<AtLimit> at_limit;
};

// The gradient the trainer simulates for `road_grade_pct` (already raised to a
// workout's floor) at the rider's road speed.
GearGrade virtual_gear_grade(const VirtualGears& gears, double road_grade_pct, double speed_ms,
                             std::uint8_t draft_cut, const hardware::TrainerCapabilities& trainer);

// Feeds one trainer reading of the step at tick `tick` to the drive-ratio
// detection; on its one answer the reference ratio and the gear change.
void detect_gear(VirtualGears& gears, std::uint64_t tick, const hardware::TrainerReading& reading);

// The hint of this step (after the ride has started, with usable gears).
bool step_gear_hint(VirtualGears& gears, std::uint64_t tick, std::uint8_t cadence_rpm, double road_grade_pct);

struct RobustMedian {
  double median = 0.0;
  bool stable = false;
};
RobustMedian robust_median(std::vector<double> samples, double tolerance);

}  // namespace quillmost::ride
