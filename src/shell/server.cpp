#include "shell/server.hpp"

#include "common/json.hpp"
#include "shell/logging.hpp"
#include "common/bytes.hpp"
#include "common/random.hpp"
#include "shell/host_script.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

namespace quillmost::shell {

namespace {

using Clock = std::chrono::steady_clock;

// 256 bits from the system's generator, as hex: the launch token and the
// session cookie.
std::string new_secret() {
  std::array<std::uint8_t, 32> bytes{};
  random::fill(bytes);
  return bytes::to_hex(bytes);
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view part = header.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

// A local process may send refused requests as fast as it likes: one line
// each up to a count per interval, then one line with the number left out.
class RefusalLog {
 public:
  RefusalLog(std::size_t per_interval, std::chrono::milliseconds interval)
      : per_interval_(per_interval), interval_(interval) {}

  void refused(std::string_view why) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (now - window_start_ >= interval_) {
      if (unlogged_ > 0) {
        logger(LogTarget::Bridge).warn("refused more requests without a line each", {{"count", unlogged_}});
      }
      window_start_ = now;
      logged_ = 0;
      unlogged_ = 0;
    }
    if (logged_ < per_interval_) {
      ++logged_;
      logger(LogTarget::Bridge).warn("refused a request", {{"reason", why}});
    } else {
      ++unlogged_;
    }
  }

 private:
  std::mutex mutex_;
  std::size_t per_interval_;
  std::chrono::milliseconds interval_;
  Clock::time_point window_start_{};
  std::size_t logged_ = 0;
  std::size_t unlogged_ = 0;
};

// One client connection, read and written with deadlines: the library's own
// socket stream bounds each read, never a whole request, so a peer sending a
// byte now and then would hold its thread for good.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, std::string peer, int peer_port, const std::atomic<bool>& stopping)
      : fd_(fd), peer_(std::move(peer)), peer_port_(peer_port), stopping_(stopping) {}

  // Reads past this instant fail (none: only the write timeout applies).
  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // The connection ends after the current request (a refused one whose body
  // was never read).
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }

  // Waits up to `idle` for the next request's first byte.
  bool wait_for_request(std::chrono::milliseconds idle) {
    if (buffered_ > taken_) return true;
    return wait(POLLIN, Clock::now() + idle);
  }

  bool is_readable() const override { return buffered_ > taken_ || wait(POLLIN, read_limit()); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + write_timeout); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (taken_ == buffered_) {
      if (!wait(POLLIN, read_limit())) return -1;
      ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return got;
      buffered_ = static_cast<std::size_t>(got);
      taken_ = 0;
    }
    std::size_t n = std::min(size, buffered_ - taken_);
    std::copy_n(buffer_.data() + taken_, n, ptr);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_;
    port = peer_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr std::chrono::seconds write_timeout{5};

  Clock::time_point read_limit() const { return deadline_.value_or(Clock::now() + write_timeout); }

