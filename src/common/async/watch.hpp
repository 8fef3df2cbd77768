#pragma once
// Single-value channel with change notification: the latest value wins.
//
//   auto [demand_tx, demand_rx] = async::watch<std::optional<TrainerDemand>>(std::nullopt);
//   demand_tx.send(TrainerDemand::power(200));   // replaces; never waits
//   while (co_await demand_rx.changed()) {       // false: every sender is gone
//     auto demand = demand_rx.get();              // the value current now
//   }
//
// - A receiver sees only the latest value; values replaced before it looked
//   are never seen. changed() answers at once when the value changed since
//   the receiver last looked (marking it seen), else waits for the next
//   change; it answers false when every sender is gone and no unseen change
//   is left.
// - Senders are copyable; the channel closes when the last one is gone.
// - changed() is cancel-safe (a cancelled wait marks nothing seen).
// - Receivers wake on their own executor; senders may be on any thread.

#include "common/async/channel_core.hpp"
#include "common/async/waker.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmost::async {

namespace detail {
template <class T>
struct WatchState : ChannelCore {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // For select: true on a change, false on closure.
  using value_type = bool;

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // A copy of the current value (does not mark it seen).
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A copy of the current value, marked seen.
  T get_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // True when the value changed (now marked seen); false when closed.
  asio::awaitable<bool> changed() {
    for (;;) {
      if (auto r = try_select()) co_return *r;
      co_await wait_woken([this](const std::shared_ptr<Waker>& waker) { register_waker(waker); });
    }
  }

  std::optional<bool> try_select() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return true;
    }
    if (state_->senders == 0) return false;
    return std::nullopt;
  }
  Registration register_waker(const std::shared_ptr<Waker>& waker) {
    std::unique_lock lock(state_->mutex);
    if (state_->version != seen_ || state_->senders == 0) {
      lock.unlock();
      waker->wake();
      return {};
    }
    std::erase_if(state_->waiters, [](const auto& w) { return w->fired(); });
    state_->waiters.push_back(waker);
    return {};
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  // Replaces the value and notifies every receiver; never waits. The
  // replaced value is destroyed outside the channel's lock.
  void send(T value) {
    std::unique_lock lock(state_->mutex);
    std::swap(state_->value, value);
    ++state_->version;
    state_->wake_all(lock);
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }
  // A new receiver for which the current value counts as seen.
  WatchReceiver<T> subscribe() const {
    std::uint64_t version;
    {
      std::lock_guard lock(state_->mutex);
      version = state_->version;
    }
    return WatchReceiver<T>(state_.shared(), version);
  }

 private:
  detail::SenderHold<detail::WatchState<T>> state_;
};

// A watch channel holding `initial`, which counts as seen by the first
// receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace quillmost::async
