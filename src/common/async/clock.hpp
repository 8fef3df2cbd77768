#pragma once
// Injectable monotonic time. Everything in the runtime that waits on time
// takes a Clock&, so that tests can run 2 s probes, 5 s scans and 600 s
// back-offs in microseconds on a VirtualClock:
//
//   asio::awaitable<void> probe_loop(async::Clock& clock) {
//     for (;;) {
//       co_await clock.sleep_for(std::chrono::seconds(2));
//       ...
//     }
//   }
//
//   SteadyClock::instance()  — the program's clock (std::chrono::steady_clock);
//   VirtualClock             — a test clock whose time moves only when the test
//                              advances it, or when a TestRuntime finds every
//                              task idle and jumps to the next deadline.
//
// A clock must outlive every sleep on it.

#include "common/async/waker.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmost::async {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// Time from `earlier` to `later`, zero when `later` comes first.
Duration saturating_elapsed(Instant later, Instant earlier);

// `base + d`, or nothing when that instant cannot be represented.
std::optional<Instant> checked_add(Instant base, Duration d);

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;

  // Arranges for `waker` to be woken once now() >= deadline (at once when it
  // already is). Destroying the answer withdraws the request; it must be
  // destroyed on the waker's executor.
  virtual Registration wake_at(Instant deadline, std::shared_ptr<Waker> waker) = 0;

  // Suspends until now() >= deadline. Cancellable; a deadline in the past
  // returns without suspending.
  asio::awaitable<void> sleep_until(Instant deadline);
  // Suspends for `d` (zero or negative: returns at once). A duration whose
  // end cannot be represented sleeps until cancelled.
  asio::awaitable<void> sleep_for(Duration d);
};

// The real monotonic clock; deadlines are asio steady timers on the waiting
// coroutine's executor.
class SteadyClock final : public Clock {
 public:
  static SteadyClock& instance();
  Instant now() const override;
  Registration wake_at(Instant deadline, std::shared_ptr<Waker> waker) override;
};

// A clock for tests. Time starts at `start` and only moves through advance()
// / advance_to() / advance_to_next_deadline() (a TestRuntime calls the last
// one itself when every task is idle). Sleepers due at the new time are woken
// in deadline order (ties in the order they went to sleep). Thread-safe.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Instant start = Instant{} + std::chrono::hours(1));
  ~VirtualClock() override;

  Instant now() const override;
  Registration wake_at(Instant deadline, std::shared_ptr<Waker> waker) override;

  void advance(Duration d);
  // Moves time forward to `t` (a `t` in the past changes nothing).
  void advance_to(Instant t);
  // The earliest deadline of a pending sleeper, if any.
  std::optional<Instant> next_deadline() const;
  // Jumps to the next deadline and wakes its sleepers; false when nobody
  // sleeps.
  bool advance_to_next_deadline();
  std::size_t sleepers() const;

 private:
  struct Key {
    Instant deadline;
    std::uint64_t order;
    auto operator<=>(const Key&) const = default;
  };
  void wake_due(std::unique_lock<std::mutex> lock);

  mutable std::mutex mutex_;
  Instant now_;
  std::uint64_t next_order_ = 0;
  std::map<Key, std::shared_ptr<Waker>> sleepers_;
};

}  // namespace quillmost::async
