#pragma once
// The bridge between the interface's page and the native side: a loopback
// HTTP server that serves the embedded interface, carries command calls
// (POST /ipc/{name}, a JSON body or raw bytes with headers), pushes events
// (GET /events, Server-Sent Events) and serves the local files of the asset
// scope at their asset addresses (GET /local-file/..., with byte ranges).
//
// Only the window we open may use it. The first address carries a random
// launch token that is traded, once, for a session cookie (HttpOnly,
// SameSite=Strict, its name carrying this instance's own random mark, as
// cookies are not kept apart by port); every later request must carry that
// cookie, name our address in Host and, when it says where it comes from,
// our origin in Origin. Anything else is refused with 403 before it reaches
// a command, and before its body is read. A request line past 16 KiB or
// header lines past 64 KiB are refused as soon as they pass the bound, and
// a body past `max_body` as soon as its length or its chunks say so.

#include "shell/asset_scope.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/events.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quillmost::shell {

// The operations of the shell itself that a page may ask for (window close,
// the open-file dialog): name ("window:close") to a function of the request's
// JSON object. Each must be one of shell_operations.
using ShellOperation = std::function<Outcome(const nlohmann::json& args)>;
using ShellOperations = std::map<std::string, ShellOperation, std::less<>>;

struct ServerOptions {
  // Connections are served on one event loop. A connection without the
  // session (no request of it has carried the cookie yet) lives within a
  // budget: one peer address may hold this many and all peers together
  // `max_connections`; past either the oldest of them is closed to make
  // room. Connections with the session are served up to `max_connections`.
  // (A socket and a small buffer each: the budget is wide, so that a burst
  // of the window's own new connections never reaches it.)
  std::size_t connections_per_peer = 256;
  std::size_t max_connections = 1024;
  // A request has this long from its first byte to its whole head, and this
  // long again for its body; a connection that takes longer is closed, so a
  // slow or silent peer holds its place no longer than that.
  std::chrono::milliseconds request_timeout{10000};
  // A connection without the session has this long (or the request time,
  // when shorter) from its opening to the end of its first head.
  std::chrono::milliseconds unauthenticated_timeout{2000};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{5000};
  // The largest body a call may carry (a map picture is the largest); a
  // request announcing more is answered 413 before any of it is read.
  std::size_t max_body = 32 * 1024 * 1024;
  // Refused requests are logged one line each up to this many per interval;
  // the rest of an interval are counted in one line.
  std::size_t refusals_logged = 10;
  std::chrono::milliseconds refusal_interval{10000};
  // A comment line keeps an idle event stream open through this long.
  std::chrono::milliseconds event_keepalive{15000};
  // A development build: the pages come from the interface's development
  // server (the configuration's dev_url, Vite on loopback) through this
  // server, with the development policy. A release build never asks it.
  bool development = false;
  // Called each time the window's top-level page starts loading (a
  // navigation to an HTML page; never a missing file or a sub-resource), on
  // the serving thread; it must not block.
  std::function<void()> on_page_load;
  // Called on the serving thread once the launch token has been traded for
  // the session (the window has read its launch address); it must not block.
  std::function<void()> on_launch;
  // Called on the serving thread when a launch address already used comes
  // again: another local process may have taken it before the window. A new
  // launch token has then been made, and the program gives the window the
  // new launch_url(); it must not block.
  std::function<void()> on_launch_refused;
  // The local files the page may read at their asset addresses; none: the
  // bridge serves no local file. A path the rider chooses in the program's
  // open-file dialog (dialog:open) is noted in it as chosen.
  AssetScope* assets = nullptr;
};

class BridgeServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and starts serving.
  static std::expected<std::unique_ptr<BridgeServer>, ShellError> start(const AppConfig& config,
                                                                        Dispatcher& dispatcher, EventHub& events,
                                                                        ShellOperations operations,
                                                                        ServerOptions options = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}".
  std::string origin() const;
  // The one address that lets a browser in: origin + "/launch?token=…". A
  // secret: never on a command line or in a log. A new one after
  // on_launch_refused.
  std::string launch_url() const;
  // The session cookie's name.
  std::string cookie_name() const;

  // Stops serving: event streams end, calls still waiting are answered with
  // an error, and the port is closed.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmost::shell
