#include "shell/server.hpp"

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "shell/host_script.hpp"
#include "shell/http_request.hpp"
#include "shell/logging.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <httplib.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

namespace quillmost::shell {

// The bridge is one event loop on a thread of its own (standalone Asio, the
// runtime's library): a connection costs a socket and its buffers, never a
// thread, so no number of idle or slow local connections can use up what
// the window's requests need, and memory follows what is in flight.
//
// Every connection starts without a session. Until a request of it carries
// the session cookie (or trades the launch token for it) it lives within a
// budget of its own: a short deadline for its first head, and a count per
// peer address and in all past which the oldest of them is closed to make
// room, never the newcomer, so a local process that keeps reopening cannot
// keep the window out. A connection with the session is served for as long
// as it keeps within the request and idle times.

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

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

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status < 300 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

// A navigation of the window's top-level page, as the browser says it is
// (its fetch metadata); a picture, a script or a frame is not one.
bool top_level_navigation(const http::Request& req) {
  return req.header("Sec-Fetch-Mode") == "navigate" && req.header("Sec-Fetch-Dest") == "document";
}

// The one byte range of a Range header for a file of `size` bytes, made
// exact (the last byte named, a suffix turned into its first and last
// byte). None: serve the whole file (no header, one we do not read, or more
// than one range, which a video element never asks); an empty range: none
// of it names a byte of the file (416).
struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;
  bool satisfiable = false;
};
std::optional<ByteRange> byte_range(std::string_view header, std::size_t size) {
  if (header.empty() || !header.starts_with("bytes=")) return std::nullopt;
  std::string_view asked = header.substr(6);
  if (asked.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = asked.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view text) -> std::optional<std::size_t> {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const std::string_view from = asked.substr(0, dash);
  const std::string_view to = asked.substr(dash + 1);
  ByteRange range;
  if (from.empty()) {
    auto suffix = number(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return range;
    range.first = size - std::min(*suffix, size);
    range.last = size - 1;
  } else {
    auto first = number(from);
    if (!first) return std::nullopt;
    std::optional<std::size_t> last;
    if (!to.empty()) {
      last = number(to);
      if (!last) return std::nullopt;
      if (*last < *first) return std::nullopt;
    }
    if (*first >= size) return range;
    range.first = *first;
    range.last = last ? std::min(*last, size - 1) : size - 1;
  }
  range.satisfiable = true;
  return range;
}

// An opened local file served in pieces from an offset.
struct FileBody {
  int fd = -1;
  std::size_t offset = 0;
  std::size_t length = 0;
  FileBody() = default;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody() {
    if (fd >= 0) ::close(fd);
  }
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
  // The stored interface files live as long as the program: sent from
  // where they are.
  std::span<const std::uint8_t> stored;
  std::shared_ptr<FileBody> file;
  // The connection ends after this answer (a refused request whose body
  // was never read, a request that asked it).
  bool close = false;

  void set(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  std::size_t length() const { return file ? file->length : !stored.empty() ? stored.size() : body.size(); }
};

Response answer(Outcome outcome) {
  Response res;
  if (outcome) {
    res.status = 200;
    if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
      res.set(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
    } else {
      res.set(json_text(*outcome), "application/json");
    }
  } else {
    // 422: the call reached its command and failed; the body is the error value.
    res.status = 422;
    res.set(outcome.error().value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "application/json");
  }
  return res;
}

// A body or an answer this large leaves pages the C library keeps unless
// asked to hand them back.
constexpr std::size_t large_transfer = 1024 * 1024;
// Pieces of an answer's body written at once; the write deadline is per piece.
constexpr std::size_t write_piece = 256 * 1024;
// A peer that reads nothing of an answer for this long is gone.
constexpr std::chrono::seconds write_timeout{5};
// What a refused request still sends is read and dropped for this long and
// up to this much, so that our answer is not lost in a reset.
constexpr std::chrono::milliseconds drain_time{500};
constexpr std::size_t drain_limit = 1024 * 1024;
// One read of the socket: small, as every connection waiting for its head
// holds one.
constexpr std::size_t read_piece = 8 * 1024;
constexpr std::size_t requests_per_connection = 1000;

class Connection;

}  // namespace

struct BridgeServer::Impl {
  const AppConfig& config;
  Dispatcher& dispatcher;
  EventHub& events;
  ShellOperations operations;
  ServerOptions options;
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
  tcp::acceptor acceptor{*io};
  asio::steady_timer accept_pause{*io};
  asio::steady_timer trim_timer{*io};
  bool trim_pending = false;
  std::thread thread;
  std::atomic<bool> stopping{false};
  RefusalLog refusals{options.refusals_logged, options.refusal_interval};
  int port = 0;
  std::string host_header;
  std::string origin;
  std::string launch_token = new_secret();
  std::string session = new_secret();
  // Cookies are kept per host, not per port: a name of this instance's own,
  // so that neither another start of the program nor another local page can
  // replace ours.
  std::string cookie_name = "zembrane_session_" + new_secret().substr(0, 16);
  bool launch_used = false;
  // The launch address is read from other threads while the loop may renew it.
  mutable std::mutex secrets_mutex;
  std::string policy;

  // Connections without the session, oldest first, and their count per
  // peer; connections with it, counted. Touched on the loop's thread only.
  std::list<std::shared_ptr<Connection>> unauthenticated;
  std::unordered_map<std::string, std::size_t> unauthenticated_per_peer;
  std::list<std::shared_ptr<Connection>> authenticated;

  // Shell operations and the development server's pages run on threads of
  // their own (a file dialog waits for the rider); stop waits for them.
  std::mutex helpers_mutex;
  std::condition_variable helpers_ended;
  std::size_t helpers_running = 0;

  Impl(const AppConfig& c, Dispatcher& d, EventHub& e, ShellOperations ops, ServerOptions o)
      : config(c), dispatcher(d), events(e), operations(std::move(ops)), options(std::move(o)) {}

  std::chrono::milliseconds unauthenticated_deadline() const {
    return std::min(options.unauthenticated_timeout, options.request_timeout);
  }

  void accept();
  void admit(std::shared_ptr<Connection> connection);
  void authenticate(const std::shared_ptr<Connection>& connection);
  void forget(Connection& connection);
  void shutdown();
  void trim_soon();

  // Runs `work` on a helper thread and its answer back on the loop.
  void on_helper(std::function<Response()> work, std::function<void(Response)> done) {
    {
      std::lock_guard lock(helpers_mutex);
      ++helpers_running;
    }
    std::thread([this, work = std::move(work), done = std::move(done), io = io]() mutable {
      Response res = work();
      asio::post(*io, [done = std::move(done), res = std::move(res)]() mutable { done(std::move(res)); });
      std::lock_guard lock(helpers_mutex);
      --helpers_running;
      helpers_ended.notify_all();
    }).detach();
  }

  void refuse(Response& res, std::string_view why) {
    res.status = 403;
    res.set("refused", "text/plain; charset=utf-8");
    res.close = true;
    refusals.refused(why);
  }

  // Host must name us; Origin, when given, must be us; and past the launch
  // every request carries the session cookie.
  bool admitted(const http::Request& req, Response& res, bool& has_session) {
    has_session = same_secret(cookie_value(req.header("Cookie"), cookie_name), session);
    if (req.header("Host") != host_header) {
      refuse(res, "wrong Host");
      return false;
    }
    if (req.has_header("Origin") && req.header("Origin") != origin) {
      refuse(res, "wrong Origin");
      return false;
    }
    if (req.method != "GET" && req.method != "HEAD" && !req.has_header("Origin")) {
      refuse(res, "no Origin");
      return false;
    }
    if (req.path == "/launch") return true;
    if (!has_session) {
      refuse(res, "no session cookie");
      return false;
    }
    return true;
  }

  static void common_headers(Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  }

  // True when the launch was granted.
  bool launch(const http::Request& req, Response& res);
  // Past a used launch token presented again: the window may be the one
  // refused (another local process read its launch address first), so a new
  // launch address is made and the program is told, to give the window it.
  void renew_launch();

  bool grant_launch(const http::Request& req, Response& res) {
    if (!same_secret(req.param("token"), launch_token)) {
      refuse(res, "wrong launch token");
      return false;
    }
    if (launch_used) {
      refuse(res, "launch token already used");
      return false;
    }
    launch_used = true;
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name, session));
    // The start page is reached by a navigation of this page, not by a
    // redirect: the launch address may be opened from a page of another
    // origin (the window's private launch file), and a strict cookie is not
    // sent along a redirect that such a page started.
    res.set_header("Content-Security-Policy", policy);
    res.set(fmt::format("<!doctype html><html style=\"background:{}\"><meta name=\"color-scheme\" "
                        "content=\"dark\"><meta http-equiv=\"refresh\" content=\"0;url=/{}\"></html>",
                        config.window.background.hex(), config.window.url),
            "text/html; charset=utf-8");
    logger(LogTarget::Bridge).debug("the window has its session");
    if (options.on_launch) options.on_launch();
    return true;
  }

  // A page of the development server, passed on as it answered (on a helper
  // thread: the client waits). The page keeps our origin, so the bridge and
  // its checks are the same as in a release build; only the development
  // server's reload socket is added to the policy.
  Response relay_development(const http::Request& req) {
    Response res;
    std::string base = config.dev_url;
    if (base.ends_with('/')) base.pop_back();
    httplib::Client dev(base);
    dev.set_connection_timeout(std::chrono::seconds(2));
    httplib::Headers headers;
    if (req.has_header("Accept")) headers.emplace("Accept", std::string(req.header("Accept")));
    auto got = dev.Get(req.target, headers);
    if (!got) {
      res.status = 502;
      res.set(fmt::format("The interface's development server at {} does not answer (npm run dev in ui/).",
                          config.dev_url),
              "text/plain; charset=utf-8");
      return res;
    }
    std::string type = got->get_header_value("Content-Type");
    res.status = got->status;
    if (type.starts_with("text/html")) res.set_header("Content-Security-Policy", policy);
    res.set(std::move(got->body), type.empty() ? std::string("application/octet-stream") : type);
    return res;
  }

  Response asset(const http::Request& req) {
    Response res;
    if (req.path == host_script_path) {
      res.set(std::string(host_script()), "text/javascript; charset=utf-8");
      return res;
    }
    if (config.assets == nullptr) {
      res.status = 404;
      return res;
    }
    auto found = config.assets->resolve(req.path);
    if (found.asset == nullptr) {
      res.status = 404;
      return res;
    }
    if (found.fallback) {
      logger(LogTarget::Bridge).debug("served a fallback page", {{"path", req.path}, {"served", found.asset->path}});
    }
    std::string type(content_type(found.asset->path));
    if (type.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", policy);
      if (options.on_page_load && top_level_navigation(req)) options.on_page_load();
    }
    res.set_header("Vary", "Accept-Encoding");
    // The stored brotli stream goes out as it is to a browser that takes
    // brotli: unpacking it and packing it again costs the first screen most
    // of its start.
    if (accepts_brotli(req.header("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "br");
      res.content_type = std::move(type);
      res.stored = found.asset->brotli;
      return res;
    }
    auto bytes = decompress(*found.asset);
    if (!bytes) {
      logger(LogTarget::Bridge).error("an interface file could not be read", {{"error", bytes.error().message()}});
      Response failed;
      failed.status = 500;
      return failed;
    }
    res.set(std::move(*bytes), std::move(type));
    return res;
  }

  // A local file of the asset scope, whole or one byte range.
  Response asset_file(const http::Request& req) {
    Response res;
    auto path = asset_path_of(req.target);
    if (!path) {
      res.status = 400;
      res.set("not an asset address", "text/plain; charset=utf-8");
      return res;
    }
    if (options.assets == nullptr) {
      refuse(res, "no asset scope");
      return res;
    }
    auto resolved = options.assets->resolve(*path);
    if (resolved.verdict == AssetScope::Verdict::Refused) {
      refuse(res, "outside the asset scope");
      return res;
    }
    if (resolved.verdict == AssetScope::Verdict::Missing) {
      res.status = 404;
      return res;
    }
    // The canonical path has no link in it; one swapped in since is not
    // followed at the end, and the opened file must still be the one checked.
    auto file = std::make_shared<FileBody>();
    file->fd = ::open(resolved.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file->fd < 0) {
      res.status = 404;
      return res;
    }
    struct stat info {};
    std::array<char, 4096> opened{};
    const std::string link = fmt::format("/proc/self/fd/{}", file->fd);
    const ssize_t named = ::readlink(link.c_str(), opened.data(), opened.size());
    if (::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      res.status = 404;
      return res;
    }
    if (named > 0 && std::string_view(opened.data(), static_cast<std::size_t>(named)) != resolved.file.native()) {
      refuse(res, "asset file changed while opened");
      return res;
    }
    res.set_header("Accept-Ranges", "bytes");
    const auto size = static_cast<std::size_t>(info.st_size);
    res.content_type = std::string(content_type(resolved.file.native()));
    file->length = size;
    if (auto range = byte_range(req.header("Range"), size)) {
      if (!range->satisfiable) {
        res.status = 416;
        res.content_type.clear();
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return res;
      }
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
      file->offset = range->first;
      file->length = range->last - range->first + 1;
    }
    if (file->length > 0) res.file = std::move(file);
    return res;
  }

  std::optional<Call> call_of(const http::Request& req, std::string_view name, Response& failed) {
    std::string type(req.header("Content-Type"));
    if (type.starts_with("application/octet-stream")) {
      std::map<std::string, std::string> headers;
      for (const auto& [key, value] : req.headers) headers.emplace(key, value);
      return Call::with_bytes(std::string(name), Bytes(req.body.begin(), req.body.end()), std::move(headers));
    }
    if (req.body.empty()) return Call::with_json(std::string(name), std::nullopt);
    auto parsed = json::parse_value(req.body);
    std::optional<json::Node> node;
    if (parsed) {
      if (auto tree = json::from_value(*parsed)) {
        node = std::move(*tree);
      } else {
        parsed = std::unexpected(tree.error());
      }
    }
    if (!parsed) {
      failed = answer(std::unexpected(
          CommandError(fmt::format("the arguments of command {} are not JSON: {}", name, parsed.error().message()))));
      return std::nullopt;
    }
    return Call::with_json(std::string(name), std::move(node));
  }

  Response shell_operation(const std::string& op, const std::string& body) {
    auto it = operations.find(op);
    bool granted = std::find(std::begin(shell_operations), std::end(shell_operations), op) != std::end(shell_operations);
    if (it == operations.end() || !granted) return answer(std::unexpected(CommandError(fmt::format("{} not allowed", op))));
    auto args = json::parse_value(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!args) return answer(std::unexpected(CommandError(args.error().message())));
    Outcome outcome = it->second(*args);
    // The file the rider chose in the program's own dialog is one the page
    // may then hand to a command that shows it.
    if (op == "dialog:open" && options.assets != nullptr && outcome) {
      if (const auto* value = std::get_if<nlohmann::json>(&*outcome); value != nullptr && value->is_string()) {
        options.assets->note_chosen(value->get<std::string>());
      }
    }
    return answer(std::move(outcome));
  }
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Impl = BridgeServer::Impl;

  Connection(Impl& server, tcp::socket socket, std::string peer)
      : server_(server), socket_(std::move(socket)), peer_(std::move(peer)), timer_(socket_.get_executor()),
        keepalive_(socket_.get_executor()) {}

  const std::string& peer() const { return peer_; }
  bool has_session() const { return has_session_; }
  // Which of the server's lists holds it, and where.
  enum class Listed { None, WithoutSession, WithSession } listed = Listed::None;
  std::list<std::shared_ptr<Connection>>::iterator place;

  void start() {
    arm(Clock::now() + server_.unauthenticated_deadline());
    read_more();
  }

  // Ends the connection now; its place in the budget is freed.
  void close() {
    if (state_ == State::Closed) return;
    auto keep = shared_from_this();  // the server's list may hold the last owner
    state_ = State::Closed;
    asio::error_code ignored;
    timer_.cancel();
    keepalive_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (stream_) {
      stream_->end();
      stream_.reset();
    }
    server_.forget(*this);
  }

  // The bridge stops: a call still waiting for its command is answered
  // that the application is closing; everything else ends.
  void stop() {
    if (state_ == State::Waiting) {
      finish(answer(std::unexpected(CommandError("the application is closing"))));
      return;
    }
    close();
  }

 private:
  enum class State { Head, Body, Waiting, Writing, Streaming, Draining, Closed };

  // One deadline at a time: reaching it ends the connection.
  void arm(Clock::time_point deadline) {
    ++deadline_serial_;
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this(), serial = deadline_serial_](const asio::error_code& error) {
      if (!error && serial == self->deadline_serial_) self->close();
    });
  }
  void disarm() {
    ++deadline_serial_;
    timer_.cancel();
  }

  void read_more() {
    const std::size_t have = in_.size();
    in_.resize(have + read_piece);
    socket_.async_read_some(asio::buffer(in_.data() + have, read_piece),
                            [self = shared_from_this(), have](const asio::error_code& error, std::size_t n) {
                              self->in_.resize(have + (error ? 0 : n));
                              if (error || self->state_ == State::Closed) {
                                self->close();
                                return;
                              }
                              self->received();
                            });
  }

  void received() {
    if (state_ == State::Head) {
      if (idle_ && !in_.empty()) {
        idle_ = false;
        arm(Clock::now() + server_.options.request_timeout);
      }
      head();
    } else if (state_ == State::Body) {
      body();
    } else if (state_ == State::Draining) {
      drained_ += in_.size();
      in_.clear();
      if (drained_ >= drain_limit) {
        close();
      } else {
        read_more();
      }
    }
  }

  // Whether the head is worth reading again: its end has come, or it has
  // grown past a bound. A head trickled a byte at a time is then read once,
  // not once per byte.
  bool head_worth_reading() {
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    scanned_ = in_.size();
    if (in_.find("\n\r\n", from) != std::string::npos || in_.find("\n\n", from) != std::string::npos) return true;
    const auto line_end = in_.find('\n');
    if (line_end == std::string::npos) return in_.size() > http::max_request_line;
    return line_end > http::max_request_line || in_.size() - (line_end + 1) > http::max_header_bytes;
  }

  void head() {
    if (in_.empty() || !head_worth_reading()) {
      read_more();
      return;
    }
    http::HeadReading reading = http::read_head(in_);
    if (reading.state == http::HeadReading::State::Incomplete) {
      read_more();
      return;
    }
    if (reading.state == http::HeadReading::State::Refused) {
      server_.refusals.refused(reading.reason);
      Response res;
      res.status = reading.status;
      res.set(reading.reason, "text/plain; charset=utf-8");
      res.close = true;
      in_.clear();
      finish(std::move(res));
      return;
    }
    in_.erase(0, reading.consumed);
    scanned_ = 0;
    request_ = std::move(reading.request);
    ++served_;
    begin_request();
  }

  void begin_request() {
    Response res;
    bool with_session = false;
    if (!server_.admitted(request_, res, with_session)) {
      // A refused request's body is never read.
      finish(std::move(res));
      return;
    }
    if (with_session && !has_session_) {
      has_session_ = true;
      server_.authenticate(shared_from_this());
      if (state_ == State::Closed) return;
    }
    framing_ = http::body_framing(request_);
    if (framing_.kind == http::BodyFraming::Kind::Invalid) {
      res.status = 400;
      res.set("the request's body has no length this server reads", "text/plain; charset=utf-8");
      res.close = true;
      finish(std::move(res));
      return;
    }
    if (framing_.kind == http::BodyFraming::Kind::Length && framing_.length > server_.options.max_body) {
      finish(too_large());
      return;
    }
    if (framing_.kind == http::BodyFraming::Kind::None) {
      route();
      return;
    }
    // The body gets the time a whole request has.
    arm(Clock::now() + server_.options.request_timeout);
    state_ = State::Body;
    if (framing_.kind == http::BodyFraming::Kind::Length) request_.body.reserve(framing_.length);
    chunks_.emplace(server_.options.max_body);
    if (request_.header("Expect") == "100-continue") {
      // Sent before the body; the body is read once it has gone.
      auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(socket_, asio::buffer(*interim),
                        [self = shared_from_this(), interim](const asio::error_code& error, std::size_t) {
                          if (error) {
                            self->close();
                            return;
                          }
                          self->body();
                        });
      return;
    }
    body();
  }

  Response too_large() const {
    Response res;
    res.status = 413;
    res.set(fmt::format("A call's body may hold at most {} bytes.", server_.options.max_body),
            "text/plain; charset=utf-8");
    res.close = true;
    return res;
  }

  void body() {
    if (framing_.kind == http::BodyFraming::Kind::Length) {
      const std::size_t want = framing_.length - request_.body.size();
      const std::size_t take = std::min(want, in_.size());
      request_.body.append(in_, 0, take);
      in_.erase(0, take);
      if (request_.body.size() == framing_.length) {
        route();
        return;
      }
      // The rest straight into the body.
      const std::size_t have = request_.body.size();
      request_.body.resize(framing_.length);
      socket_.async_read_some(asio::buffer(request_.body.data() + have, framing_.length - have),
                              [self = shared_from_this(), have](const asio::error_code& error, std::size_t n) {
                                self->request_.body.resize(have + (error ? 0 : n));
                                if (error || self->state_ == State::Closed) {
                                  self->close();
                                  return;
                                }
                                self->body();
                              });
      return;
    }
    auto [used, chunk_state] = chunks_->feed(in_, request_.body);
    in_.erase(0, used);
    switch (chunk_state) {
      case http::ChunkedBody::State::Done:
        route();
        return;
      case http::ChunkedBody::State::TooLarge:
        request_.body = std::string();
        finish(too_large());
        return;
      case http::ChunkedBody::State::Malformed: {
        request_.body = std::string();
        Response res;
        res.status = 400;
        res.set("the request's chunks are malformed", "text/plain; charset=utf-8");
        res.close = true;
        finish(std::move(res));
        return;
      }
      case http::ChunkedBody::State::More:
        read_more();
        return;
    }
  }

  void route() {
    disarm();
    const http::Request& req = request_;
    large_ = req.body.size() >= large_transfer;
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && req.path == "/launch") {
      Response res;
      if (server_.launch(req, res) && !has_session_) {
        has_session_ = true;
        server_.authenticate(shared_from_this());
        if (state_ == State::Closed) return;
      }
      if (state_ == State::Closed) return;
      finish(std::move(res));
      return;
    }
    if (req.method == "GET" && req.path == "/events") {
      start_stream();
      return;
    }
    if (req.method == "POST" && req.path.starts_with("/ipc/") && req.path.size() > 5) {
      ipc(req.path.substr(5));
      return;
    }
    if (req.method == "POST" && req.path.starts_with("/shell/") && req.path.size() > 7) {
      state_ = State::Waiting;
      std::string op = req.path.substr(7);
      Impl* server = &server_;
      server_.on_helper([server, op = std::move(op), body = std::move(request_.body)] {
        return server->shell_operation(op, body);
      },
                        [self = shared_from_this()](Response res) {
                          if (self->state_ == State::Waiting) self->finish(std::move(res));
                        });
      return;
    }
    if (get && req.path.starts_with(asset_prefix)) {
      finish(server_.asset_file(req));
      return;
    }
    if (get && !req.path.empty() && req.path.find('\n') == std::string::npos) {
      if (req.path != host_script_path && server_.options.development) {
        state_ = State::Waiting;
        Impl* server = &server_;
        const bool navigation = top_level_navigation(req);
        server_.on_helper([server, req] { return server->relay_development(req); },
                          [self = shared_from_this(), navigation](Response res) {
                            if (self->state_ != State::Waiting) return;
                            if (res.content_type.starts_with("text/html") && navigation &&
                                self->server_.options.on_page_load) {
                              self->server_.options.on_page_load();
                            }
                            self->finish(std::move(res));
                          });
        return;
      }
      finish(server_.asset(req));
      return;
    }
    Response res;
    res.status = 404;
    finish(std::move(res));
  }

  void ipc(std::string name) {
    Response failed;
    auto call = server_.call_of(request_, name, failed);
    request_.body = std::string();
    if (!call) {
      finish(std::move(failed));
      return;
    }
    state_ = State::Waiting;
    std::weak_ptr<Connection> weak = shared_from_this();
    server_.dispatcher.invoke(std::move(*call), [io = server_.io, weak](Outcome outcome) {
      asio::post(*io, [weak, outcome = std::move(outcome)]() mutable {
        auto self = weak.lock();
        if (self && self->state_ == State::Waiting) self->finish(answer(std::move(outcome)));
      });
    });
  }

  void start_stream() {
    state_ = State::Streaming;
    stream_ = server_.events.subscribe();
    std::string head = "HTTP/1.1 200 OK\r\n";
    Response res;
    Impl::common_headers(res);
    for (const auto& [key, value] : res.headers) head += fmt::format("{}: {}\r\n", key, value);
    head += "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::string_view greeting = ": open\nretry: 1000\n\n";
    head += chunk(greeting);
    last_event_ = Clock::now();
    send_stream(std::move(head));
    std::weak_ptr<Connection> weak = shared_from_this();
    stream_->on_ready([io = server_.io, weak] {
      asio::post(*io, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
    keepalive();
    // A page that goes away is seen at once: its end of the connection
    // reads as closed.
    watch_stream();
  }

  static std::string chunk(std::string_view data) {
    return fmt::format("{:x}\r\n", data.size()) + std::string(data) + "\r\n";
  }

  void watch_stream() {
    auto sink = std::make_shared<std::array<char, 512>>();
    socket_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](const asio::error_code&, std::size_t) {
      // A page sends nothing on its event stream: anything is its end.
      self->close();
    });
  }

  void keepalive() {
    keepalive_.expires_after(std::min<std::chrono::milliseconds>(server_.options.event_keepalive, std::chrono::seconds(1)));
    keepalive_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->state_ != State::Streaming) return;
      if (Clock::now() - self->last_event_ >= self->server_.options.event_keepalive && !self->stream_writing_) {
        self->last_event_ = Clock::now();
        self->send_stream(chunk(": keep-alive\n\n"));
      }
      self->keepalive();
    });
  }

  void pump() {
    if (state_ != State::Streaming || !stream_) return;
    if (stream_writing_) {
      pump_again_ = true;
      return;
    }
    auto frames = stream_->take(std::chrono::milliseconds(0));
    if (!frames || server_.stopping) {
      // The stream ends as the protocol says, then the connection.
      stream_ending_ = true;
      send_stream("0\r\n\r\n");
      return;
    }
    if (frames->empty()) return;
    last_event_ = Clock::now();
    send_stream(chunk(*frames));
  }

  void send_stream(std::string data) {
    stream_writing_ = true;
    auto out = std::make_shared<std::string>(std::move(data));
    arm(Clock::now() + write_timeout);
    asio::async_write(socket_, asio::buffer(*out), [self = shared_from_this(), out](const asio::error_code& error, std::size_t) {
      self->stream_writing_ = false;
      if (error || self->state_ != State::Streaming) {
        self->close();
        return;
      }
      self->disarm();
      if (self->stream_ending_) {
        self->close();
        return;
      }
      if (self->pump_again_) {
        self->pump_again_ = false;
        self->pump();
      }
    });
  }

  void finish(Response res) {
    if (state_ == State::Closed) return;
    state_ = State::Writing;
    request_.body = std::string();
    const bool head_only = request_.method == "HEAD";
    if (!res.close && (!request_.keep_alive() || served_ >= requests_per_connection || server_.stopping)) {
      res.close = true;
    }
    Impl::common_headers(res);
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason_phrase(res.status));
    for (const auto& [key, value] : res.headers) head += fmt::format("{}: {}\r\n", key, value);
    if (!res.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", res.content_type);
    head += fmt::format("Content-Length: {}\r\n", res.length());
    if (res.close) {
      head += "Connection: close\r\n";
    } else if (request_.minor_version == 0) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    large_ = large_ || res.length() >= large_transfer;
    closing_ = res.close;
    out_head_ = std::move(head);
    if (head_only) {
      res.body.clear();
      res.stored = {};
      res.file.reset();
    }
    out_ = std::move(res);
    out_sent_ = 0;
    write_next(true);
  }

  // Writes the head, then the body a piece at a time.
  void write_next(bool with_head) {
    std::vector<asio::const_buffer> buffers;
    if (with_head) buffers.emplace_back(asio::buffer(out_head_));
    std::size_t piece = 0;
    const std::size_t total = out_.file ? out_.file->length : !out_.stored.empty() ? out_.stored.size() : out_.body.size();
    if (out_sent_ < total) {
      piece = std::min(write_piece, total - out_sent_);
      if (out_.file) {
        file_piece_.resize(piece);
        const ssize_t got = ::pread(out_.file->fd, file_piece_.data(), piece,
                                    static_cast<off_t>(out_.file->offset + out_sent_));
        if (got <= 0) {  // the file shrank: the answer cannot be whole
          close();
          return;
        }
        piece = static_cast<std::size_t>(got);
        buffers.emplace_back(asio::buffer(file_piece_.data(), piece));
      } else if (!out_.stored.empty()) {
        buffers.emplace_back(asio::buffer(out_.stored.data() + out_sent_, piece));
      } else {
        buffers.emplace_back(asio::buffer(out_.body.data() + out_sent_, piece));
      }
    }
    if (buffers.empty()) {
      written();
      return;
    }
    arm(Clock::now() + write_timeout);
    asio::async_write(socket_, buffers, [self = shared_from_this(), piece](const asio::error_code& error, std::size_t) {
      if (error || self->state_ != State::Writing) {
        self->close();
        return;
      }
      self->out_sent_ += piece;
      const std::size_t total = self->out_.length();
      if (self->out_sent_ < total && piece > 0) {
        self->write_next(false);
        return;
      }
      self->written();
    });
  }

  void written() {
    out_ = Response();
    out_head_ = std::string();
    file_piece_ = std::vector<char>();
    request_ = http::Request();
    chunks_.reset();
    if (large_) {
      large_ = false;
      server_.trim_soon();
    }
    if (closing_) {
      drain();
      return;
    }
    state_ = State::Head;
    if (in_.empty()) {
      in_ = std::string();  // a large head's buffer is not kept for an idle connection
      idle_ = true;
      arm(Clock::now() + (has_session_ ? server_.options.idle_timeout : server_.unauthenticated_deadline()));
      read_more();
      return;
    }
    arm(Clock::now() + server_.options.request_timeout);
    head();
  }

  // Closing a socket with unread bytes (the body of a refused request) sends
  // a reset, which may reach the peer before it has read our answer. Our side
  // is shut first, and what the peer still sends is read and dropped for a
  // short, bounded while.
  void drain() {
    state_ = State::Draining;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    in_ = std::string();
    drained_ = 0;
    arm(Clock::now() + drain_time);
    read_more();
  }

  Impl& server_;
  tcp::socket socket_;
  std::string peer_;
  asio::steady_timer timer_;
  asio::steady_timer keepalive_;
  std::uint64_t deadline_serial_ = 0;
  State state_ = State::Head;
  bool has_session_ = false;
  bool idle_ = false;
  bool closing_ = false;
  bool large_ = false;
  std::size_t served_ = 0;
  std::size_t drained_ = 0;
  std::size_t scanned_ = 0;
  std::string in_;
  http::Request request_;
  http::BodyFraming framing_;
  std::optional<http::ChunkedBody> chunks_;
  std::string out_head_;
  Response out_;
  std::size_t out_sent_ = 0;
  std::vector<char> file_piece_;
  std::shared_ptr<EventSubscription> stream_;
  Clock::time_point last_event_{};
  bool stream_writing_ = false;
  bool stream_ending_ = false;
  bool pump_again_ = false;
};

}  // namespace

