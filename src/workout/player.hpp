#pragma once
// The workout player: rides a Workout block by block during a ride, one call
// per session snapshot (20 ticks a second). It answers what the trainer
// should do (hold a wattage in ERG, keep the gradient above a floor, or
// nothing), eases the ERG target when cadence collapses (the ERG spiral),
// measures time in target, offers an easier workout, and keeps one record
// per block entered. Plain computation, used from one session loop.

#include "workout/ramp/ramp.hpp"
#include "workout/model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quillmost::workout {

// Whether the trainer holds a target power, as the ride session engine reads
// it from the trainer's status.
enum class PowerHolding : std::uint8_t { Unknown = 0, Yes = 1, No = 2 };

struct TickInput {
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  StopCause stop_cause = StopCause::None;
};

// Target band of the smoothed power; None outside Power blocks.
enum class Band : std::uint8_t { Under = 0, In = 1, Over = 2, None = 3 };

struct BlockRecord {
  std::uint64_t block_index = 0;
  std::uint64_t started_tick = 0;
  std::uint64_t power_sum_w = 0;
  std::uint32_t ticks = 0;
  std::uint32_t counted_ticks = 0;
  std::uint32_t in_target_ticks = 0;
  std::uint16_t target_from_w = 0;  // without difficulty; 0 for free ride and max effort
  std::uint16_t target_to_w = 0;
  std::uint16_t intensity_pct = 100;
  bool skipped = false;
  bool resting = false;
  bool operator==(const BlockRecord&) const = default;
};

struct NoDemand {
  bool operator==(const NoDemand&) const = default;
};
// The gradient sent to the trainer is at least this (hundredths of a percent).
struct GradeFloor {
  std::int16_t hundredths = 0;
  bool operator==(const GradeFloor&) const = default;
};
struct Erg {
  std::uint16_t watts = 0;
  bool operator==(const Erg&) const = default;
};
using WorkoutDemand = std::variant<NoDemand, GradeFloor, Erg>;

// The codes are those the ride session commands queue (kind byte, step byte).
struct WorkoutControl {
  enum class Kind : std::uint8_t {
    ToggleErg = 0,
    StepIntensity = 1,
    AcceptEasier = 2,
    DeclineEasier = 3,
    SkipBlock = 4,
    EndEffort = 5,
  };
  Kind kind = Kind::ToggleErg;
  std::int8_t steps = 0;  // StepIntensity
};
std::optional<WorkoutControl> workout_control_from_bytes(std::uint8_t kind, std::int8_t steps);

// The session's tick rate: the player advances one tick per 50 ms of riding.
inline constexpr std::uint64_t ticks_per_second = 20;
// Distance blocks are measured in decimetres, so that the short distances
// of one tick still add up.
inline constexpr std::uint64_t decimetres_per_metre = 10;
// The band of a Power block is judged over the mean of the last 3 s, so a
// single low pedal stroke does not put the rider under.
inline constexpr std::size_t power_window_ticks = 3 * ticks_per_second;

struct WorkoutPlayer {
  Workout workout;
  std::uint16_t ftp_w = 0;
  std::uint16_t difficulty = 100;
  bool erg_on = true;
  bool erg_available = true;
  PowerHolding power_holding = PowerHolding::Unknown;
  std::size_t current = 0;
  std::uint64_t clock = 0;
  // 64 bits: a block of 2^32 - 1 metres or seconds is longer than 32 bits
  // of decimetres or ticks.
  std::uint64_t ticks_in_block = 0;
  std::uint64_t decimetres_in_block = 0;
  std::optional<std::uint64_t> last_distance_dm;
  std::uint32_t grace = 0;
  bool released = false;
  bool ramping_back = false;
  std::uint32_t low_cadence_ticks = 0;
  std::uint32_t ramp_back_ticks = 0;
  std::uint8_t releases_in_block = 0;
  // The powers of the last 60 ticks in the current Power block, as a ring.
  std::array<std::uint16_t, power_window_ticks> power_window{};
  std::size_t power_window_start = 0;
  std::size_t power_window_count = 0;
  std::uint64_t power_window_sum = 0;
  std::uint32_t easier_score = 0;
  std::uint32_t erg_off_under_ticks = 0;
  Band band = Band::None;
  bool easier_offered = false;
  bool offered_in_block = false;
  bool held = false;
  bool skip_release_check = false;
  bool complete = false;
  TickInput last_input;
  std::vector<BlockRecord> records;
  std::optional<RampTracker> ramp;
  // The view's total, worked out once at start: every block timed, the sum
  // of seconds within 32 bits, no ramp test.
  std::optional<std::uint64_t> total_ticks;
};

// trainer_controllable is false when the trainer serves only as a power
// source; ramp_test is true for the library's FTP ramp test.
WorkoutPlayer start_workout_player(const Workout& workout, std::uint16_t rider_ftp_w, bool trainer_controllable,
                                   bool ramp_test);

// Plays at most 10 ticks (half a second) per call. `holding` is given when the trainer's
// power-holding state changed; while the trainer does not hold power no
// target power is asked of it.
WorkoutDemand advance_workout_player(WorkoutPlayer& player, std::optional<double> distance_m, std::uint32_t ticks,
                                     const TickInput& input, std::optional<PowerHolding> holding = std::nullopt);

// What the workout asks of the trainer now.
WorkoutDemand workout_demand(const WorkoutPlayer& player);

void apply_workout_control(WorkoutPlayer& player, const WorkoutControl& control);

RampOutcome evaluate_ramp_test(const WorkoutPlayer& player);

// The zone 0..5 of a wattage; nothing when ftp_w is 0.
std::optional<std::uint8_t> power_zone(std::uint16_t watts, std::uint16_t ftp_w);
// The zone of a target per mille of threshold power.
std::uint8_t zone_of_permille(std::uint64_t permille);

// Internals shared with the view.
namespace detail {
std::uint64_t block_length(const WorkoutBlock& block);       // ticks or decimetres
std::uint64_t block_progress(const WorkoutPlayer& player);   // ticks or decimetres
std::uint16_t target_watts(const WorkoutPlayer& player);     // current block; 0 outside Power blocks
std::uint64_t target_permille(const WorkoutPlayer& player);  // current block; 0 outside Power blocks
std::uint16_t watts_of(std::uint64_t permille, std::uint16_t ftp_w, std::uint16_t difficulty);
struct ReleaseCadences {
  std::uint8_t trigger;
  std::uint8_t recover;
};
ReleaseCadences release_cadences(const WorkoutBlock& block);
bool is_timed_power(const WorkoutBlock& block);
}  // namespace detail

}  // namespace quillmost::workout