  // Polls in short steps so that a stopping server is not held up.
  bool wait(short events, Clock::time_point until) const {
    while (!stopping_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{.fd = fd_, .events = events, .revents = 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  int fd_;
  std::string peer_;
  int peer_port_;
  const std::atomic<bool>& stopping_;
  std::optional<Clock::time_point> deadline_;
  bool close_after_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t taken_ = 0;
};

// The connection a serving thread is on: handlers run on it, and the checks
// before routing move its deadline or end it after the answer.
thread_local Connection* current_connection = nullptr;

// The library's handling of one request on a stream: reading its head,
// routing it, writing the answer. It is private; the connection loop that
// calls it (deadlines, limits per peer) is ours. An explicit instantiation may
// name a private member, which hands the pointer out.
using ProcessRequest = bool (httplib::Server::*)(httplib::Stream&, bool, bool&,
                                                 const std::function<void(httplib::Request&)>&);
ProcessRequest library_process_request();
template <ProcessRequest member>
struct ProcessRequestAccess {
  friend ProcessRequest library_process_request() { return member; }
};
template struct ProcessRequestAccess<&httplib::Server::process_request>;

// Each connection on a thread of its own (a fixed pool would let a few idle
// connections freeze every other); shutdown waits for all of them.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      --running_;
      ended_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

struct ConnectionLimits {
  std::size_t per_peer;
  std::size_t total;
  std::chrono::milliseconds request_timeout;
  std::chrono::milliseconds idle_timeout;
};

class GuardedServer final : public httplib::Server {
 public:
  GuardedServer(ConnectionLimits limits, const std::atomic<bool>& stopping) : limits_(limits), stopping_(stopping) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    std::string peer = "unknown";
    int peer_port = 0;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(address);
      std::array<char, INET_ADDRSTRLEN> text{};
      ::inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
      peer = text.data();
      peer_port = ntohs(in.sin_port);
    }
    bool served = false;
    if (admit(peer)) {
      served = serve(sock, peer, peer_port);
      release(peer);
    } else {
      logger(LogTarget::Bridge).debug("closed a connection past the limit", {{"peer", peer}});
    }
    close_gently(sock);
    return served;
  }

  // Closing a socket with unread bytes (the body of a refused request) sends
  // a reset, which may reach the peer before it has read our answer. Our side
  // is shut first, and what the peer still sends is read and dropped for a
  // short, bounded while.
  void close_gently(socket_t sock) {
    ::shutdown(sock, SHUT_WR);
    constexpr std::size_t drain_limit = 1024 * 1024;
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    std::array<char, 16384> sink{};
    std::size_t drained = 0;
    while (!stopping_ && drained < drain_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{.fd = sock, .events = POLLIN, .revents = 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) < 0) break;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(sock, sink.data(), sink.size(), 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    ::close(sock);
  }

  bool serve(socket_t sock, const std::string& peer, int peer_port) {
    constexpr std::size_t requests_per_connection = 1000;
    Connection connection(sock, peer, peer_port, stopping_);
    current_connection = &connection;
    bool ok = false;
    for (std::size_t n = 1; n <= requests_per_connection && !stopping_; ++n) {
      connection.set_deadline(std::nullopt);
      if (!connection.wait_for_request(limits_.idle_timeout)) break;
      connection.set_deadline(Clock::now() + limits_.request_timeout);
      bool closed = false;
      ok = (this->*library_process_request())(connection, n == requests_per_connection, closed, {});
      if (!ok || closed || connection.closing()) break;
    }
    current_connection = nullptr;
    return ok;
  }

  bool admit(const std::string& peer) {
    std::lock_guard lock(mutex_);
    if (total_ >= limits_.total) return false;
    auto& count = per_peer_[peer];
    if (count >= limits_.per_peer) return false;
    ++count;
    ++total_;
    return true;
  }

  void release(const std::string& peer) {
    std::lock_guard lock(mutex_);
    --total_;
    if (--per_peer_[peer] == 0) per_peer_.erase(peer);
  }

  ConnectionLimits limits_;
  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  std::size_t total_ = 0;
};

// The announced body length; none when absent, and the largest value when
// it is not a number (the library refuses such a request itself).
std::optional<std::size_t> announced_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  std::string text = req.get_header_value("Content-Length");
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::numeric_limits<std::size_t>::max();
  return value;
}

// A navigation of the window's top-level page, as the browser says it is
// (its fetch metadata); a picture, a script or a frame is not one.
bool top_level_navigation(const httplib::Request& req) {
  return req.get_header_value("Sec-Fetch-Mode") == "navigate" && req.get_header_value("Sec-Fetch-Dest") == "document";
}

// Makes each byte range of a request exact for a file of `size` bytes (the
// last byte named, a suffix turned into its first and last byte) and drops
// those that name no byte of it; false when none is left.
bool satisfiable(httplib::Ranges& ranges, std::size_t size) {
  httplib::Ranges exact;
  const auto total = static_cast<ssize_t>(size);
  for (auto [first, last] : ranges) {
    if (first < 0) {
      if (last <= 0) continue;
      first = std::max<ssize_t>(0, total - last);
      last = total - 1;
    } else {
      if (first >= total) continue;
      if (last < 0 || last >= total) last = total - 1;
      if (last < first) continue;
    }
    if (total == 0) continue;
    exact.emplace_back(first, last);
  }
  ranges = std::move(exact);
  return !ranges.empty();
}

void answer(httplib::Response& res, Outcome outcome) {
  if (outcome) {
    res.status = 200;
    if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
      res.set_content(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
    } else {
      res.set_content(json_text(*outcome), "application/json");
    }
  } else {
    // 422: the call reached its command and failed; the body is the error value.
    res.status = 422;
    res.set_content(outcome.error().value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  }
}

}  // namespace

struct BridgeServer::Impl {
  const AppConfig& config;
  Dispatcher& dispatcher;
  EventHub& events;
  ShellOperations operations;
  ServerOptions options;
  std::atomic<bool> stopping{false};
  GuardedServer http{ConnectionLimits{.per_peer = options.connections_per_peer,
                                      .total = options.max_connections,
                                      .request_timeout = options.request_timeout,
                                      .idle_timeout = options.idle_timeout},
                     stopping};
  RefusalLog refusals{options.refusals_logged, options.refusal_interval};
  std::thread thread;
  int port = 0;
  std::string host_header;
  std::string origin;
  std::string launch_token = new_secret();
  std::string session = new_secret();
  // Cookies are kept per host, not per port: a name of this instance's own,
  // so that neither another start of the program nor another local page can
  // replace ours.
  std::string cookie_name = "zembrane_session_" + new_secret().substr(0, 16);
  std::atomic<bool> launch_used{false};
  std::string policy;

