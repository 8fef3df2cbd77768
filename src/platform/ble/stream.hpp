#pragma once
// Streams of the Bluetooth layer: a peripheral's notifications and an
// adapter's events.
//
// A Stream<T> is the receiving end of an unbounded, multi-producer queue;
// its StreamSender<T> ends are held by the backend. The stream ends (next()
// answers nothing) once every sender has closed or gone and the queued items
// are taken. Nothing is ever dropped: a slow reader only delays itself.
//
//   auto [tx, rx] = make_stream<Notification>(executor);
//   tx.send(Notification{uuid, {0x01}});   // any thread; false once rx is gone
//   tx.close();
//   while (auto n = co_await rx.next()) use(*n);  // ends after the item
//
// Cancellation: next() takes an item only when it answers it, so a next()
// cancelled by a time-out or by losing a select never loses an item: the item
// stays queued for the following next(). Wake-ups are delivered on the
// executor given to make_stream (the awaiting coroutine resumes on its own
// executor as asio arranges).

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmost::platform::ble {

namespace detail {
template <class T>
struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : doorbell(ex, 1) {}

  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  // Rung (one pending ring at most) whenever an item arrives or the last
  // sender leaves; the receiver waits on it only while the queue is empty.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> doorbell;

  void ring() { (void)doorbell.try_send(asio::error_code{}, 0); }
};
}  // namespace detail

template <class T>
class StreamSender {
 public:
  StreamSender() = default;
  explicit StreamSender(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  StreamSender(const StreamSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  StreamSender(StreamSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  StreamSender& operator=(StreamSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~StreamSender() { close(); }

  // Queues an item. False when the receiver is gone (or this sender closed).
  bool send(T item) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ring();
    return true;
  }

  // Whether the receiver still listens.
  bool is_open() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

  // Lets go of the stream; when no sender is left the stream ends after its
  // queued items.
  void close() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    bool last = false;
    {
      std::lock_guard lock(state->mutex);
      last = --state->senders == 0;
    }
    if (last) state->ring();
  }

 private:
  std::shared_ptr<detail::StreamState<T>> state_;
};

template <class T>
class Stream {
 public:
  Stream() = default;  // an ended stream
  explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  Stream(Stream&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { release(); }

  // The next item, or nothing once the stream has ended.
  asio::awaitable<std::optional<T>> next() {
    if (!state_) co_return std::nullopt;
    auto state = state_;  // this handle may move while we wait
    for (;;) {
      if (auto item = try_take(*state)) co_return item;
      {
        std::lock_guard lock(state->mutex);
        if (state->items.empty() && state->senders == 0) co_return std::nullopt;
      }
      (void)co_await state->doorbell.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }

  // An item that is already queued, without waiting.
  std::optional<T> try_next() {
    if (!state_) return std::nullopt;
    return try_take(*state_);
  }

  // Items queued and not yet taken.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  static std::optional<T> try_take(detail::StreamState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (s.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(s.items.front()));
    s.items.pop_front();
    return item;
  }
  void release() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    dropped.swap(state->items);
  }

  std::shared_ptr<detail::StreamState<T>> state_;
};

// A new stream and its first sender (copy the sender for more producers).
template <class T>
std::pair<StreamSender<T>, Stream<T>> make_stream(const asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::StreamState<T>>(executor);
  return {StreamSender<T>(state), Stream<T>(state)};
}

}  // namespace quillmost::platform::ble
