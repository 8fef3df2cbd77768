#pragma once
// Where a session server is: a socket address on this machine, reached over
// plain TCP, or a host name with a port, reached over TLS with the host as
// the server name. Plain connections never leave this machine, so an address
// literal is accepted only when it is a loopback address.
//
//   auto address = parse_server_address("ride.example.org:8443");
//   if (!address) show(address.error());          // the rider's sentence
//   server_address_text(*address);                // "ride.example.org:8443"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "common/sentence_error.hpp"

namespace quillmost::transport {

struct HostPort {
  std::string host;  // as written, letter case kept
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

struct ServerAddress {
  std::variant<asio::ip::tcp::endpoint, HostPort> value;

  const asio::ip::tcp::endpoint* socket() const { return std::get_if<asio::ip::tcp::endpoint>(&value); }
  const HostPort* host() const { return std::get_if<HostPort>(&value); }
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

inline constexpr std::uint16_t default_server_port = 443;

// Why a text is no server address, as the sentence the rider sees.
struct ServerAddressErrorTag;
using ServerAddressError = SentenceError<ServerAddressErrorTag>;
static_assert(RiderFacingError<ServerAddressError>);

// The address of a text, or the sentence that says why it is none. Only
// loopback address literals are accepted (127.x.y.z, ::1).
std::expected<ServerAddress, ServerAddressError> parse_server_address(std::string_view text);

// The same without the loopback rule.
std::expected<ServerAddress, ServerAddressError> split_server_address(std::string_view text);

// "host:port", or the socket address's standard text ("[::1]:47000").
std::string server_address_text(const ServerAddress& address);

}  // namespace quillmost::transport
