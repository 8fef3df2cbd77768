#pragma once
// Instants of the device code: the async runtime's monotonic instants, so that
// the pure state machines and the tasks that feed them share one clock (a
// VirtualClock in tests). Elapsed times saturate at zero.

#include <chrono>

#include "common/async/clock.hpp"

namespace quillmost::hardware {

using Instant = async::Instant;

inline std::chrono::nanoseconds elapsed_since(Instant since, Instant now) {
  return async::saturating_elapsed(now, since);
}

}  // namespace quillmost::hardware
