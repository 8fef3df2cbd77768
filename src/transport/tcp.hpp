#pragma once
// Opening the TCP connection to a session server.
//
//   auto stream = co_await connect_tcp(endpoint);            // plain TCP (loopback)
//   auto socket = co_await connect_tls_socket("ride.example", 443);  // then tls_handshake
//
// Nothing here has a time limit of its own; the caller bounds each stage.
// A cancelled connect ends with asio's operation_aborted std::system_error
// (see session_stream.hpp). No socket options are set.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "transport/io_error.hpp"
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

}  // namespace quillmost::transport
