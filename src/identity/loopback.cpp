/*
 * Catches the redirect that ends a browser sign-in. bind_loopback opens the listening socket
 * first, so its port can go into the redirect address, and await_callback then takes the socket
 * over and accepts one connection at a time. Each request line passes through read_request_line,
 * query_of and parse_callback, and the browser gets its page before the outcome is acted on. A
 * request that is unreadable or lacks the expected state sends the loop back to waiting; a code,
 * or an error under the right state, ends it.
 */
#include "identity/loopback.hpp"

#include "common/bytes.hpp"
#include "common/form_url.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillmost::identity {

namespace {

// Takes the code as an argument, so a caller can save errno before another call overwrites it.
std::string os_error(int code) { return std::system_category().message(code); }

LoopbackError io_error(int code) { return LoopbackError(LoopbackError::Io{os_error(code)}); }

// Closes a descriptor when the scope ends.
class Fd {
 public:
  // Takes ownership of the descriptor. Copying is deleted because two owners would close the same
  // number twice, possibly after the system had given it to another file.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Changes only the O_NONBLOCK bit and keeps the other status flags. On false, errno still holds
// the reason, which await_callback reports.
bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// The pieces are joined as adjacent string literals at compile time, so the arguments must be
// literals themselves.
#define QUILLMOST_LOOPBACK_PAGE(title, heading, paragraph)                                                    \
  "<!doctype html><meta charset=utf-8><title>" title                                                          \
  "</title><body style=\"font:16px system-ui;text-align:center;padding:4rem\"><h1>" heading "</h1><p>" paragraph \
  "</p>"

constexpr std::string_view success_page_text =
    QUILLMOST_LOOPBACK_PAGE("Signed in", "You're signed in", "You can close this tab and go back to Zembrane.");
constexpr std::string_view failure_page_text =
    QUILLMOST_LOOPBACK_PAGE("Sign-in failed", "That didn't work",
                            "Close this tab and try signing in again from Zembrane.");
#undef QUILLMOST_LOOPBACK_PAGE

constexpr std::size_t max_request_line = 8192;

// The request line up to and including its line feed, or nothing when the
// request is unusable: a read error or time-out, nothing read, no line feed
// within the first 8192 bytes, or bytes that are not UTF-8.
std::optional<std::string> read_request_line(int fd) {
  std::string line;
  char buffer[max_request_line];
  while (line.size() < max_request_line) {
    // Asks only for the room that is left, so the line cannot grow past the limit: after 8000
    // bytes, at most 192 more are read.
    const ssize_t n = ::recv(fd, buffer, max_request_line - line.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The browser closed its side before sending a line feed, so the line is incomplete and is
    // given up below.
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t lf = line.find('\n'); lf != std::string::npos) {
      // Header bytes that came in the same read are cut off; only the request line is used.
      line.resize(lf + 1);
      if (!bytes::validate_utf8(line)) return std::nullopt;
      return line;
    }
  }
  return std::nullopt;
}

// The query of the request line's target (its second run of non-white-space
// characters), after the first "?".
std::string_view query_of(std::string_view line) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  std::string_view runs[2];
  // For "GET /cb?code=a&state=b HTTP/1.1" the runs are "GET" and "/cb?code=a&state=b", which gives
  // "code=a&state=b". A line with fewer than two runs gives an empty query.
  for (int k = 0; k < 2; ++k) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (start == i) return {};
    runs[k] = line.substr(start, i - start);
  }
  const std::size_t q = runs[1].find('?');
  return q == std::string_view::npos ? std::string_view{} : runs[1].substr(q + 1);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a closed connection into an error return instead of a SIGPIPE, which would end the process
    // by default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a browser that went away: nothing to do
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers and lets the browser read the answer: closing a socket with
// unread request bytes in it would reset the connection under the page.
void answer(int fd, bool success) {
  write_all(fd, http_answer(success));
  ::shutdown(fd, SHUT_WR);
  // Sending is already shut down, so the browser sees the end of the page. The reads take only
  // what has arrived and do not wait for more, so a browser that stays connected cannot hold up
  // the listener.
  char sink[1024];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

std::string CallbackKinds::sentence(const NoState&) { return "the callback carried no state"; }
std::string CallbackKinds::sentence(const StateMismatch&) { return "the callback's state did not match the one sent"; }
std::string CallbackKinds::sentence(const Neither&) { return "the callback carried neither a code nor an error"; }
std::string CallbackKinds::sentence(const Refused& e) { return "the issuer refused the sign-in: " + e.error; }

std::string LoopbackKinds::sentence(const PortsInUse& e) {
  return fmt::format("every registered port is in use: [{}]", fmt::join(e.ports, ", "));
}
std::string LoopbackKinds::sentence(const TimedOut&) { return "the browser never came back within 300s"; }
std::string LoopbackKinds::sentence(const Cancelled&) { return "the sign-in was cancelled"; }
std::string LoopbackKinds::sentence(const Callback& e) { return "the callback was not usable: " + e.error.message(); }
std::string LoopbackKinds::sentence(const Io& e) { return "I/O error while waiting for the browser: " + e.text; }

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  // The moved-from listener must give up the descriptor, or its destructor would close the socket
  // that the new owner is using.
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a later close, or the destructor after it, do nothing.
  fd_ = -1;
}

std::expected<LoopbackListener, LoopbackError> bind_loopback(std::span<const std::uint16_t> ports) {
  for (const std::uint16_t port : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // From listen on, the system queues incoming connections, so a browser that returns before
    // await_callback starts accepting is not turned away.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      continue;
    }
    // Asks the system for the port, since for a requested port 0 the real number is known only
    // after bind.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(io_error(e));
    }
    return LoopbackListener(fd, ntohs(bound.sin_port));
  }
  return std::unexpected(LoopbackError(LoopbackError::PortsInUse{std::vector<std::uint16_t>(ports.begin(), ports.end())}));
}

