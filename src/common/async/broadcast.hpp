#pragma once
// Broadcast channel: every receiver sees every value sent after it
// subscribed, up to the channel's capacity (64 by default). A receiver that
// falls further behind loses the oldest values and learns how many it lost.
//
//   auto readings = async::broadcast<TrainerReading>();      // capacity 64
//   readings.send(reading);               // never waits; nobody listening is fine
//   auto rx = readings.subscribe();       // sees only what is sent from now on
//   for (;;) {
//     auto r = co_await rx.recv();
//     if (r) use(*r);
//     else if (r.error().lagged) log(r.error().lagged);  // lost that many, go on
//     else break;                                       // closed: all senders gone
//   }
//
// - BroadcastSender is copyable; the channel closes when the last sender is
//   gone. Receivers then get what is left, then Closed.
// - send() stores nothing when there is no receiver.
// - recv() is cancel-safe: a cancelled recv() takes nothing.
// - Receivers wake on their own executor; senders may be on any thread.
//   Values are copied to each receiver (T must be copyable).

#include "common/async/channel_core.hpp"
#include "common/async/waker.hpp"
#include "common/errors.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmost::async {

inline constexpr std::size_t default_broadcast_capacity = 64;

// Why recv() gave no value: `lagged` > 0 when that many values were lost
// (the next recv() gives the oldest one kept); otherwise `closed` or, for
// try_recv(), nothing there yet.
struct BroadcastError {
  std::uint64_t lagged = 0;
  bool closed = false;

  static BroadcastError lag(std::uint64_t n) { return {n, false}; }
  static BroadcastError closure() { return {0, true}; }
  static BroadcastError empty() { return {0, false}; }
  bool is_empty() const { return lagged == 0 && !closed; }
  bool operator==(const BroadcastError&) const = default;
};

namespace detail {
template <class T>
struct BroadcastState : ChannelCore {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  std::size_t capacity;
  std::deque<T> ring;            // values of sequence numbers [head, next)
  std::uint64_t head = 0;
  std::uint64_t next = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}

  // Sends `value` to every current receiver; answers how many there are
  // (0: the value was dropped, which is no error).
  std::size_t send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return 0;
    std::deque<T> evicted;  // destroyed outside the lock
    state_->ring.push_back(std::move(value));
    ++state_->next;
    while (state_->ring.size() > state_->capacity) {
      evicted.push_back(std::move(state_->ring.front()));
      state_->ring.pop_front();
      ++state_->head;
    }
    const std::size_t receivers = state_->receivers;
    state_->wake_all(lock);
    return receivers;
  }

  BroadcastReceiver<T> subscribe() const;

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  detail::SenderHold<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  using value_type = std::expected<T, BroadcastError>;

  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t position)
      : state_(std::move(state)), position_(position) {}
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), position_(other.position_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      position_ = other.position_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // A new receiver of the same channel that sees values sent from now on.
  BroadcastReceiver resubscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver(state_, state_->next);
  }

  // The next value; Lagged(n) once after losing n values; Closed when every
  // sender is gone and nothing is left.
  asio::awaitable<value_type> recv() {
    for (;;) {
      auto r = try_recv();
      if (r || !r.error().is_empty()) co_return r;
      co_await wait_woken([this](const std::shared_ptr<Waker>& waker) { register_waker(waker); });
    }
  }

  value_type try_recv() {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (position_ < s.head) {
      const std::uint64_t lost = s.head - position_;
      position_ = s.head;
      return std::unexpected(BroadcastError::lag(lost));
    }
    if (position_ < s.next) {
      T value = s.ring[static_cast<std::size_t>(position_ - s.head)];
      ++position_;
      return value;
    }
    if (s.senders == 0) return std::unexpected(BroadcastError::closure());
    return std::unexpected(BroadcastError::empty());
  }

  Registration register_waker(const std::shared_ptr<Waker>& waker) {
    std::unique_lock lock(state_->mutex);
    if (position_ < state_->next || state_->senders == 0) {
      lock.unlock();
      waker->wake();
      return {};
    }
    std::erase_if(state_->waiters, [](const auto& w) { return w->fired(); });
    state_->waiters.push_back(waker);
    return {};
  }
  std::optional<value_type> try_select() {
    auto r = try_recv();
    if (!r && r.error().is_empty()) return std::nullopt;
    return r;
  }

 private:
  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) {
        // Nobody can read the kept values any more.
        dropped.swap(state_->ring);
        state_->head = state_->next;
      }
    }
    state_.reset();
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t position_ = 0;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  return BroadcastReceiver<T>(state_.shared(), state_->next);
}

// A broadcast channel holding up to `capacity` values per receiver.
template <class T>
BroadcastSender<T> broadcast(std::size_t capacity = default_broadcast_capacity) {
  QUILLMOST_INVARIANT(capacity > 0, "a broadcast channel holds at least one value");
  return BroadcastSender<T>(std::make_shared<detail::BroadcastState<T>>(capacity));
}

}  // namespace quillmost::async
