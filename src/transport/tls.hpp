#pragma once
// TLS for a session connection: the server name, the client configuration
// and the handshake.
//
//   auto name = session_server_name(host);                 // checked first
//   auto socket = co_await connect_tls_socket(host, port);
//   auto stream = co_await tls_handshake(tls_client_config(), *name, std::move(*socket));
//
// The configuration speaks TLS 1.3 and 1.2 (nothing older), sends the server
// name (SNI) for DNS names, checks the certificate against the server name
// (DNS name or IP address), offers no client certificate and no ALPN, and
// trusts only the root authorities carried inside the program, never the
// operating system's store. No revocation lists are consulted.

#include <openssl/x509.h>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/errors.hpp"
#include "transport/session_stream.hpp"

namespace quillmost::transport {

// The name a TLS connection is made to: a DNS name or an IP address literal.
class ServerName {
 public:
  const std::string& text() const { return text_; }
  bool is_ip_address() const { return ip_; }

 private:
  friend std::expected<ServerName, IoError> session_server_name(std::string_view host);
  ServerName(std::string text, bool ip) : text_(std::move(text)), ip_(ip) {}
  std::string text_;
  bool ip_ = false;
};

// The TLS server name of a host text, or the invalid-input error
// "{host} is not a valid server name".
std::expected<ServerName, IoError> session_server_name(std::string_view host);

using Certificate = std::shared_ptr<X509>;

// The root authorities built into the program, parsed once.
std::span<const Certificate> built_in_trust_anchors();

// The certificates of a PEM text (one or more CERTIFICATE blocks).
std::expected<std::vector<Certificate>, IoError> parse_certificates_pem(std::string_view pem);

// What a TLS connection trusts. Built afresh for each connection.
class TlsClientConfig {
 public:
  // Trusts exactly `anchors`.
  explicit TlsClientConfig(std::vector<Certificate> anchors) : anchors_(std::move(anchors)) {}

  std::span<const Certificate> anchors() const { return anchors_; }
  // Also trusts the authorities of `pem`. This is how tests bring their own
  // authority; the program itself never calls it.
  std::expected<void, IoError> add_anchors_pem(std::string_view pem);

 private:
  std::vector<Certificate> anchors_;
};

// A development run (`make run`) trusts one more authority, named by this
// variable as a PEM file: the loopback stand-ins' own. Nothing sets it by
// default and a release never ships it; unset, only the built-in anchors count.
inline constexpr const char* development_authority_variable = "QUILLMOST_DEV_AUTHORITY";

// The configuration of every connection of the program: the built-in anchors,
// and the development authority when the variable names one (an unreadable
// or damaged file is logged and left out).
TlsClientConfig tls_client_config();
// The same from the variable's value (null or empty: unset).
TlsClientConfig tls_client_config_for(const char* development_authority);

// Runs the client handshake on a connected socket. A refused certificate
// fails with the TLS layer's text followed by the verifier's reason (for
// example "... : Hostname mismatch").
asio::awaitable<std::expected<SessionStream, IoError>> tls_handshake(const TlsClientConfig& config,
                                                                     const ServerName& name,
                                                                     asio::ip::tcp::socket socket);

}  // namespace quillmost::transport
