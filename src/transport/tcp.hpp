#pragma once
// Opening the TCP connection to a session server.
//
//   auto stream = co_await connect_tcp(endpoint);            // plain TCP (loopback)
//   auto socket = co_await connect_tls_socket("ride.example", 443);  // then tls_handshake
//
// Nothing here has a time limit of its own; the caller bounds each stage.
// A cancelled connect ends with asio's operation_aborted std::system_error
// (see session_stream.hpp). No socket options are set.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "transport/errors.hpp"
#include "transport/session_stream.hpp"

namespace quillmost::transport {

// Connects to one socket address; the operating system's error on failure.
// Only loopback addresses are dialled: any other is refused with
// "{address} is not on this machine and has no name to encrypt to".
asio::awaitable<std::expected<SessionStream, IoError>> connect_tcp(asio::ip::tcp::endpoint endpoint);

// Resolves `host` (an IPv4 or IPv6 literal is used as it is; other names go
// through the system's resolver off the runtime's threads) and connects to
// the addresses in turn until one answers. Fails with the last address's
// error, or "could not resolve to any address" when there was none.
asio::awaitable<std::expected<asio::ip::tcp::socket, IoError>> connect_tls_socket(std::string_view host,
                                                                                 std::uint16_t port);

// Tries the addresses one after the other; the first that connects wins.
asio::awaitable<std::expected<asio::ip::tcp::socket, IoError>> connect_first(
    std::span<const asio::ip::tcp::endpoint> endpoints);

namespace detail {
// The system's resolver cannot be interrupted once it has started: a lookup
// that hangs would hold its caller past any time limit. connect_tls_socket
// therefore only waits for the lookup's answer, and a cancelled wait leaves
// the lookup to finish on its own, its answer dropped.
using LookupAnswer = std::function<void(std::error_code, std::vector<asio::ip::tcp::endpoint>)>;
// Starts looking `host` up; `answer` is called once, from any thread.
using StartLookup =
    std::function<void(asio::any_io_executor, std::string host, std::uint16_t port, LookupAnswer answer)>;
// The lookup connect_tls_socket starts: the system's resolver unless a test
// stands another in (an empty function restores the system's).
void set_start_lookup(StartLookup start);
}  // namespace detail

}  // namespace quillmost::transport
