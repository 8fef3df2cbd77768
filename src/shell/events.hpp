#pragma once
// Events from the native side to the interface's pages. Every open page
// holds one subscription (its event stream); an event goes to each of them
// as one Server-Sent Events frame. A page that stops reading is dropped once
// its backlog passes the limit, so a stuck page never makes the sender wait
// or the memory grow; its stream ends and the page's event source reconnects.

#include "shell/errors.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::shell {

// One event as an SSE frame: "event: {name}\ndata: {json}\n\n".
std::string sse_frame(std::string_view name, const nlohmann::json& payload);
// The same for a payload whose keys keep the order they were written in.
std::string sse_frame_ordered(std::string_view name, const nlohmann::ordered_json& payload);
// The same for a payload already written as one line of JSON text (a payload
// whose key order matters, written by its own writer).
std::string sse_frame_text(std::string_view name, std::string_view payload_json);

class EventSubscription {
 public:
  explicit EventSubscription(std::size_t backlog_limit) : limit_(backlog_limit) {}

  // Waits up to `wait` for frames and takes all of them; empty when none
  // came in time. None (nullopt) once the subscription has ended.
  std::optional<std::string> take(std::chrono::milliseconds wait);
  // Ends the subscription; take() answers none from then on.
  void end();
  // Called (on the sender's thread, never under the subscription's lock)
  // each time frames arrive or the subscription ends, so that a reader
  // driven by events need not wait in take(); it must not block. Called at
  // once when frames are already waiting or the subscription has ended.
  void on_ready(std::function<void()> notify);
  bool ended() const;
  std::size_t backlog() const;

 private:
  friend class EventHub;
  // False when the frame would pass the backlog limit (the subscription is
  // then ended).
  bool push(const std::string& frame);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;
  std::function<void()> notify_;
  std::size_t limit_;
  bool ended_ = false;
};

class EventHub {
 public:
  // Frames a page may have waiting before it is dropped.
  static constexpr std::size_t default_backlog_limit = 4096;

  explicit EventHub(std::size_t backlog_limit = default_backlog_limit) : limit_(backlog_limit) {}

  std::shared_ptr<EventSubscription> subscribe();

  // Sends the event to every page. Fails once the hub is closed; a page
  // dropped for its backlog does not fail the others.
  std::expected<void, ShellError> emit(std::string_view name, const nlohmann::json& payload);
  // A payload built in a given key order reaches the page in that order.
  // (A template, so that a braced value or a number still means the plain
  // form above.)
  template <class Ordered>
    requires std::same_as<Ordered, nlohmann::ordered_json>
  std::expected<void, ShellError> emit(std::string_view name, const Ordered& payload) {
    return send_frame(name, [&] { return sse_frame_ordered(name, payload); });
  }
  // The same with the payload as JSON text without a line break.
  std::expected<void, ShellError> emit_text(std::string_view name, std::string_view payload_json);

  // Ends every subscription and refuses further events.
  void close();
  std::size_t subscribers() const;

 private:
  std::expected<void, ShellError> send_frame(std::string_view name, const std::function<std::string()>& frame);

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<EventSubscription>> subscriptions_;
  std::size_t limit_;
  bool closed_ = false;
};

}  // namespace quillmost::shell
