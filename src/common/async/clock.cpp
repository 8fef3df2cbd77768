/*
 * Turns sleeps into wake-up requests against a clock. sleep_for() computes a deadline and passes
 * it to sleep_until(), which suspends on a waker registered through the virtual wake_at().
 * SteadyClock backs a request with an asio timer, while VirtualClock keeps it in a map ordered by
 * deadline until one of the advance calls moves time past it. The virtual clock's state is guarded
 * by one mutex, which is released before wakers are called.
 */
#include "common/async/clock.hpp"

#include <asio/steady_timer.hpp>

#include <limits>
#include <vector>

namespace quillmost::async {

Duration saturating_elapsed(Instant later, Instant earlier) {
  if (later <= earlier) return Duration::zero();
  return later - earlier;
}

std::optional<Instant> checked_add(Instant base, Duration d) {
  const auto rep = base.time_since_epoch().count();
  const auto add = d.count();
  using Rep = Duration::rep;
  // The limit is moved to the other side so that the check itself cannot overflow. If base is 5 ns
  // below the maximum, adding 5 passes and adding 6 gives nothing; the next line mirrors this for
  // negative durations.
  if (add > 0 && rep > std::numeric_limits<Rep>::max() - add) return std::nullopt;
  if (add < 0 && rep < std::numeric_limits<Rep>::min() - add) return std::nullopt;
  return base + d;
}

asio::awaitable<void> Clock::sleep_until(Instant deadline) {
  if (now() >= deadline) {
    // Still a cancellation point, like every other wait.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
    co_return;
  }
  // Kept in the coroutine frame because destroying a registration withdraws the request; dropped
  // inside the lambda, it would cancel the wake-up before the wait began.
  std::optional<Registration> registration;
  co_await wait_woken([&](const std::shared_ptr<Waker>& waker) { registration = wake_at(deadline, waker); });
}

asio::awaitable<void> Clock::sleep_for(Duration d) {
  const Instant start = now();
  // Going through sleep_until() keeps a zero sleep a cancellation point.
  if (d <= Duration::zero()) co_return co_await sleep_until(start);
  if (auto deadline = checked_add(start, d)) co_return co_await sleep_until(*deadline);
  // Unrepresentable end: wait until cancelled. The waker is kept here, as
  // no source holds it (a dropped waker would end the wait at once).
  std::shared_ptr<Waker> forever;
  co_await wait_woken([&forever](const std::shared_ptr<Waker>& waker) { forever = waker; });
}

// --- SteadyClock ------------------------------------------------------------

SteadyClock& SteadyClock::instance() {
  static SteadyClock clock;
  return clock;
}

Instant SteadyClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Registration SteadyClock::wake_at(Instant deadline, std::shared_ptr<Waker> waker) {
  if (now() >= deadline) {
    waker->wake();
    return {};
  }
  // The timer lives on the waiter's executor (the waiting task's strand), so
  // that starting, firing and cancelling it never race.
  auto executor = waker->executor();
  if (!executor) return {};  // already woken by another source
  auto timer = std::make_shared<asio::steady_timer>(*executor, deadline);
  timer->async_wait([waker](std::error_code ec) {
    // Cancelling the timer completes the wait with an error, which must not count as reaching the
    // deadline.
    if (!ec) waker->wake();
  });
  // The handler holds the waker but not the timer, so this closure is what keeps the timer alive.
  return Registration([timer] { timer->cancel(); });
}

// --- VirtualClock -------------------------------------------------------------

VirtualClock::VirtualClock(Instant start) : now_(start) {}

VirtualClock::~VirtualClock() {
  std::map<Key, std::shared_ptr<Waker>> sleepers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock and woken after it, so a woken task can use the mutex.
    sleepers.swap(sleepers_);
  }
  // Sleepers outliving their clock are a misuse; they end as cancelled.
  for (auto& [key, waker] : sleepers) waker->wake(asio::error::operation_aborted);
}

Instant VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Registration VirtualClock::wake_at(Instant deadline, std::shared_ptr<Waker> waker) {
  std::unique_lock lock(mutex_);
  if (now_ >= deadline) {
    lock.unlock();
    waker->wake();
    return {};
  }
  // The running number keeps equal deadlines apart: two sleeps until t get (t, 0) and (t, 1) and
  // wake in that order.
  const Key key{deadline, next_order_++};
  sleepers_.emplace(key, std::move(waker));
  return Registration([this, key] {
    std::lock_guard lock(mutex_);
    // Does nothing if wake_due() has already removed the entry; numbers are not reused, so no
    // other sleeper can be hit.
    sleepers_.erase(key);
  });
}

void VirtualClock::advance(Duration d) {
  std::unique_lock lock(mutex_);
  if (d > Duration::zero()) now_ += d;
  wake_due(std::move(lock));
}

void VirtualClock::advance_to(Instant t) {
  std::unique_lock lock(mutex_);
  if (t > now_) now_ = t;
  wake_due(std::move(lock));
}

std::optional<Instant> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first.deadline;
}

bool VirtualClock::advance_to_next_deadline() {
  std::unique_lock lock(mutex_);
  if (sleepers_.empty()) return false;
  now_ = std::max(now_, sleepers_.begin()->first.deadline);
  wake_due(std::move(lock));
  return true;
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

// Takes over the caller's lock, so moving time and collecting the due sleepers is one step. With
// deadlines 2 s, 2 s and 5 s and time at 3 s, the first two are taken and the loop stops at the
// third.
void VirtualClock::wake_due(std::unique_lock<std::mutex> lock) {
  std::vector<std::shared_ptr<Waker>> due;
  while (!sleepers_.empty() && sleepers_.begin()->first.deadline <= now_) {
    due.push_back(std::move(sleepers_.begin()->second));
    sleepers_.erase(sleepers_.begin());
  }
  lock.unlock();
  for (auto& waker : due) waker->wake();
}

}  // namespace quillmost::async