bool BridgeServer::Impl::launch(const http::Request& req, Response& res) {
  const bool used_again = launch_used && same_secret(req.param("token"), launch_token);
  const bool granted = grant_launch(req, res);
  if (used_again) renew_launch();
  return granted;
}

void BridgeServer::Impl::renew_launch() {
  // The session stays: which of the two is the window cannot be told, and
  // ending the session would let any local process shut the window out.
  {
    std::lock_guard lock(secrets_mutex);
    launch_token = new_secret();
  }
  launch_used = false;
  logger(LogTarget::Bridge).warn("a used launch address came again; the window gets a new one");
  if (options.on_launch_refused) options.on_launch_refused();
}

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
    if (stopping) return;
    if (error) {
      if (error == asio::error::operation_aborted) return;
      // Out of descriptors, most likely: wait a little rather than spin.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](const asio::error_code& e) {
        if (!e) accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto endpoint = socket.remote_endpoint(ignored);
    std::string peer = ignored ? std::string("unknown") : endpoint.address().to_string();
    admit(std::make_shared<Connection>(*this, std::move(socket), std::move(peer)));
    accept();
  });
}

void BridgeServer::Impl::admit(std::shared_ptr<Connection> connection) {
  // Room is made by closing the oldest connection without a session, of the
  // same peer first: the newcomer may be the window.
  while (unauthenticated_per_peer[connection->peer()] >= std::max<std::size_t>(options.connections_per_peer, 1)) {
    auto oldest = std::find_if(unauthenticated.begin(), unauthenticated.end(),
                               [&](const auto& c) { return c->peer() == connection->peer(); });
    if (oldest == unauthenticated.end()) break;
    logger(LogTarget::Bridge).debug("closed the oldest connection without a session", {{"peer", connection->peer()}});
    (*oldest)->close();
  }
  while (!unauthenticated.empty() && unauthenticated.size() >= std::max<std::size_t>(options.max_connections, 1)) {
    unauthenticated.front()->close();
  }
  ++unauthenticated_per_peer[connection->peer()];
  connection->place = unauthenticated.insert(unauthenticated.end(), connection);
  connection->listed = Connection::Listed::WithoutSession;
  connection->start();
}

