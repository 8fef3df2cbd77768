#pragma once
// What the ride tells the rest of the program through the shell's notices.

#include "ride/recorder.hpp"

namespace quillmost::ride {

// A ride was ended and recorded; its upload may start.
struct RideRecorded {
  RideRowId id = 0;
};

}  // namespace quillmost::ride
