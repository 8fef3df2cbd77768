#pragma once
// What the ride tells the rest of the program through the shell's notices
// (a recorded ride is told as store::RideRecorded, store/notices.hpp).

#include <optional>
#include <string>

namespace quillmost::ride {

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