void BridgeServer::Impl::authenticate(const std::shared_ptr<Connection>& connection) {
  forget(*connection);
  if (authenticated.size() >= options.max_connections) {
    // The window never holds this many; a page gone wrong might.
    logger(LogTarget::Bridge).warn("closed a connection past the limit of connections with the session");
    connection->close();
    return;
  }
  connection->place = authenticated.insert(authenticated.end(), connection);
  connection->listed = Connection::Listed::WithSession;
}

void BridgeServer::Impl::forget(Connection& connection) {
  const auto listed = connection.listed;
  connection.listed = Connection::Listed::None;
  if (listed == Connection::Listed::WithSession) {
    authenticated.erase(connection.place);
  } else if (listed == Connection::Listed::WithoutSession) {
    if (auto count = unauthenticated_per_peer.find(connection.peer()); count != unauthenticated_per_peer.end()) {
      if (--count->second == 0) unauthenticated_per_peer.erase(count);
    }
    unauthenticated.erase(connection.place);
  }
}

void BridgeServer::Impl::trim_soon() {
  if (trim_pending) return;
  trim_pending = true;
  // Coalesced: one trim after a burst of large calls, not one per call.
  trim_timer.expires_after(std::chrono::milliseconds(100));
  trim_timer.async_wait([this](const asio::error_code& error) {
    trim_pending = false;
    if (!error) ::malloc_trim(0);
  });
}

