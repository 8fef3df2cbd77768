#pragma once
// One D-Bus connection with its own event-loop thread, for the BlueZ backend
// (and the stand-in BlueZ service of its tests).
//
// sd-bus is not thread-safe, so everything that touches the connection runs
// on the loop thread: jobs are posted to it, signal handlers and method
// replies run on it. Coroutines of the async runtime never block on D-Bus:
// call() sends the method call from the loop thread and suspends the calling
// coroutine until the reply (or an error) arrives; it resumes on its own
// executor.
//
//   auto loop = DbusLoop::start("unix:path=/tmp/bus");   // "" : the system bus
//   auto call = loop->call<std::vector<std::string>>(
//       {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"},
//       [](sdbus::MethodCall&) {},
//       [](sdbus::MethodReply& r) { std::vector<std::string> v; r >> v; return v; },
//       std::chrono::seconds(25));
//   auto names = co_await std::move(call);
//
// Make the call first and await it in a second statement (as above): GCC 12
// destroys the temporaries of a co_await full-expression (the Target, the
// lambdas turned std::function) twice.
//
// Cancelling the awaiting coroutine (a time-out, an abort) stops waiting at
// once and withdraws the reply handler; the optional `late` handler then sees
// the reply when it comes, so a caller can undo what the abandoned call did
// (a connection nobody holds); so does a reply that came while its waiter
// was being cancelled. When the loop stops, every call still waiting, and
// every call made after, fails with "org.freedesktop.DBus.Error.Disconnected".

#include <asio/awaitable.hpp>

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/waker.hpp"

namespace quillmost::platform::ble::dbus {

// A D-Bus error reply, or a failure to send or to read the reply.
struct CallError {
  std::string name;     // e.g. "org.bluez.Error.NotPermitted"
  std::string message;  // the peer's text

  friend bool operator==(const CallError&, const CallError&) = default;
};

// Where a method call goes.
struct Target {
  std::string destination;
  std::string path;
  std::string interface;
  std::string method;
};

// The D-Bus error names a call answers when the bus went, when no reply came
// in time, and when the reply did not read as the call expects.
inline constexpr const char* disconnected_error = "org.freedesktop.DBus.Error.Disconnected";
inline constexpr const char* no_reply_error = "org.freedesktop.DBus.Error.NoReply";
inline constexpr const char* invalid_reply_error = "org.freedesktop.DBus.Error.InvalidSignature";

namespace detail {
struct PendingBase {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  std::shared_ptr<async::Waker> waker;
  sdbus::PendingAsyncCall call;
  virtual ~PendingBase() = default;
  // Completes with an error unless done (any thread). Answers whether it did.
  virtual bool fail(CallError error) = 0;
};

template <class T>
struct Pending : PendingBase {
  std::optional<std::expected<T, CallError>> result;
  std::function<void(const std::expected<T, CallError>&)> late;

