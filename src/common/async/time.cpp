/*
 * Hands out the ticks of an Interval: try_tick takes one that is due and moves next_ on, and tick
 * repeats it, waiting on the clock until next_ in between.
 */
#include "common/async/time.hpp"

namespace quillmost::async {

Interval::Interval(Clock& clock, Duration period) : clock_(&clock), period_(period), next_(clock.now()) {
  QUILLMOST_INVARIANT(period > Duration::zero(), "an interval's period is positive");
}

std::optional<Instant> Interval::try_tick() {
  const Instant now = clock_->now();
  if (now < next_) return std::nullopt;
  const Instant due = next_;
  const bool late = saturating_elapsed(now, due) > late_tolerance;
  // With a 2 s period, a tick due at 10 s and taken at 10.004 s puts the next at 12 s; taken at
  // 10.3 s, at 12.3 s.
  const Instant base = late ? now : due;
  // An unrepresentable next tick never comes.
  next_ = checked_add(base, period_).value_or(Instant::max());
  return due;
}

asio::awaitable<Instant> Interval::tick() {
  for (;;) {
    if (auto due = try_tick()) co_return *due;
    std::optional<Registration> registration;
    co_await wait_woken([&](const std::shared_ptr<Waker>& waker) { registration = clock_->wake_at(next_, waker); });
  }
}

}  // namespace quillmost::async
