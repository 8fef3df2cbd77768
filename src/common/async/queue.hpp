#pragma once
// Unbounded many-sender, one-receiver queue that reports closure both ways.
//
//   auto [tx, rx] = async::unbounded_queue<TrainerControlEvent>();
//   tx.send(LinkUp{link});                // never waits
//   while (auto event = co_await rx.recv()) { ... }   // nothing: all senders gone
//
// - The receiver learns closure once every sender is gone and the queue is
//   drained: recv() answers nothing, try_recv() QueueError::Closed.
// - Senders learn closure once the receiver is gone (or called close()):
//   send() answers the value back inside QueueClosed.
// - recv() is cancel-safe: a cancelled recv() never takes a value, so a
//   value is never lost to a losing select branch or an aborted task.
// - Values keep the order in which each sender sent them. The receiver wakes
//   on its own executor; senders may be on any thread.

#include "common/async/channel_core.hpp"
#include "common/async/waker.hpp"

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmost::async {

enum class QueueError { Empty, Closed };

template <class T>
struct QueueClosed {
  T value;  // the value that could not be sent
};

namespace detail {
template <class T>
struct QueueState : ChannelCore {
  std::deque<T> items;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  // Queues `value`; fails (giving it back) once the receiver is gone.
  std::expected<void, QueueClosed<T>> send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) return std::unexpected(QueueClosed<T>{std::move(value)});
    state_->items.push_back(std::move(value));
    state_->wake_all(lock);
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  detail::SenderHold<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  using value_type = std::optional<T>;

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // The next value, or nothing once every sender is gone and the queue is empty.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto r = try_recv();
      if (r) co_return std::move(*r);
      if (r.error() == QueueError::Closed) co_return std::nullopt;
      co_await wait_woken([this](const std::shared_ptr<Waker>& waker) { register_waker(waker); });
    }
  }

  std::expected<T, QueueError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      T value = std::move(state_->items.front());
      state_->items.pop_front();
      return value;
    }
    if (state_->senders == 0) return std::unexpected(QueueError::Closed);
    return std::unexpected(QueueError::Empty);
  }

  // Closes the queue to senders; queued values are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->items);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // For select: wakes `waker` when a value or the closure is there.
  Registration register_waker(const std::shared_ptr<Waker>& waker) {
    std::unique_lock lock(state_->mutex);
    if (!state_->items.empty() || state_->senders == 0) {
      lock.unlock();
      waker->wake();
      return {};
    }
    std::erase_if(state_->waiters, [](const auto& w) { return w->fired(); });
    state_->waiters.push_back(waker);
    return {};
  }
  std::optional<value_type> try_select() {
    std::optional<value_type> out;
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      out.emplace(std::in_place, std::move(state_->items.front()));
      state_->items.pop_front();
    } else if (state_->senders == 0) {
      out.emplace();  // closed: a present answer holding nothing
    }
    return out;
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace quillmost::async
