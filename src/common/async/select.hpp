#pragma once
// Waiting for the first of several inputs.
//
//   auto which = co_await async::select(
//       control_rx,                                          // 0: queue value / closed
//       async::enabled_if(link_held, demand_rx),             // 1: watch changed / closed
//       async::enabled_if(link_held && deadline, async::deadline(clock, *deadline)));  // 2
//   switch (which.index()) {
//     case 0: if (auto event = std::get<0>(which)) ...; else /* closed */; break;
//     case 1: ...
//   }
//
// An input ("branch") is anything with
//   value_type                         what winning yields
//   std::optional<value_type> try_select()   takes the input if it is ready
//   Registration register_waker(waker)       wakes the waker when it may be
// which QueueReceiver, BroadcastReceiver, WatchReceiver (its change), Interval
// (its tick), Task (its result), deadline() and enabled_if() provide. Pass
// receivers, intervals and tasks by reference (lvalues); select() keeps
// references to lvalues and copies of temporaries, so always co_await it
// in the same expression.
//
// The answer is a std::variant with one alternative per branch, in branch
// order (index() tells which one won, even when two branches share a type).
//
// Fairness: select() looks at the ready branches starting from a random one
// each time, so an input that is always ready cannot starve another;
// select_biased() always looks in the order given (for a loop that wants a
// fixed priority, such as a stop signal first).
//
// Cancellation safety: select() only waits for wake-ups and then takes the
// winning input itself, so exactly one branch is consumed per call; the
// others keep their values (queue and broadcast values, a watch change, an
// interval tick, a task result) for the next call. Cancelling a select()
// consumes nothing. Every branch disabled is a broken invariant (the wait
// could never end).

#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/queue.hpp"
#include "common/async/task.hpp"
#include "common/async/time.hpp"
#include "common/async/watch.hpp"
#include "common/errors.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

namespace quillmost::async {

template <class B>
concept Branch = requires(B& b, const std::shared_ptr<Waker>& w) {
  typename B::value_type;
  { b.try_select() } -> std::same_as<std::optional<typename B::value_type>>;
  { b.register_waker(w) } -> std::same_as<Registration>;
};

// A branch ready at `at` on `clock`; yields the deadline.
class Deadline {
 public:
  using value_type = Instant;
  Deadline(Clock& clock, Instant at) : clock_(&clock), at_(at) {}
  std::optional<Instant> try_select() {
    if (clock_->now() >= at_) return at_;
    return std::nullopt;
  }
  Registration register_waker(const std::shared_ptr<Waker>& waker) { return clock_->wake_at(at_, waker); }

 private:
  Clock* clock_;
  Instant at_;
};

inline Deadline deadline(Clock& clock, Instant at) { return Deadline(clock, at); }

// A branch that takes part only while `enabled`; a disabled branch is never
// ready and never consumed.
template <class B>
class EnabledIf {
 public:
  using inner_type = std::remove_cvref_t<B>;
  using value_type = typename inner_type::value_type;
  EnabledIf(bool enabled, B inner) : enabled_(enabled), inner_(std::forward<B>(inner)) {}
  bool enabled() const { return enabled_; }
  std::optional<value_type> try_select() { return enabled_ ? inner_.try_select() : std::nullopt; }
  Registration register_waker(const std::shared_ptr<Waker>& waker) {
    return enabled_ ? inner_.register_waker(waker) : Registration{};
  }

 private:
  bool enabled_;
  B inner_;  // a reference for lvalues, a copy for temporaries
};

template <class B>
EnabledIf<B> enabled_if(bool enabled, B&& inner) {
  return EnabledIf<B>(enabled, std::forward<B>(inner));
}

namespace detail {

template <class B>
bool branch_enabled(const B& b) {
  if constexpr (requires { b.enabled(); })
    return b.enabled();
  else
    return true;
}

std::size_t random_start(std::size_t n);

template <class Result, std::size_t I, class Tuple>
bool try_branch(Tuple& branches, std::optional<Result>& out) {
  auto& b = std::get<I>(branches);
  if (auto v = b.try_select()) {
    out.emplace(std::in_place_index<I>, std::move(*v));
    return true;
  }
  return false;
}

template <class Result, class Tuple, std::size_t... I>
std::optional<Result> try_branch_at(Tuple& branches, std::size_t index, std::index_sequence<I...>) {
  std::optional<Result> out;
  ((index == I && try_branch<Result, I>(branches, out)), ...);
  return out;
}

template <bool Fair, class... B>
asio::awaitable<std::variant<typename std::remove_cvref_t<B>::value_type...>> select_impl(B... branches_in) {
  using Result = std::variant<typename std::remove_cvref_t<B>::value_type...>;
  constexpr std::size_t n = sizeof...(B);
  std::tuple<B...> branches(std::forward<B>(branches_in)...);
  const bool any_enabled = std::apply([](auto&... b) { return (branch_enabled(b) || ...); }, branches);
  QUILLMOST_INVARIANT(any_enabled, "select needs at least one enabled branch");
  for (;;) {
    const std::size_t start = Fair ? random_start(n) : 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (auto r = try_branch_at<Result>(branches, (start + k) % n, std::index_sequence_for<B...>{}))
        co_return std::move(*r);
    }
    std::array<Registration, n> registrations;
    co_await wait_woken([&](const std::shared_ptr<Waker>& waker) {
      std::size_t i = 0;
      std::apply([&](auto&... b) { ((registrations[i++] = b.register_waker(waker)), ...); }, branches);
    });
  }
}

}  // namespace detail

// Waits for the first ready branch, looking in a random order each time.
template <class... B>
  requires(Branch<std::remove_cvref_t<B>> && ...)
auto select(B&&... branches) {
  static_assert(sizeof...(B) > 0);
  return detail::select_impl<true, B...>(std::forward<B>(branches)...);
}

// Waits for the first ready branch, looking in the order given.
template <class... B>
  requires(Branch<std::remove_cvref_t<B>> && ...)
auto select_biased(B&&... branches) {
  static_assert(sizeof...(B) > 0);
  return detail::select_impl<false, B...>(std::forward<B>(branches)...);
}

}  // namespace quillmost::async
