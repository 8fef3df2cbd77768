/*
 * Builds blocks and workouts whose other fields keep their defaults, and drives a player through
 * many ticks by repeated calls to advance_workout_player.
 */
#include "workout/testing/support.hpp"

#include <algorithm>
#include <utility>

namespace quillmost::workout::testing {

WorkoutBlock timed(std::uint32_t seconds, Target target, std::optional<CadenceCue> cadence) {
  WorkoutBlock b;
  b.extent = Seconds{seconds};
  b.target = target;
  b.cadence_cue = cadence;
  return b;
}

WorkoutBlock distance(std::uint32_t metres, Target target) {
  WorkoutBlock b;
  b.extent = Metres{metres};
  b.target = target;
  return b;
}

Workout workout_of(std::vector<WorkoutBlock> blocks) {
  Workout w;
  w.blocks = std::move(blocks);
  return w;
}

TickInput riding(std::uint16_t power, std::uint8_t cadence) { return TickInput{power, cadence, StopCause::None}; }

WorkoutDemand play(WorkoutPlayer& player, std::uint32_t ticks, const TickInput& input) {
  // The most a session loop hands the player in one call.
  constexpr std::uint32_t ticks_per_call = 10;
  WorkoutDemand demand = NoDemand{};
  while (ticks > 0) {
    // The last call takes the remainder, so ticks never wraps below zero: 25 ticks go as 10, 10
    // and 5. With zero ticks the player is not touched and the answer is NoDemand.
    const std::uint32_t n = std::min<std::uint32_t>(ticks, ticks_per_call);
    demand = advance_workout_player(player, std::nullopt, n, input);
    ticks -= n;
  }
  return demand;
}

}  // namespace quillmost::workout::testing
