#pragma once
// What the broadcast, watch and queue channels share: the lock, the count of
// live senders and the tasks waiting for a change, and the sender handle that
// keeps that count.

#include "common/async/waker.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmost::async::detail {

struct ChannelCore {
  mutable std::mutex mutex;
  std::size_t senders = 1;
  std::vector<std::shared_ptr<Waker>> waiters;

  // Wakes every waiting task. The lock is let go first, so a woken task
  // never has to wait for it.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto waiters_now = std::move(waiters);
    waiters.clear();
    lock.unlock();
    for (auto& w : waiters_now) w->wake();
  }
};

// A sender's hold on a channel's state (a ChannelCore): each copy counts as
// a sender, and when the last one is gone the waiting tasks wake to find the
// channel closed. A moved-from hold counts for nothing.
template <class State>
class SenderHold {
 public:
  explicit SenderHold(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SenderHold(const SenderHold& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  SenderHold(SenderHold&&) noexcept = default;
  SenderHold& operator=(SenderHold other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderHold() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) state_->wake_all(lock);
  }

  State* operator->() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillmost::async::detail