std::expected<std::string, CallbackError> parse_callback(std::string_view query, std::string_view expected_state) {
  std::optional<std::string> code, state, error, description;
  // Unknown keys are ignored, and when a key is repeated its last value counts.
  for (auto& [key, value] : form::decode(query)) {
    if (key == "code") code = std::move(value);
    else if (key == "state") state = std::move(value);
    else if (key == "error") error = std::move(value);
    else if (key == "error_description") description = std::move(value);
  }
  // The order of these checks is the rule: with "error=denied&code=x" and no state the result is
  // NoState, with the right state added it is Refused, and the code is returned only when no error
  // came with it.
  if (!state) return std::unexpected(CallbackError(CallbackError::NoState{}));
  if (*state != expected_state) return std::unexpected(CallbackError(CallbackError::StateMismatch{}));
  if (error) return std::unexpected(CallbackError(CallbackError::Refused{std::move(*error), std::move(description)}));
  if (code) return std::move(*code);
  return std::unexpected(CallbackError(CallbackError::Neither{}));
}

std::string_view success_page() { return success_page_text; }
std::string_view failure_page() { return failure_page_text; }

std::string http_answer(bool success) {
  const std::string_view page = success ? success_page_text : failure_page_text;
  // Content-Length counts the bytes of the page, which is what HTTP requires, and the closed
  // connection marks the end of the exchange.
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     success ? "200 OK" : "400 Bad Request", page.size(), page);
}

std::expected<std::string, LoopbackError> await_callback(LoopbackListener listener, std::string_view expected_state,
                                                         std::chrono::milliseconds wait,
                                                         const std::atomic<bool>& cancel, ListenerTimings timings,
                                                         const QuietHelp& quiet) {
  // The steady clock keeps the wait's length right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto quiet_at = std::chrono::steady_clock::now() + quiet.after;
  // With no function to call, the help counts as already given, so the empty std::function is
  // never invoked.
  bool quiet_told = !quiet.call;
  while (true) {
    if (!set_blocking(listener.fd(), false)) return std::unexpected(io_error(errno));
    int accepted = -1;
    while (true) {
      accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) break;
      // An interrupted call, or a browser that left before it was accepted, is no reason to end
      // the sign-in.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io_error(errno));
      // Reached only when no connection is waiting, so a callback already queued is handled before
      // a cancel or the deadline. If both hold, Cancelled is reported.
      if (cancel.load()) return std::unexpected(LoopbackError(LoopbackError::Cancelled{}));
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::unexpected(LoopbackError(LoopbackError::TimedOut{}));
      if (!quiet_told && now >= quiet_at) {
        quiet_told = true;
        quiet.call();
      }
      std::this_thread::sleep_for(timings.poll_interval);
    }
    // Closes the connection at the end of every round, including those left by continue or return.
    const Fd connection(accepted);
    // The receive time-out set next works only on a blocking socket; a non-blocking one would fail
    // at once if the request had not arrived yet.
    if (!set_blocking(connection.get(), true)) return std::unexpected(io_error(errno));
    timeval timeout{};
    // The milliseconds are split into seconds and microseconds: 1500 becomes 1 and 500000.
    timeout.tv_sec = static_cast<time_t>(timings.read_timeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(timings.read_timeout.count() % 1000 * 1000);
    if (::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
      return std::unexpected(io_error(errno));
    }

    const std::optional<std::string> line = read_request_line(connection.get());
    if (!line) {
      answer(connection.get(), false);
      continue;
    }
    auto outcome = parse_callback(query_of(*line), expected_state);
    // The success page goes out only for a usable code; a refusal by the issuer gets the failure
    // page too.
    answer(connection.get(), outcome.has_value());
    if (outcome) return std::move(*outcome);
    // Without the matching state the request does not belong to this sign-in and must not end it.
    // Refused and Neither come only after the state matched, so they are final.
    if (outcome.error().is<CallbackError::NoState>() || outcome.error().is<CallbackError::StateMismatch>()) continue;
    return std::unexpected(LoopbackError(LoopbackError::Callback{std::move(outcome.error())}));
  }
}

}  // namespace quillmost::identity