void BridgeServer::Impl::shutdown() {
  asio::error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  trim_timer.cancel();
  std::vector<std::shared_ptr<Connection>> all(unauthenticated.begin(), unauthenticated.end());
  all.insert(all.end(), authenticated.begin(), authenticated.end());
  for (auto& c : all) c->stop();
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

std::expected<std::unique_ptr<BridgeServer>, ShellError> BridgeServer::start(const AppConfig& config,
                                                                             Dispatcher& dispatcher,
                                                                             EventHub& events,
                                                                             ShellOperations operations,
                                                                             ServerOptions options) {
  // Large blocks (a call's body, its answer, a parsed map picture) come
  // straight from the system and go back to it when freed, whichever thread
  // freed them: the C library would otherwise raise this threshold after the
  // first large free and keep every later large block in its pools.
  constexpr int mmap_threshold = 256 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  auto impl = std::make_unique<Impl>(config, dispatcher, events, std::move(operations), std::move(options));
  Impl* s = impl.get();
  std::vector<std::string> hashes = config.assets ? config.assets->script_hashes() : std::vector<std::string>{};
  hashes.push_back(script_hash(host_script()));
  s->policy =
      policy_header(s->options.development ? config.development_policy : config.production_policy, hashes);

  asio::error_code error;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  s->acceptor.open(loopback.protocol(), error);
  if (!error) s->acceptor.bind(loopback, error);
  if (!error) s->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(ShellError("the interface's server could not open a port on 127.0.0.1"));
  s->port = s->acceptor.local_endpoint().port();
  s->host_header = fmt::format("127.0.0.1:{}", s->port);
  s->origin = fmt::format("http://127.0.0.1:{}", s->port);
  s->accept();
  s->thread = std::thread([s] {
    auto work = asio::make_work_guard(*s->io);
    s->io->run();
  });
  logger(LogTarget::Bridge).debug("the interface's server listens", {{"port", s->port}});
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

int BridgeServer::port() const { return impl_->port; }
std::string BridgeServer::origin() const { return impl_->origin; }
std::string BridgeServer::cookie_name() const { return impl_->cookie_name; }
std::string BridgeServer::launch_url() const {
  std::lock_guard lock(impl_->secrets_mutex);
  return fmt::format("{}/launch?token={}", impl_->origin, impl_->launch_token);
}

void BridgeServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  Impl* s = impl_.get();
  asio::post(*s->io, [s] { s->shutdown(); });
  // The answers of calls cut short get a moment to go out.
  constexpr auto closing_grace = std::chrono::milliseconds(500);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto until = Clock::now() + closing_grace;
  while (Clock::now() < until) {
    auto left = std::make_shared<std::promise<std::size_t>>();
    auto counted = left->get_future();
    asio::post(*s->io, [s, left] { left->set_value(s->unauthenticated.size() + s->authenticated.size()); });
    if (counted.wait_for(closing_grace) != std::future_status::ready || counted.get() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s->io->stop();
  if (s->thread.joinable()) s->thread.join();
  std::unique_lock lock(s->helpers_mutex);
  s->helpers_ended.wait(lock, [s] { return s->helpers_running == 0; });
}

}  // namespace quillmost::shell
