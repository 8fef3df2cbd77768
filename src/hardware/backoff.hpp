#pragma once
// The growing retry delay shared by every device link (and by the ride's
// server connection, with its own values). A Backoff belongs to the one task
// that retries; it is never shared.
//
//   Backoff backoff = Backoff::device();   // 0.5 s doubling up to 30 s
//   co_await clock.sleep_for(next_backoff(backoff));
//   ...on success: reset_backoff(backoff);

#include <chrono>

namespace quillmost::hardware {

using Duration = std::chrono::nanoseconds;

struct Backoff {
  Duration initial{};
  Duration cap{};
  Duration current{};

  // current starts equal to initial.
  static Backoff make(Duration initial, Duration cap) { return Backoff{initial, cap, initial}; }
  // What every Bluetooth device link uses: 0.5 s, doubling, never above 30 s.
  static Backoff device() {
    return make(std::chrono::milliseconds(500), std::chrono::seconds(30));
  }

  bool operator==(const Backoff&) const = default;
};

// Answers the delay to wait now and doubles `current` for the next time, never
// beyond `cap`. Doubling a delay that no longer fits is a broken invariant.
Duration next_backoff(Backoff& backoff);

// After a success the next failure waits `initial` again.
inline void reset_backoff(Backoff& backoff) { backoff.current = backoff.initial; }

}  // namespace quillmost::hardware
