#pragma once
// What the ride tells the rest of the program through the shell's notices.

#include <optional>
#include <string>

#include "ride/recorder.hpp"

namespace quillmost::ride {

// A ride was ended and recorded; its upload may start.
struct RideRecorded {
  RideRowId id = 0;
};

// The session host and road a ride on this machine runs on, as the
// directory names them.
struct RidePlace {
  std::string host;
  std::string road;
  friend bool operator==(const RidePlace&, const RidePlace&) = default;
};

// A ride started (its place) or the rider finished it (none).
struct RideHere {
  std::optional<RidePlace> place;
};

}  // namespace quillmost::ride