  Impl(const AppConfig& c, Dispatcher& d, EventHub& e, ShellOperations ops, ServerOptions o)
      : config(c), dispatcher(d), events(e), operations(std::move(ops)), options(o) {}

  // The connection ends with this answer, and says so: a client that kept it
  // for its next request would find it closed.
  static void end_connection_after(httplib::Response& res) {
    res.set_header("Connection", "close");
    if (current_connection != nullptr) current_connection->close_after();
  }

  // Answers 403; a body the request announced is never read, so the
  // connection ends with the answer.
  void refuse(httplib::Response& res, std::string_view why) {
    res.status = 403;
    res.set_content("refused", "text/plain; charset=utf-8");
    end_connection_after(res);
    refusals.refused(why);
  }

  // A body past the limit is refused before it is read; one within it gets
  // the time a whole request has.
  bool body_admitted(const httplib::Request& req, httplib::Response& res) {
    auto length = announced_length(req);
    if (length && *length > options.max_body) {
      res.status = 413;
      res.set_content(fmt::format("A call's body may hold at most {} bytes.", options.max_body),
                      "text/plain; charset=utf-8");
      end_connection_after(res);
      return false;
    }
    if (current_connection != nullptr) current_connection->set_deadline(Clock::now() + options.request_timeout);
    return true;
  }

  // Host must name us; Origin, when given, must be us; and past the launch
  // every request carries the session cookie.
  bool admitted(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != host_header) {
      refuse(res, "wrong Host");
      return false;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) {
      refuse(res, "wrong Origin");
      return false;
    }
    if (req.method != "GET" && req.method != "HEAD" && !req.has_header("Origin")) {
      refuse(res, "no Origin");
      return false;
    }
    if (req.path == "/launch") return true;
    if (!same_secret(cookie_value(req.get_header_value("Cookie"), cookie_name), session)) {
      refuse(res, "no session cookie");
      return false;
    }
    return true;
  }

  void common_headers(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  }

