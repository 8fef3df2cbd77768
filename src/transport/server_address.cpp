#include "transport/server_address.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <sstream>

#include "common/bytes.hpp"

namespace quillmost::transport {
namespace {

// One leading plus is dropped and the rest must be digits, so "+", "-80" and "++80" give nothing.
// 65536 fits in an unsigned and is turned away by the range check; a number too big for an
// unsigned is turned away by the error from from_chars. Port 0 is accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An IPv4 address and a port, or a bracketed IPv6 address and a port: the
// whole text, nothing around it.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view address_text;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // In "[::1]:47000" the bracket closes at index 4, so the address is the three characters from
    // index 1 and the port starts at index 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    address_text = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    address_text = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // The socket form takes a plain decimal port only; "+80" is left to the
  // host form, which reads the same port.
  if (port_text.empty() || port_text.front() == '+') return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  std::error_code error;
  const std::string address_string(address_text);
  if (v6) {
    // A zone (fe80::1%eth0) is no part of the standard socket syntax.
    if (address_string.find('%') != std::string::npos) return std::nullopt;
    const auto address = asio::ip::make_address_v6(address_string, error);
    if (error) return std::nullopt;
    return asio::ip::tcp::endpoint(address, *port);
  }
  // Four decimal numbers, nothing else (inet_pton's strict dotted quad).
  const auto address = asio::ip::make_address_v4(address_string, error);
  // A host name such as ridehost:8443 gets as far as this, fails as an IPv4 address and is left to
  // the host form.
  if (error) return std::nullopt;
  return asio::ip::tcp::endpoint(address, *port);
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

}  // namespace

std::expected<ServerAddress, ServerAddressError> split_server_address(std::string_view text) {
  text = bytes::trim_unicode_whitespace(text);
  if (text.empty()) return std::unexpected(ServerAddressError("no server address given"));
  if (auto socket = parse_socket_address(text)) return ServerAddress{*socket};

  std::string_view host = text;
  std::uint16_t port = default_server_port;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    const auto parsed = parse_port(port_text);
    if (!parsed) return std::unexpected(ServerAddressError(fmt::format("{} is not a port", port_text)));
    port = *parsed;
  }
  if (host.empty()) return std::unexpected(ServerAddressError("no host given"));
  if (bytes::equal_ignoring_ascii_case(host, "localhost")) {
    return ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)};
  }
  return ServerAddress{HostPort{std::string(host), port}};
}

std::expected<ServerAddress, ServerAddressError> parse_server_address(std::string_view text) {
  auto address = split_server_address(text);
  if (!address) return address;
  if (const auto* socket = address->socket()) {
    const auto& ip = socket->address();
    const bool loopback = ip.is_v4() ? (ip.to_v4().to_bytes()[0] == 127) : ip.to_v6() == asio::ip::address_v6::loopback();
    if (!loopback) {
      return std::unexpected(ServerAddressError(
          fmt::format("{} is not on this machine and has no name to encrypt to", endpoint_text(*socket))));
    }
  }
  return address;
}

std::string server_address_text(const ServerAddress& address) {
  // The variant holds one of the two, so without a host there is a socket to dereference.
  if (const auto* host = address.host()) return fmt::format("{}:{}", host->host, host->port);
  return endpoint_text(*address.socket());
}

}  // namespace quillmost::transport
