#pragma once
// A growing retry delay: every device link backs off with one (see
// hardware::device_backoff()), and so does the ride's server connection, with
// its own values. A Backoff belongs to the one task that retries; it is never
// shared.
//
//   Backoff backoff = Backoff::make(500ms, 30s);   // 0.5 s doubling up to 30 s
//   co_await clock.sleep_for(next_backoff(backoff));
//   ...on success: reset_backoff(backoff);

#include <chrono>

namespace quillmost {

struct Backoff {
  using Duration = std::chrono::nanoseconds;


  Duration initial{};
  Duration cap{};
  Duration current{};

  // current starts equal to initial.
  static Backoff make(Duration initial, Duration cap) { return Backoff{initial, cap, initial}; }
  bool operator==(const Backoff&) const = default;
};

// Answers the delay to wait now and doubles `current` for the next time, never
// beyond `cap`. Doubling a delay that no longer fits is a broken invariant.
Backoff::Duration next_backoff(Backoff& backoff);

// After a success the next failure waits `initial` again.
inline void reset_backoff(Backoff& backoff) { backoff.current = backoff.initial; }

}  // namespace quillmost