  // Stores the result and wakes the waiter; when the waiter has gone, hands
  // it to `late` instead.
  void complete(std::expected<T, CallError> value) {
    std::shared_ptr<async::Waker> w;
    std::function<void(const std::expected<T, CallError>&)> late_handler;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      if (abandoned) {
        late_handler = std::move(late);
      } else {
        result = std::move(value);
        w = std::move(waker);
      }
    }
    if (late_handler) late_handler(value);
    if (w) w->wake();
  }
  bool fail(CallError error) override {
    {
      std::lock_guard lock(mutex);
      if (done) return false;
    }
    complete(std::unexpected(std::move(error)));
    return true;
  }
  // The answer, taken (nothing is left for the late handler), or nothing
  // while the call waits.
  std::optional<std::expected<T, CallError>> take() {
    std::lock_guard lock(mutex);
    if (!done || !result) return std::nullopt;
    auto out = std::move(result);
    result.reset();
    return out;
  }
  // Wakes `w` when the call is answered (at once when it already is).
  void wake_when_done(const std::shared_ptr<async::Waker>& w) {
    std::unique_lock lock(mutex);
    if (done) {
      lock.unlock();
      w->wake();
      return;
    }
    waker = w;
  }
  // The waiter stops waiting. An answer that came while it was being
  // cancelled goes to the late handler, like any reply after its waiter gave
  // up. Answers whether the reply still to come is of no use (there is no
  // late handler), so that its delivery can be stopped.
  bool abandon() {
    std::unique_lock lock(mutex);
    if (done) {
      if (!result || !late) return false;
      auto answer = std::move(*result);
      result.reset();
      auto late_handler = std::move(late);
      lock.unlock();
      late_handler(answer);
      return false;
    }
    abandoned = true;
    waker.reset();
    return !late;
  }
  // Completes from a method reply: the error, or what `parse` reads (an
  // sdbus::Error it throws is an unreadable reply). sd-bus answers the calls
  // of a connection that dropped with NoReply too: before the limit it is the
  // bus that went.
  void complete_from_reply(sdbus::MethodReply& reply, const sdbus::Error* error,
                           const std::function<T(sdbus::MethodReply&)>& parse,
                           std::chrono::steady_clock::time_point sent, std::chrono::microseconds timeout) {
    if (error != nullptr) {
      CallError e{error->getName(), error->getMessage()};
      if (e.name == no_reply_error && std::chrono::steady_clock::now() - sent < timeout) e.name = disconnected_error;
      complete(std::unexpected(std::move(e)));
      return;
    }
    try {
      complete(parse(reply));
    } catch (const sdbus::Error& e) {
      complete(std::unexpected(CallError{invalid_reply_error, e.getMessage()}));
    }
  }
};
}  // namespace detail

class DbusLoop : public std::enable_shared_from_this<DbusLoop> {
 public:
  using Job = std::function<void(sdbus::IConnection* connection)>;

  // Starts the loop thread, which opens a connection to `address` (a D-Bus
  // address; empty: the system bus). Never blocks on the bus.
  static std::shared_ptr<DbusLoop> start(std::string address);

  ~DbusLoop();
  DbusLoop(const DbusLoop&) = delete;
  DbusLoop& operator=(const DbusLoop&) = delete;

  // Runs `job` on the loop thread, in posting order. The connection is null
  // when it could not be opened (open_error() says why). Jobs posted once the
  // loop is stopping are dropped: answers false.
  bool post(Job job);

  // Runs every posted job, closes the connection and joins the thread. Safe
  // to call more than once, from several threads (each returns once the
  // thread has ended, also when the loop had already been asked to end or
  // ended on its own) and from the loop thread itself (it then only asks the
  // loop to end). The loop lives until stop(): its owner must call it from
  // another thread, so that the thread is joined rather than left to end on
  // its own, unordered with what the owner's thread frees afterwards.
  void stop();

  bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

  // Why the connection could not be opened (empty while opening or when it
  // is open). Loop thread only, or after a job has run.
  std::string open_error() const;

  // A proxy for calls to `destination` at `path`, kept until the loop stops
  // (a proxy's pending replies die with it). Loop thread only.
  sdbus::IProxy& proxy(sdbus::IConnection& connection, const std::string& destination, const std::string& path);
  // Keeps a match's slot until the loop stops. Loop thread only.
  void keep(sdbus::Slot slot);
  // Runs `hook` on the loop thread when it stops, before the connection
  // closes (to release objects that refer to it). Loop thread only.
  void on_stop(std::function<void()> hook);

  // Calls a method: `args` writes the arguments, `parse` reads the reply
  // (both on the loop thread; an sdbus::Error that `parse` throws becomes an
  // InvalidSignature error). `timeout` bounds the call on the bus.
  template <class T>
  asio::awaitable<std::expected<T, CallError>> call(
      Target target, std::function<void(sdbus::MethodCall&)> args, std::function<T(sdbus::MethodReply&)> parse,
      std::chrono::microseconds timeout, std::function<void(const std::expected<T, CallError>&)> late = {});

