#pragma once
// The loopback redirect listener of a browser sign-in: a one-shot HTTP/1.1
// server on 127.0.0.1 that catches the issuer's redirect, answers the browser
// with a small page and hands back the authorization code.
//
// It polls for connections rather than blocking, so that a cancel request is
// seen within one poll interval; stray requests (the browser's icon request,
// another tab, a stale redirect) get the failure page and the wait goes on.

#include "common/errors.hpp"
#include "common/kind_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::identity {

struct CallbackKinds {
  struct NoState {};
  struct StateMismatch {};
  struct Neither {};
  struct Refused {
    std::string error;
    std::optional<std::string> error_description;  // carried, never shown
  };
  using Kind = std::variant<NoState, StateMismatch, Neither, Refused>;

  static std::string sentence(const NoState&);
  static std::string sentence(const StateMismatch&);
  static std::string sentence(const Neither&);
  static std::string sentence(const Refused& e);
};
using CallbackError = KindError<CallbackKinds>;
static_assert(RiderFacingError<CallbackError>);

struct LoopbackKinds {
  struct PortsInUse {
    std::vector<std::uint16_t> ports;
  };
  struct TimedOut {};
  struct Cancelled {};
  struct Callback {
    CallbackError error;
  };
  struct Io {
    std::string text;  // the system's error text
  };
  using Kind = std::variant<PortsInUse, TimedOut, Cancelled, Callback, Io>;

  static std::string sentence(const PortsInUse& e);
  static std::string sentence(const TimedOut&);
  static std::string sentence(const Cancelled&);
  static std::string sentence(const Callback& e);
  static std::string sentence(const Io& e);
};
using LoopbackError = KindError<LoopbackKinds>;
static_assert(RiderFacingError<LoopbackError>);

// A listening socket on 127.0.0.1 and the port it holds. Closed when dropped.
class LoopbackListener {
 public:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Binds the first port of the list that can be bound (0 lets the system
// choose, for tests); PortsInUse with the whole list when none can.
std::expected<LoopbackListener, LoopbackError> bind_loopback(std::span<const std::uint16_t> ports);

// How often the wait looks at the cancel flag and the deadline, and how long
// one connection may take to send its request line.
struct ListenerTimings {
  std::chrono::milliseconds poll_interval{50};
  std::chrono::milliseconds read_timeout{10'000};
};

// Called once when the wait has gone on `after` with no usable callback.
struct QuietHelp {
  std::chrono::milliseconds after{0};
  std::function<void()> call;
};

// Waits for the browser's redirect carrying `expected_state`. The listener is
// taken over and closed on every path.
std::expected<std::string, LoopbackError> await_callback(LoopbackListener listener, std::string_view expected_state,
                                                         std::chrono::milliseconds wait,
                                                         const std::atomic<bool>& cancel, ListenerTimings timings = {},
                                                         const QuietHelp& quiet = {});

// The code of a callback query, or why it is not usable. Nothing is believed
// before the state matches; an error wins over a code.
std::expected<std::string, CallbackError> parse_callback(std::string_view query, std::string_view expected_state);

// The two pages, whole answers included (status line, headers, body).
std::string_view success_page();
std::string_view failure_page();
std::string http_answer(bool success);

}  // namespace quillmost::identity
