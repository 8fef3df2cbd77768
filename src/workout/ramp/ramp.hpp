#pragma once
// The FTP ramp test: the shape a ramp-test workout must have, the tracker
// that watches the ramp while it is ridden, why the test ended, the verdict
// given when the ride ends, and the facts about the ramp the screen shows.
//
// In a ramp test of n blocks, block 0 is the warm-up, blocks 1 to n - 2 are
// the one-minute steps and block n - 1 is the cool-down.

#include "common/errors.hpp"
#include "workout/model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmost::workout {

struct RampCheckError {
  enum class Kind { FtpOverridePresent, NoRampBlocks, NotSteadyPower, WrongDuration, WrongStep };
  Kind kind = Kind::NoRampBlocks;
  std::size_t block_index = 0;  // NotSteadyPower, WrongDuration, WrongStep

  // The variant's name, with its block index where it carries one
  // ("WrongStep { block_index: 5 }").
  std::string message() const;
  bool operator==(const RampCheckError&) const = default;
};
static_assert(RiderFacingError<RampCheckError>);

// Checks that a workout is shaped as a ramp test: no fixed-watt override,
// at least one step, steady one-minute steps rising 60 per mille each.
std::expected<void, RampCheckError> check_ramp_test(const Workout& workout);

// Why a test ended; the codes are those the ride's test result stores.
enum class RampEnd : std::uint8_t {
  Done = 0,
  CadenceCollapse = 1,
  Stopped = 2,
  RideEnded = 3,
  TrainerSilent = 4,
  ErgLost = 5,
  RanOut = 6,
};
std::string_view ramp_end_name(RampEnd end);
// Done, CadenceCollapse, Stopped and RideEnded are judged; the others make
// the test invalid.
bool ramp_end_is_judged(RampEnd end);

// Why the rider stopped producing ticks, as the ride session engine decides.
enum class StopCause : std::uint8_t { None = 0, Stopped = 1, TrainerSilent = 2 };

inline constexpr std::size_t ramp_window_ticks = 1200;  // one minute

struct RampTracker {
  std::size_t first_ramp_block = 1;
  std::size_t last_ramp_block = 0;
  std::size_t cooldown_block = 0;
  std::optional<std::size_t> last_block_seen;
  std::uint16_t ramp_blocks_done = 0;
  bool entered = false;
  bool ended_by_rider = false;
  std::optional<RampEnd> end;
  std::uint16_t highest_target_w = 0;
  std::uint32_t low_cadence_ticks = 0;
  std::uint32_t recorded_ticks = 0;
  // The last minute of recorded power, as a ring.
  std::array<std::uint16_t, ramp_window_ticks> window{};
  std::size_t window_start = 0;
  std::size_t window_count = 0;
  std::uint64_t window_sum = 0;
  std::optional<std::uint64_t> best_sum;

  bool is_ramp_block(std::size_t block) const {
    return block >= first_ramp_block && block <= last_ramp_block;
  }
};

// A tracker for a workout of `block_count` blocks.
RampTracker make_ramp_tracker(std::size_t block_count);

struct RampTickFacts {
  std::size_t block = 0;
  std::uint16_t target_w = 0;  // current target watts, difficulty applied
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  StopCause stop_cause = StopCause::None;
  bool erg_engaged = false;
};

// One tick (or one call carrying a stop cause). Answers whether the test
// ended with this tick.
bool ramp_tick(RampTracker& tracker, const RampTickFacts& facts);

struct RampValid {
  std::uint16_t mean_w = 0;
  std::uint16_t over_s = 60;
  std::uint16_t ftp_w = 0;
  std::uint16_t ramp_blocks = 0;
  std::uint16_t highest_target_w = 0;
  RampEnd end = RampEnd::Done;
  bool operator==(const RampValid&) const = default;
};

// Numbered as the ride's test result stores them.
enum class RampInvalidReason : std::uint8_t {
  TooShort = 0,
  TrainerSilent = 1,
  ErgLost = 2,
  PowerSpike = 3,
  RanOut = 4,
  OutOfRange = 5,
};
std::string_view ramp_invalid_reason_name(RampInvalidReason reason);

struct RampInvalid {
  RampInvalidReason reason = RampInvalidReason::TooShort;
  bool operator==(const RampInvalid&) const = default;
};

// Absent: not a ramp test, or the ramp was never entered.
using RampOutcome = std::optional<std::variant<RampValid, RampInvalid>>;

// The verdict of a tracker (nothing without one).
RampOutcome evaluate_ramp_tracker(const std::optional<RampTracker>& tracker);

struct RampFacts {
  std::optional<std::uint16_t> ramp_block;
  std::uint16_t shown_ramp_blocks = 14;
  std::uint64_t shown_ticks = 0;
  bool can_skip = false;
  bool can_end = false;
  std::optional<RampEnd> ended;
  bool operator==(const RampFacts&) const = default;
};

RampFacts ramp_facts(const RampTracker& tracker, std::size_t current_block, const Workout& workout);

}  // namespace quillmost::workout
