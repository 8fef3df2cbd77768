/*
 * Turns named JSON payloads into Server-Sent Events frames and queues them for the subscribed
 * readers. EventHub builds a frame once and pushes it to its live subscriptions; a reader collects
 * frames with take(), either waiting there or woken through on_ready(). The hub holds only weak
 * references, so a page leaves by letting go of its subscription, and dead entries are cleared at
 * the next send. Where both locks are needed, the hub's is taken first and the subscription's
 * second.
 */
#include "shell/events.hpp"

#include "shell/logging.hpp"

#include <algorithm>

namespace quillmost::shell {

namespace {
template <class Json>
std::string frame_of(std::string_view name, const Json& payload) {
  // A JSON dump has no raw line break, so one data line carries it whole.
  std::string frame = "event: ";
  frame += name;
  frame += "\ndata: ";
  // -1 gives compact one-line output, and `replace` puts U+FFFD in place of invalid UTF-8, where
  // the default handler would throw.
  frame += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame += "\n\n";
  return frame;
}
}  // namespace

std::string sse_frame(std::string_view name, const nlohmann::json& payload) { return frame_of(name, payload); }
std::string sse_frame_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
  return frame_of(name, payload);
}

std::string sse_frame_text(std::string_view name, std::string_view payload_json) {
  std::string frame;
  // 16 is the fixed text: 7 for "event: ", 7 for the line break and "data: ", 2 for the closing
  // breaks.
  frame.reserve(name.size() + payload_json.size() + 16);
  frame += "event: ";
  frame += name;
  frame += "\ndata: ";
  frame += payload_json;
  frame += "\n\n";
  return frame;
}

std::optional<std::string> EventSubscription::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return ended_ || !frames_.empty(); });
  if (ended_) return std::nullopt;
  std::string out;
  for (auto& f : frames_) out += f;
  frames_.clear();
  return out;
}

void EventSubscription::end() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    frames_.clear();
    // Moved out and cleared, so a second end() notifies nobody. The callback runs after the lock
    // is released and may therefore call take() itself.
    notify = std::move(notify_);
    notify_ = nullptr;
  }
  ready_.notify_all();
  if (notify) notify();
}

void EventSubscription::on_ready(std::function<void()> notify) {
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock that stores the callback: a frame is either seen here or pushed
    // later and reported through notify_, so none slips in between.
    now = ended_ || !frames_.empty();
    if (!ended_) notify_ = notify;
  }
  if (now && notify) notify();
}

bool EventSubscription::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t EventSubscription::backlog() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

bool EventSubscription::push(const std::string& frame) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    // With a limit of 3, three frames may wait; the fourth ends the subscription and the three are
    // thrown away with it.
    if (frames_.size() >= limit_) {
      ended_ = true;
      frames_.clear();
      notify = std::move(notify_);
      notify_ = nullptr;
    } else {
      frames_.push_back(frame);
      notify = notify_;
    }
  }
  ready_.notify_all();
  if (notify) notify();
  return !ended();
}

std::shared_ptr<EventSubscription> EventHub::subscribe() {
  auto sub = std::make_shared<EventSubscription>(limit_);
  std::lock_guard lock(mutex_);
  if (closed_) {
    // A late subscriber gets an ended subscription, not null, so its first take() returns nullopt
    // at once.
    sub->end();
  } else {
    subscriptions_.push_back(sub);
  }
  return sub;
}

std::expected<void, ShellError> EventHub::emit(std::string_view name, const nlohmann::json& payload) {
  return send_frame(name, [&] { return sse_frame(name, payload); });
}

// The text is not parsed, only searched for line breaks; CR counts as well as LF, because SSE ends
// a line at either.
std::expected<void, ShellError> EventHub::emit_text(std::string_view name, std::string_view payload_json) {
  // One data line carries the payload: a line break in it would cut the frame.
  if (payload_json.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(ShellError("an event's JSON text has a line break"));
  }
  return send_frame(name, [&] { return sse_frame_text(name, payload_json); });
}

std::expected<void, ShellError> EventHub::send_frame(std::string_view name,
                                                     const std::function<std::string()>& make_frame) {
  std::vector<std::shared_ptr<EventSubscription>> live;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(ShellError("the window is closed"));
    // One pass clears dead entries and collects strong references. Pushing then happens without
    // the hub's lock, so a reader's callback may call the hub, and no subscription is destroyed
    // midway.
    std::erase_if(subscriptions_, [&](const std::weak_ptr<EventSubscription>& w) {
      auto s = w.lock();
      if (!s || s->ended()) return true;
      live.push_back(std::move(s));
      return false;
    });
  }
  // Nobody listens: the payload is not even written.
  if (live.empty()) return {};
  const std::string frame = make_frame();
  for (auto& s : live) {
    if (!s->push(frame)) {
      logger(LogTarget::Events).warn("dropped a page that stopped reading its events", {{"event", name}});
    }
  }
  return {};
}

void EventHub::close() {
  std::vector<std::weak_ptr<EventSubscription>> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out under the lock and ended after it, again so that callbacks run without the hub's
    // lock.
    all.swap(subscriptions_);
  }
  for (auto& w : all) {
    if (auto s = w.lock()) s->end();
  }
}

std::size_t EventHub::subscribers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(subscriptions_.begin(), subscriptions_.end(), [](const auto& w) {
    auto s = w.lock();
    return s && !s->ended();
  }));
}

}  // namespace quillmost::shell