 private:
  explicit DbusLoop(std::string address);
  void run();
  void wake();
  void track(const std::shared_ptr<detail::PendingBase>& pending);
  void untrack(const detail::PendingBase* pending);
  void fail_waiting(const std::string& reason);
  // Sends a call from the loop thread; its reply completes `pending`.
  template <class T>
  void send_call(sdbus::IConnection& connection, const std::shared_ptr<detail::Pending<T>>& pending,
                 const Target& target, const std::function<void(sdbus::MethodCall&)>& args,
                 std::function<T(sdbus::MethodReply&)> parse, std::chrono::microseconds timeout);
  // Stops the delivery of a reply nobody waits for (posted to the loop).
  void cancel_reply(const std::shared_ptr<detail::PendingBase>& pending);

  // Withdraws the reply handler when the coroutine of a call stops waiting
  // early.
  template <class T>
  struct Abandon {
    std::shared_ptr<detail::Pending<T>> pending;
    std::weak_ptr<DbusLoop> loop;
    ~Abandon() {
      if (!pending->abandon()) return;
      if (auto l = loop.lock()) l->cancel_reply(pending);
    }
  };

  const std::string address_;
  int event_fd_ = -1;
  std::thread thread_;
  std::thread::id thread_id_;
  std::mutex join_mutex_;  // one joiner at a time

  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::string open_error_;
  std::map<const detail::PendingBase*, std::weak_ptr<detail::PendingBase>> pending_;

  // Loop thread only.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::vector<sdbus::Slot> slots_;
  std::vector<std::function<void()>> stop_hooks_;
};

template <class T>
void DbusLoop::send_call(sdbus::IConnection& connection, const std::shared_ptr<detail::Pending<T>>& pending,
                         const Target& target, const std::function<void(sdbus::MethodCall&)>& args,
                         std::function<T(sdbus::MethodReply&)> parse, std::chrono::microseconds timeout) {
  {
    std::lock_guard lock(pending->mutex);
    if (pending->abandoned) {
      pending->done = true;
      untrack(pending.get());
      return;  // given up before it was sent: send nothing
    }
  }
  try {
    auto& target_proxy = proxy(connection, target.destination, target.path);
    auto message = target_proxy.createMethodCall(target.interface, target.method);
    args(message);
    const auto sent = std::chrono::steady_clock::now();
    auto call = target_proxy.callMethod(
        message,
        [weak_self = weak_from_this(), pending, parse = std::move(parse), sent, timeout](
            sdbus::MethodReply& reply, const sdbus::Error* error) {
          if (auto s = weak_self.lock()) s->untrack(pending.get());
          pending->complete_from_reply(reply, error, parse, sent, timeout);
        },
        static_cast<std::uint64_t>(timeout.count()));
    std::lock_guard lock(pending->mutex);
    pending->call = call;
  } catch (const sdbus::Error& e) {
    untrack(pending.get());
    pending->fail(CallError{e.getName(), e.getMessage()});
  }
}

template <class T>
asio::awaitable<std::expected<T, CallError>> DbusLoop::call(
    Target target, std::function<void(sdbus::MethodCall&)> args, std::function<T(sdbus::MethodReply&)> parse,
    std::chrono::microseconds timeout, std::function<void(const std::expected<T, CallError>&)> late) {
  auto pending = std::make_shared<detail::Pending<T>>();
  pending->late = std::move(late);
  track(pending);
  std::weak_ptr<DbusLoop> weak_self = weak_from_this();
  const bool posted = post([weak_self, pending, target = std::move(target), args = std::move(args),
                            parse = std::move(parse), timeout](sdbus::IConnection* connection) {
    auto self = weak_self.lock();
    if (!self || connection == nullptr) {
      pending->fail(CallError{disconnected_error, self ? self->open_error() : "the bus connection has closed"});
      return;
    }
    self->send_call(*connection, pending, target, args, parse, timeout);
  });
  // A loop that has stopped (or is stopping) will never send it.
  if (!posted) {
    untrack(pending.get());
    pending->fail(CallError{disconnected_error, "the bus connection has closed"});
  }

  const Abandon<T> abandon{pending, weak_self};
  for (;;) {
    if (auto answer = pending->take()) co_return std::move(*answer);
    co_await async::wait_woken(
        [&pending](const std::shared_ptr<async::Waker>& waker) { pending->wake_when_done(waker); });
  }
}

}  // namespace quillmost::platform::ble::dbus
