/*
 * Carries one moment of a workout out of the player as plain values. workout_player_view fills a
 * WorkoutView, whose coaching field holds one of the types in the coaching namespace, and
 * coaching_name turns that choice into text. The coaching types compare by value, so two messages
 * are equal only when both type and contents match. None comes first in the variant, so a fresh
 * WorkoutView starts with no message.
 */
#pragma once
// What the ride screen and the ride's trace show of a playing workout: the
// block, what is left of it, the target and its zone, what comes next, time
// in target, the ERG state and one coaching message. Read-only.

#include "workout/ramp/ramp.hpp"
#include "workout/player.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmost::workout {

// The codes are those the snapshot event carries.
enum class ErgState : std::uint8_t { On = 0, Off = 1, Unavailable = 2 };

namespace coaching {
// eased_w is half the block's target, rounded up.
struct SpiralReleaseEasing {
  std::uint16_t eased_w = 0;
  std::uint8_t recovery_rpm = 0;
  bool operator==(const SpiralReleaseEasing&) const = default;
};
struct SpiralReleaseRampingBack {
  bool operator==(const SpiralReleaseRampingBack&) const = default;
};
// Chosen while the cadence is from trigger_rpm to 10 rpm above it, both ends included.
struct NearRelease {
  std::uint8_t trigger_rpm = 0;
  std::uint8_t cadence_rpm = 0;
  bool operator==(const NearRelease&) const = default;
};
struct UnderTargetErgOff {
  std::uint16_t target_w = 0;
  bool operator==(const UnderTargetErgOff&) const = default;
};
struct Countdown {
  std::uint32_t seconds_left = 0;
  std::uint16_t next_watts = 0;
  bool operator==(const Countdown&) const = default;
};
// Not tied to ramp tests: it also announces a change of power by a tenth or more between two
// ordinary blocks.
struct RampStartsIn {
  std::uint32_t seconds = 0;
  std::uint16_t first_w = 0;
  bool operator==(const RampStartsIn&) const = default;
};
struct RampEnded {
  RampEnd end = RampEnd::Done;
  bool operator==(const RampEnded&) const = default;
};
struct CadenceCueMissed {
  std::uint8_t low_rpm = 0;
  std::uint8_t high_rpm = 0;
  std::uint8_t cadence_rpm = 0;
  bool operator==(const CadenceCueMissed&) const = default;
};
// Owns its text, so it stays good after the player is gone.
struct BlockCue {
  std::string message;
  bool operator==(const BlockCue&) const = default;
};
struct MaxEffort {
  bool operator==(const MaxEffort&) const = default;
};
struct FreeRide {
  bool operator==(const FreeRide&) const = default;
};
struct Complete {
  bool operator==(const Complete&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace coaching

using Coaching = std::variant<coaching::None, coaching::SpiralReleaseEasing, coaching::SpiralReleaseRampingBack,
                              coaching::NearRelease, coaching::UnderTargetErgOff, coaching::Countdown,
                              coaching::RampStartsIn, coaching::RampEnded, coaching::CadenceCueMissed,
                              coaching::BlockCue, coaching::MaxEffort, coaching::FreeRide, coaching::Complete>;

// The variant's name as the interface receives it ("spiral_release_easing").
std::string_view coaching_name(const Coaching& coaching);

// An empty optional means the item does not apply at this moment: target_w and zone need a power
// target, and of next_duration_ticks and next_distance_m at most one is set.
struct WorkoutView {
  std::uint64_t clock_ticks = 0;
  std::optional<std::uint64_t> total_ticks;
  std::size_t block_index = 0;
  // Reads 0 in a distance block, where block_distance_left_m is set instead.
  std::uint32_t block_time_left_ticks = 0;
  std::optional<std::uint32_t> block_distance_left_m;
  std::optional<std::uint16_t> target_w;
  std::optional<std::uint8_t> zone;
  std::optional<SetPosition> set_position;
  std::optional<CadenceCue> cadence_cue;
  std::optional<std::uint16_t> next_target_w;
  std::optional<std::uint32_t> next_duration_ticks;
  std::optional<std::uint32_t> next_distance_m;
  std::optional<std::uint16_t> time_in_target_permille;
  Band band = Band::None;
  ErgState erg = ErgState::On;
  // Filled only while the player's demand is an Erg one.
  std::optional<std::uint16_t> commanded_watts;
  bool held = false;
  std::uint16_t intensity_percent = 100;
  bool easier_offered = false;
  bool complete = false;
  Coaching coaching;
  std::optional<RampFacts> ramp;
};

WorkoutView workout_player_view(const WorkoutPlayer& player);

}  // namespace quillmost::workout
