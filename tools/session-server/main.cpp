// quillmost-session-server: a stand-in for the local session server. See
// options.hpp for its command line and the faults it can be asked to show.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/session-server/options.hpp"
#include "tools/session-server/road.hpp"
#include "tools/session-server/roads.hpp"
#include "tools/session-server/session.hpp"
#include "transport/session_stream.hpp"

namespace quillmost::session_server {
namespace {

// Makes an awaited call give back its error code as part of a tuple instead of throwing, so a
// failed accept or handshake is handled on the spot and does not end the coroutine that waits for
// it.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// One coroutine accepts for the whole run and gives each socket a coroutine of its own, so a slow
// client never holds up the next accept. The acceptor and the roads are references into run(),
// which stays in io.run() while this loop works.
asio::awaitable<void> accept_tcp(asio::ip::tcp::acceptor& acceptor, Roads& session,
                                 std::optional<std::uint32_t> send_buffer_bytes) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
    if (ec) {
      // An aborted accept means the acceptor was closed or cancelled, which ends the loop; after
      // another error it waits for the next connection.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    // Set before the first frame can go out. A refused size is ignored, and the connection is
    // served with the buffer the kernel gave it.
    if (send_buffer_bytes) {
      asio::error_code ignored;
      socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(*send_buffer_bytes)), ignored);
    }
    asio::co_spawn(acceptor.get_executor(), session.serve(transport::SessionStream::from_tcp(std::move(socket))),
                   asio::detached);
  }
}

// Runs apart from the accept loop, so a peer that is slow in its handshake delays only itself. The
// socket comes by value because the coroutine must own it after accept_tls has moved on.
asio::awaitable<void> handshake_then_serve(asio::ip::tcp::socket socket, asio::ssl::context& context,
                                           Roads& session) {
  auto stream = std::make_unique<transport::TlsSocket>(std::move(socket), context);
  auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::server, as_tuple_awaitable);
  // A failed handshake ends this connection alone: leaving the coroutine destroys the stream, and
  // the socket closes with it.
  if (ec) {
    std::fprintf(stderr, "session-server: TLS handshake failed: %s\n", ec.message().c_str());
    co_return;
  }
  co_await session.serve(transport::SessionStream::from_tls(nullptr, std::move(stream)));
}

// Plays the silent-tls fault itself, because that fault strikes before there is a session to play
// it. The other connections go on to handshake_then_serve.
asio::awaitable<void> accept_tls(asio::ip::tcp::acceptor& acceptor, asio::ssl::context& context, Roads& session,
                                 const Options& options) {
  // The connections of a peer that never answers the handshake: kept open,
  // never read, until the program ends.
  std::vector<asio::ip::tcp::socket> silent;
  std::uint64_t accepted = 0;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    ++accepted;
    // The count includes the connection just accepted. With fault_connections at 2, connections 1
    // and 2 stay silent and the third gets its handshake; at 0 all of them stay silent.
    if (options.fault == Fault::SilentTls &&
        (options.fault_connections == 0 || accepted <= options.fault_connections)) {
      std::fprintf(stderr, "session-server: TLS connection %llu: never answering the handshake\n",
                   static_cast<unsigned long long>(accepted));
      // The socket must be kept somewhere: destroyed at the end of this pass it would close, and
      // the peer would see an end instead of silence.
      silent.push_back(std::move(socket));
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), handshake_then_serve(std::move(socket), context, session),
                   asio::detached);
  }
}

// Port 0 lets the kernel pick a free port, which run() reads back from the acceptor. A step that
// fails throws, and run_program() turns that into exit code 1.
asio::ip::tcp::acceptor listen_loopback(asio::io_context& io, std::uint16_t port) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  // Has to come between open and bind: it needs an open socket and counts only for a bind still to
  // come. It lets a restart take a fixed port while old connections are still winding down.
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor;
}

int run(const Options& options) {
  // A start distance is given only for a draft's profile, so its presence decides how the road is
  // named.
  const bool draft = options.start_distance_m.has_value();
  auto road = options.route ? quillmost::session_server::Road::from_file(*options.route, draft)
                            : std::expected<quillmost::session_server::Road, quillmost::session_server::SessionServerError>(quillmost::session_server::Road::default_loop());
  if (!road) {
    std::fprintf(stderr, "session-server: %s\n", road.error().message().c_str());
    return 2;
  }

  // A single thread runs this context, so the coroutines and handlers on it never run at the same
  // time.
  asio::io_context io(1);
  Session home(io, options, std::move(*road));
  Roads session(io, options, home);

  asio::ip::tcp::acceptor tcp = listen_loopback(io, options.port);
  std::optional<asio::ip::tcp::acceptor> tls;
  std::optional<asio::ssl::context> context;
  // parse_options() lets a TLS port through only with both certificate and key, so the two
  // dereferences below hold a value.
  if (options.tls_port) {
    context.emplace(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->use_certificate_chain_file(*options.tls_cert);
    context->use_private_key_file(*options.tls_key, asio::ssl::context::pem);
    tls.emplace(listen_loopback(io, *options.tls_port));
  }

  // Printed once the sockets listen, so a port asked for as 0 shows as the real one. The flush
  // matters because standard output into a pipe is buffered, and a test waiting for "ready" would
  // otherwise not see it.
  std::printf("tcp_port=%u\n", static_cast<unsigned>(tcp.local_endpoint().port()));
  if (tls) std::printf("tls_port=%u\n", static_cast<unsigned>(tls->local_endpoint().port()));
  std::printf("ready\n");
  std::fflush(stdout);

  // Nothing is accepted until io.run() below; a client that connects earlier waits in the kernel's
  // listen queue.
  asio::co_spawn(io, accept_tcp(tcp, session, options.send_buffer_bytes), asio::detached);
  if (tls) asio::co_spawn(io, accept_tls(*tls, *context, session, options), asio::detached);
  home.start();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the context makes io.run() return without waiting for open connections to finish.
  signals.async_wait([&io](const std::error_code&, int) { io.stop(); });
  io.run();
  // Ended, on a signal or on its own (its last rider left). A stop asked for
  // from here on is held back: the signal set's end gives the signals their
  // default action again, which would turn a clean end into a kill.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  return 0;
}

// Settles the exit code: 0 for help or a clean end, 2 for a wrong command line or road, 1 for an
// exception out of run(), such as a port already taken.
int run_program(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = quillmost::session_server::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "session-server: %s\n\n%s", options.error().message().c_str(),
                 quillmost::session_server::usage().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(quillmost::session_server::usage().c_str(), stdout);
    return 0;
  }
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "session-server: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace quillmost::session_server

int main(int argc, char** argv) { return quillmost::session_server::run_program(argc, argv); }
