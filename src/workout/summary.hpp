#pragma once
// How long and how hard a workout is, from the Workout alone (targets taken
// as fractions of threshold power): length, intensity factor from a
// normalised-power style calculation on the planned targets, and training
// stress.

#include "workout/model.hpp"

#include <cstdint>

namespace quillmost::workout {

struct WorkoutSummary {
  std::uint32_t length = 0;  // seconds of all timed blocks, saturating
  std::uint16_t intensity_factor_permille = 0;
  std::uint16_t training_stress = 0;
  bool partial = false;  // the figures cover only part of the workout
  bool operator==(const WorkoutSummary&) const = default;
};

// The per-second series is streamed through a 30-second rolling window,
// never stored: a long workout costs no more memory than a short one.
WorkoutSummary summarize_workout(const Workout& workout);

// The FTP ramp test as the screen shows it: the warm-up, the steps up to and
// including the first above 133.3 % of threshold, and the cool-down.
WorkoutSummary summarize_ramp_test(const Workout& workout);

}  // namespace quillmost::workout
