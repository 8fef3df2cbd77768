#pragma once
// Streams of the Bluetooth layer: a peripheral's notifications and an
// adapter's events.
//
// A Stream<T> is the receiving end of one of the async runtime's unbounded
// queues (async::QueueReceiver); its StreamSender<T> ends are held by the
// backend. The stream ends (next() answers nothing) once every sender has
// closed or gone and the queued items are taken. Nothing is ever dropped: a
// slow reader only delays itself.
//
//   auto [tx, rx] = make_stream<Notification>();
//   tx.send(Notification{uuid, {0x01}});   // any thread; false once rx is gone
//   tx.close();
//   while (auto n = co_await rx.next()) use(*n);  // ends after the item
//
// Cancellation: next() takes an item only when it answers it, so a next()
// cancelled by a time-out or by losing a select never loses an item: the
// item stays queued for the following next(). A Stream can be given to the
// runtime's select directly (it offers register_waker / try_select), and
// receiver() gives the queue receiver itself. The awaiting coroutine wakes
// on its own executor; senders may be on any thread.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "common/async/queue.hpp"

namespace quillmost::platform::ble {

template <class T>
class StreamSender {
 public:
  StreamSender() = default;  // a closed sender
  explicit StreamSender(async::QueueSender<T> sender) : sender_(std::move(sender)) {}

  // Queues an item. False when the receiver is gone (or this sender closed).
  bool send(T item) {
    if (!sender_) return false;
    return sender_->send(std::move(item)).has_value();
  }

  // Whether the receiver still listens.
  bool is_open() const { return sender_ && !sender_->is_closed(); }

  // Lets go of the stream; when no sender is left the stream ends after its
  // queued items.
  void close() { sender_.reset(); }

 private:
  std::optional<async::QueueSender<T>> sender_;
};

template <class T>
class Stream {
 public:
  using value_type = std::optional<T>;  // for select

  Stream() = default;  // an ended stream
  explicit Stream(async::QueueReceiver<T> receiver) : receiver_(std::move(receiver)) {}

  // The next item, or nothing once the stream has ended.
  asio::awaitable<std::optional<T>> next() {
    if (!receiver_) co_return std::nullopt;
    co_return co_await receiver_->recv();
  }

  // An item that is already queued, without waiting.
  std::optional<T> try_next() {
    if (!receiver_) return std::nullopt;
    auto r = receiver_->try_recv();
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Items queued and not yet taken.
  std::size_t queued() const { return receiver_ ? receiver_->size() : 0; }

  // Whether this stream has a queue behind it (a default-built one has not
  // and has ended already).
  bool valid() const { return receiver_.has_value(); }

  // The queue's receiver, for code that wants the runtime's own type.
  async::QueueReceiver<T>& receiver() { return *receiver_; }

  // For the runtime's select (see async::QueueReceiver). Only valid streams.
  async::Registration register_waker(const std::shared_ptr<async::Waker>& waker) {
    return receiver_->register_waker(waker);
  }
  std::optional<value_type> try_select() { return receiver_->try_select(); }

 private:
  std::optional<async::QueueReceiver<T>> receiver_;
};

// A new stream and its sender.
template <class T>
std::pair<StreamSender<T>, Stream<T>> make_stream() {
  auto [tx, rx] = async::unbounded_queue<T>();
  return {StreamSender<T>(std::move(tx)), Stream<T>(std::move(rx))};
}

}  // namespace quillmost::platform::ble
