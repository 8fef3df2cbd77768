#pragma once
// The built-in workout library: 40 workout files carried in the program,
// read through the same workout-file reader as imported files. One entry is
// the FTP ramp test; four are featured.

#include "workout/model.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::workout {

// Where the rider's imported workouts live: one managed state, which the ride
// start, the workout commands and the ride report's library all read. The
// folder is made by the first import.
struct WorkoutsFolder {
  std::filesystem::path path;
};

struct LibraryEntry {
  std::string id;  // "builtin:" + key
  Workout workout;
  std::string text;  // the carried workout file, unchanged
  bool featured = false;
  bool ramp_test = false;
};

// The 40 entries in library order, built anew from the carried texts on
// every call (no state, fresh copies for every caller).
std::vector<LibraryEntry> builtin_workouts();

// The entry of an imported workout file: its id is imported_id_of_text of the
// text; never featured, never the ramp test.
LibraryEntry imported_workout_entry(std::string_view text, Workout workout);

}  // namespace quillmost::workout
