#pragma once
// Intervals and time-outs on an injectable Clock.
//
//   async::Interval probe(clock, std::chrono::seconds(2));
//   co_await probe.tick();                 // the first tick is due at once
//   for (;;) { co_await probe.tick(); ... } // then every 2 s
//
//   auto connected = co_await async::with_timeout(clock, std::chrono::seconds(1),
//                                                 peripheral.is_connected());
//   if (!connected) { /* TimedOut: the question was cancelled */ }
//
// Missed ticks: an Interval delays. When a tick is taken late (more than
// 5 ms after it was due — a busy task, a suspended laptop), the next one is
// due a full period after the moment it was taken; ticks are never bunched
// up to catch up. A tick taken on time keeps the steady rhythm (due + period).
// For a device probe that means "at least 2 s between probes".

#include "common/async/clock.hpp"
#include "common/errors.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include <expected>
#include <optional>
#include <string>
#include <type_traits>

namespace quillmost::async {

class Interval {
 public:
  using value_type = Instant;
  static constexpr Duration late_tolerance = std::chrono::milliseconds(5);

  // The first tick is due now.
  Interval(Clock& clock, Duration period);

  // Waits for the next tick and answers the instant it was due. Cancel-safe:
  // a cancelled tick() consumes nothing.
  asio::awaitable<Instant> tick();

  // The next tick if it is due now (taking it), else nothing.
  std::optional<Instant> try_tick();

  Instant next_due() const { return next_; }
  Duration period() const { return period_; }
  Clock& clock() const { return *clock_; }

  std::optional<Instant> try_select() { return try_tick(); }
  Registration register_waker(const std::shared_ptr<Waker>& waker) { return clock_->wake_at(next_, waker); }

 private:
  Clock* clock_;
  Duration period_;
  Instant next_;
};

// The answer of an operation that did not end within its time limit.
struct TimedOut {
  std::string message() const { return "the operation timed out"; }
  bool operator==(const TimedOut&) const = default;
};

namespace detail {
template <class T>
asio::awaitable<void> store_result(std::optional<Stored<T>>& out, asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out.emplace();
  } else {
    out.emplace(co_await std::move(op));
  }
}
}  // namespace detail

// Runs `op` with a limit of `deadline`: its result, or TimedOut after
// cancelling it. Returns only after the cancelled operation has unwound, so
// `op` may refer to the caller's state. An operation that had finished when
// the limit fired keeps its result (nothing it took is lost). Cancelling the
// caller cancels `op` too. `op` must honour cancellation (every wait of this
// runtime and every asio operation does).
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_deadline(Clock& clock, Instant deadline, asio::awaitable<T> op) {
  using Result = std::expected<T, TimedOut>;
  auto executor = co_await asio::this_coro::executor;
  std::optional<detail::Stored<T>> value;
  auto [order, op_error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::store_result<T>(value, std::move(op)), asio::experimental::deferred),
          asio::co_spawn(executor, clock.sleep_until(deadline), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (value) {
    if constexpr (std::is_void_v<T>)
      co_return Result{};
    else
      co_return Result(std::move(*value));
  }
  if (order[0] == 0 && op_error) std::rethrow_exception(op_error);
  if (order[0] == 1 && timer_error) std::rethrow_exception(timer_error);  // the caller was cancelled
  if (op_error && !is_cancellation(op_error)) std::rethrow_exception(op_error);
  co_return Result(std::unexpect, TimedOut{});
}

// with_deadline at now + `limit`; when that instant cannot be represented
// the operation runs without a limit.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(Clock& clock, Duration limit, asio::awaitable<T> op) {
  auto deadline = checked_add(clock.now(), limit);
  if (!deadline) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      co_return std::expected<T, TimedOut>{};
    } else {
      co_return std::expected<T, TimedOut>(co_await std::move(op));
    }
  }
  co_return co_await with_deadline(clock, *deadline, std::move(op));
}

}  // namespace quillmost::async
