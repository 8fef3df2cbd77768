#pragma once
// What the ride history is told through the shell's notices.

#include <cstdint>

namespace quillmost::store {

// A ride was ended and recorded into the ride history; its upload may start.
struct RideRecorded {
  std::int64_t id = 0;
};

}  // namespace quillmost::store