  void launch(const httplib::Request& req, httplib::Response& res) {
    bool fresh = !launch_used.exchange(true);
    if (!fresh || !same_secret(req.get_param_value("token"), launch_token)) {
      if (fresh) launch_used = false;  // a wrong token does not spend the right one
      refuse(res, fresh ? "wrong launch token" : "launch token already used");
      return;
    }
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name, session));
    // The start page is reached by a navigation of this page, not by a
    // redirect: the launch address may be opened from a page of another
    // origin (the window's private launch file), and a strict cookie is not
    // sent along a redirect that such a page started.
    res.set_header("Content-Security-Policy", policy);
    res.set_content(fmt::format("<!doctype html><html style=\"background:{}\"><meta name=\"color-scheme\" "
                                "content=\"dark\"><meta http-equiv=\"refresh\" content=\"0;url=/{}\"></html>",
                                config.window.background.hex(), config.window.url),
                    "text/html; charset=utf-8");
    logger(LogTarget::Bridge).debug("the window has its session");
  }

  // A page of the development server, passed on as it answered. The page
  // keeps our origin, so the bridge and its checks are the same as in a
  // release build; only the development server's reload socket is added to
  // the policy.
  void relay_development(const httplib::Request& req, httplib::Response& res) {
    std::string base = config.dev_url;
    if (base.ends_with('/')) base.pop_back();
    httplib::Client dev(base);
    dev.set_connection_timeout(std::chrono::seconds(2));
    httplib::Headers headers;
    if (req.has_header("Accept")) headers.emplace("Accept", req.get_header_value("Accept"));
    auto got = dev.Get(req.target, headers);
    if (!got) {
      res.status = 502;
      res.set_content(fmt::format("The interface's development server at {} does not answer (npm run dev in ui/).",
                                  config.dev_url),
                      "text/plain; charset=utf-8");
      return;
    }
    std::string type = got->get_header_value("Content-Type");
    res.status = got->status;
    if (type.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", policy);
      if (options.on_page_load && top_level_navigation(req)) options.on_page_load();
    }
    res.set_content(std::move(got->body), type.empty() ? std::string("application/octet-stream") : type);
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    if (req.path == host_script_path) {
      res.set_content(std::string(host_script()), "text/javascript; charset=utf-8");
      return;
    }
    if (options.development) {
      relay_development(req, res);
      return;
    }
    if (config.assets == nullptr) {
      res.status = 404;
      return;
    }
    auto found = config.assets->resolve(req.path);
    if (found.asset == nullptr) {
      res.status = 404;
      return;
    }
    if (found.fallback) {
      logger(LogTarget::Bridge)
          .debug("served a fallback page", {{"path", req.path}, {"served", found.asset->path}});
    }
    // The stored brotli stream goes out as it is to a browser that takes
    // brotli: unpacking it and letting the server pack it again costs the
    // first screen most of its start.
    const bool brotli = accepts_brotli(req.get_header_value("Accept-Encoding"));
    std::optional<std::string> plain;
    if (!brotli) {
      auto bytes = decompress(*found.asset);
      if (!bytes) {
        logger(LogTarget::Bridge).error("an interface file could not be read", {{"error", bytes.error().message()}});
        res.status = 500;
        return;
      }
      plain = std::move(*bytes);
    }
    std::string type(content_type(found.asset->path));
    if (type.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", policy);
      if (options.on_page_load && top_level_navigation(req)) options.on_page_load();
    }
    res.set_header("Vary", "Accept-Encoding");
    // Both go out through a provider of known length, which the server writes
    // as it is: a body set whole would be compressed again by the server, even
    // for a browser that refuses brotli with a zero weight.
    if (plain) {
      auto body = std::make_shared<const std::string>(std::move(*plain));
      res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
      return;
    }
    res.set_header("Content-Encoding", "br");
    std::span<const std::uint8_t> stored = found.asset->brotli;
    res.set_content_provider(stored.size(), type, [stored](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      return sink.write(reinterpret_cast<const char*>(stored.data() + offset), length);
    });
  }

  // A local file of the asset scope. Ranges are the library's: it answers 206
  // with the part a provider of known length gives.
  void asset_file(const httplib::Request& req, httplib::Response& res) {
    auto path = asset_path_of(req.target);
    if (!path) {
      res.status = 400;
      res.set_content("not an asset address", "text/plain; charset=utf-8");
      return;
    }
    if (options.assets == nullptr) {
      refuse(res, "no asset scope");
      return;
    }
    auto resolved = options.assets->resolve(*path);
    if (resolved.verdict == AssetScope::Verdict::Refused) {
      refuse(res, "outside the asset scope");
      return;
    }
    if (resolved.verdict == AssetScope::Verdict::Missing) {
      res.status = 404;
      return;
    }
    // The canonical path has no link in it; one swapped in since is not
    // followed at the end, and the opened file must still be the one checked.
    const int fd = ::open(resolved.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      res.status = 404;
      return;
    }
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    struct stat info {};
    std::array<char, 4096> opened{};
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    const ssize_t named = ::readlink(link.c_str(), opened.data(), opened.size());
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      res.status = 404;
      return;
    }
    if (named > 0 && std::string_view(opened.data(), static_cast<std::size_t>(named)) != resolved.file.native()) {
      refuse(res, "asset file changed while opened");
      return;
    }
    res.set_header("Accept-Ranges", "bytes");
    const auto size = static_cast<std::size_t>(info.st_size);
    // The library trusts the ranges it parsed: one past the end would ask the
    // provider for bytes the file does not have. They are made exact here
    // (the request is the library's own object, ours to mend before it
    // answers), and none that fits is answered 416.
    auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
    if (!ranges.empty()) {
      if (!satisfiable(ranges, size)) {
        ranges.clear();
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return;
      }
    }
    if (size == 0) {
      res.set_content(std::string(), std::string(content_type(resolved.file.native())));
      return;
    }
    res.set_content_provider(size, std::string(content_type(resolved.file.native())),
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::array<char, 64 * 1024> chunk{};
                               while (length > 0) {
                                 const std::size_t want = std::min(length, chunk.size());
                                 const ssize_t got = ::pread(*file, chunk.data(), want, static_cast<off_t>(offset));
                                 if (got <= 0) return false;  // the file shrank: end the connection
                                 if (!sink.write(chunk.data(), static_cast<std::size_t>(got))) return false;
                                 offset += static_cast<std::size_t>(got);
                                 length -= static_cast<std::size_t>(got);
                               }
                               return true;
                             });
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    std::string type = req.get_header_value("Content-Type");
    std::optional<Call> call;
    if (type.starts_with("application/octet-stream")) {
      std::map<std::string, std::string> headers;
      for (const auto& [key, value] : req.headers) headers.emplace(key, value);
      call = Call::with_bytes(name, Bytes(req.body.begin(), req.body.end()), std::move(headers));
    } else if (req.body.empty()) {
      call = Call::with_json(name, std::nullopt);
    } else {
      auto parsed = json::parse_value(req.body);
      std::optional<json::Node> node;
      if (parsed) {
        if (auto tree = json::from_value(*parsed)) node = std::move(*tree);
        else parsed = std::unexpected(tree.error());
      }
      if (!parsed) {
        answer(res, std::unexpected(CommandError(
                        fmt::format("the arguments of command {} are not JSON: {}", name, parsed.error().message()))));
        return;
      }
      call = Call::with_json(name, std::move(node));
    }

    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    dispatcher.invoke(std::move(*call), [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopping) {
        answer(res, std::unexpected(CommandError("the application is closing")));
        return;
      }
    }
    answer(res, future.get());
  }

  void shell_operation(const httplib::Request& req, httplib::Response& res) {
    std::string op = req.matches[1];
    auto it = operations.find(op);
    bool granted = std::find(std::begin(shell_operations), std::end(shell_operations), op) != std::end(shell_operations);
    if (it == operations.end() || !granted) {
      answer(res, std::unexpected(CommandError(fmt::format("{} not allowed", op))));
      return;
    }
    auto args = json::parse_value(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    if (!args) {
      answer(res, std::unexpected(CommandError(args.error().message())));
      return;
    }
    answer(res, it->second(*args));
  }

  void event_stream(httplib::Response& res) {
    auto sub = events.subscribe();
    auto keepalive = options.event_keepalive;
    auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, keepalive, last, greeted, this](std::size_t, httplib::DataSink& sink) {
          if (!*greeted) {
            *greeted = true;
            constexpr std::string_view greeting = ": open\nretry: 1000\n\n";
            return sink.write(greeting.data(), greeting.size());
          }
          auto wait = std::min<std::chrono::milliseconds>(keepalive, std::chrono::milliseconds(250));
          auto frames = sub->take(wait);
          if (!frames || stopping) {
            sink.done();
            return true;
          }
          auto now = std::chrono::steady_clock::now();
          if (frames->empty()) {
            if (now - *last < keepalive) return true;
            *frames = ": keep-alive\n\n";
          }
          *last = now;
          return sink.write(frames->data(), frames->size());
        },
        [sub](bool) { sub->end(); });
  }
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

