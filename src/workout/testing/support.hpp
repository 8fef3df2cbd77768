#pragma once
// For the workout tests: blocks and workouts made in one line, the tick input
// of a rider pedalling steadily, and playing a player on for a number of
// ticks the way a session loop does.

#include <cstdint>
#include <optional>
#include <vector>

#include "workout/model.hpp"
#include "workout/player.hpp"

namespace quillmost::workout::testing {

WorkoutBlock timed(std::uint32_t seconds, Target target, std::optional<CadenceCue> cadence = std::nullopt);
WorkoutBlock distance(std::uint32_t metres, Target target);
Workout workout_of(std::vector<WorkoutBlock> blocks);

// Pedalling at `power` watts and `cadence` rpm, not stopped.
TickInput riding(std::uint16_t power, std::uint8_t cadence = 90);

// Plays `ticks` ticks, 10 per call as a session loop does, without distance;
// answers the last demand.
WorkoutDemand play(WorkoutPlayer& player, std::uint32_t ticks, const TickInput& input);

}  // namespace quillmost::workout::testing
