#pragma once
// Road workouts: structured workouts laid along one road, their blocks
// starting and ending at distances along it. Written as JSON, one file per
// road; the program carries eight of them.

#include "common/errors.hpp"
#include "workout/model.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::workout {

struct RoadWorkout {
  std::string id;  // "road:{road_id}:{workout id}"
  std::string road_id;
  Workout workout;
  bool filmed = false;
  bool operator==(const RoadWorkout&) const = default;
};

struct RoadWorkoutError {
  enum class Kind { Unreadable, Refused };
  Kind kind = Kind::Unreadable;
  std::string workout_id;  // Refused: the workout's id as written
  std::string reason;      // Unreadable: the JSON reader's message; Refused: the rule broken

  std::string message() const;
};
static_assert(RiderFacingError<RoadWorkoutError>);

// A file's workouts in file order, or why it was not converted (the first
// refusal ends the conversion).
std::expected<std::vector<RoadWorkout>, RoadWorkoutError> convert_road_workout(std::string_view text);

// Every built-in road workout: the built-in files in their fixed order, each
// file's workouts in file order.
std::vector<RoadWorkout> all_road_workouts();

// The built-in road workout with exactly that id, or none.
std::optional<RoadWorkout> road_workout_by_id(std::string_view id);

}  // namespace quillmost::workout
