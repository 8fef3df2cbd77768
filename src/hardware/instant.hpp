#pragma once
// Instants of the device code: a monotonic clock with nanosecond resolution.
// Elapsed times saturate at zero, so an instant taken a little "before" another
// on a different thread never gives a negative span.

#include <chrono>

namespace quillmost::hardware {

using Instant = std::chrono::steady_clock::time_point;

inline std::chrono::nanoseconds elapsed_since(Instant since, Instant now) {
  if (now <= since) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
}

}  // namespace quillmost::hardware