std::expected<std::unique_ptr<BridgeServer>, ShellError> BridgeServer::start(const AppConfig& config,
                                                                             Dispatcher& dispatcher,
                                                                             EventHub& events,
                                                                             ShellOperations operations,
                                                                             ServerOptions options) {
  auto impl = std::make_unique<Impl>(config, dispatcher, events, std::move(operations), options);
  Impl* s = impl.get();
  std::vector<std::string> hashes = config.assets ? config.assets->script_hashes() : std::vector<std::string>{};
  hashes.push_back(script_hash(host_script()));
  s->policy = policy_header(options.development ? config.development_policy : config.production_policy, hashes);

  s->http.new_task_queue = [] { return new ConnectionThreads(); };
  s->http.set_tcp_nodelay(true);
  // A chunked body has no length to check in advance: the library stops
  // reading it at the limit.
  s->http.set_payload_max_length(options.max_body);
  s->http.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    s->common_headers(res);
    return s->admitted(req, res) && s->body_admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                                               : httplib::Server::HandlerResponse::Handled;
  });
  s->http.Get("/launch", [s](const httplib::Request& req, httplib::Response& res) { s->launch(req, res); });
  s->http.Get("/events", [s](const httplib::Request&, httplib::Response& res) { s->event_stream(res); });
  s->http.Post(R"(/ipc/(.+))", [s](const httplib::Request& req, httplib::Response& res) { s->ipc(req, res); });
  s->http.Post(R"(/shell/(.+))",
               [s](const httplib::Request& req, httplib::Response& res) { s->shell_operation(req, res); });
  s->http.Get(R"(/local-file/[\s\S]*)",
              [s](const httplib::Request& req, httplib::Response& res) { s->asset_file(req, res); });
  s->http.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) { s->asset(req, res); });

  s->port = s->http.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return std::unexpected(ShellError("the interface's server could not open a port on 127.0.0.1"));
  s->host_header = fmt::format("127.0.0.1:{}", s->port);
  s->origin = fmt::format("http://127.0.0.1:{}", s->port);
  s->thread = std::thread([s] { s->http.listen_after_bind(); });
  // A stop asked for before the serving thread has marked the server running
  // would be lost and the thread would accept for ever: start answers once
  // it runs.
  while (!s->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  logger(LogTarget::Bridge).debug("the interface's server listens", {{"port", s->port}});
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

int BridgeServer::port() const { return impl_->port; }
std::string BridgeServer::origin() const { return impl_->origin; }
std::string BridgeServer::cookie_name() const { return impl_->cookie_name; }
std::string BridgeServer::launch_url() const {
  return fmt::format("{}/launch?token={}", impl_->origin, impl_->launch_token);
}

void BridgeServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace quillmost::shell
