/*
 * Turns a host text into a checked server name, builds the set of root certificates a connection
 * trusts, and runs the client handshake that joins the two. The built-in certificates are parsed
 * once and shared by later configurations, while each handshake gets its own OpenSSL context and
 * fills that context's store from the configuration it was given. The checked name feeds both the
 * server name sent out and the certificate check. Ordinary failures come back as IoError values,
 * but cancellation leaves the handshake as an exception.
 */
#include "transport/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/errors.hpp"
#include "transport/cancellation.hpp"
#include "transport/logging.hpp"

namespace quillmost::transport {

namespace detail {
// One PEM text held as bytes and defined elsewhere. The length travels separately because an array
// declared without a bound has no known size here, and the count is what the parsed result is
// checked against.
extern const unsigned char trust_anchors_pem[];
extern const std::size_t trust_anchors_pem_size;
extern const std::size_t trust_anchors_count;
}  // namespace detail

namespace {

// Delivers the error code as a value instead of throwing it, so the handshake can still ask
// OpenSSL for the verifier's reason.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A DNS name as a certificate can name it: dot-separated labels of 1 to 63
// letters, digits, hyphens and underscores, no label starting or ending with a
// hyphen, 253 bytes at most, one optional trailing dot, and a last label that
// is not all digits (such a text is an address, not a name).
bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Measured after the trailing dot is gone, so 253 bytes plus a dot still pass, and a lone "." is
  // refused as empty.
  if (name.empty() || name.size() > 253) return false;
  bool all_digits_last = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.size() - start : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Reset for each label, so after the loop it speaks of the last one only: "1.2.3" is refused,
    // "3.example" is not.
    all_digits_last = true;
    for (char c : label) {
      if (!is_label_char(c)) return false;
      if (c < '0' || c > '9') all_digits_last = false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !all_digits_last;
}

// Takes the oldest queued error and empties the rest of this thread's queue, so that nothing left
// over is blamed on a later OpenSSL call.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no certificate found";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

std::expected<ServerName, IoError> session_server_name(std::string_view host) {
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  // A scoped IPv6 address (fe80::1%eth0) names an interface of this machine,
  // which no certificate can carry.
  const bool scoped = !ec && address.is_v6() && address.to_v6().scope_id() != 0;
  if (!ec && !scoped) return ServerName(address.to_string(), true);
  // An address that parsed and got this far must be a scoped one, since the others returned above.
  // The '%' test also refuses scoped texts that did not parse.
  if (!ec || host.find('%') != std::string_view::npos)
    return std::unexpected(IoError::invalid_input(fmt::format("{} is not a valid server name", host)));
  if (is_dns_name(host)) {
    std::string name(host);
    // The dot is dropped because certificates carry names without it: "ride.example.com." is
    // checked as "ride.example.com". The name is not empty here, as is_dns_name refuses that.
    if (name.back() == '.') name.pop_back();
    return ServerName(std::move(name), false);
  }
  return std::unexpected(IoError::invalid_input(fmt::format("{} is not a valid server name", host)));
}

// All or nothing: one damaged block after several good ones fails the whole text, and the good
// ones are released with the vector.
std::expected<std::vector<Certificate>, IoError> parse_certificates_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return std::unexpected(IoError::invalid_input("could not read the certificates: out of memory"));
  std::vector<Certificate> certificates;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The reader hands over ownership, so the shared pointer must release the certificate with
    // X509_free rather than delete.
    certificates.emplace_back(cert, &X509_free);
  }
  // The loop ends on the first block that does not read: the end of the text
  // is the expected one, anything else is a damaged certificate.
  const unsigned long last = ERR_peek_last_error();
  // Text without a single certificate ends with this same reason, so the emptiness check is what
  // turns "not a certificate" into an error.
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE && !certificates.empty()) {
    ERR_clear_error();
    return certificates;
  }
  if (certificates.empty() || last != 0)
    return std::unexpected(IoError::invalid_input("could not read the certificates: " + openssl_error_text()));
  return certificates;
}

std::span<const Certificate> built_in_trust_anchors() {
  // A function-local static is initialised once even when threads race to it, and it lives on, so
  // the returned span stays valid.
  static const std::vector<Certificate> anchors = [] {
    const std::string_view pem(reinterpret_cast<const char*>(detail::trust_anchors_pem), detail::trust_anchors_pem_size);
    auto parsed = parse_certificates_pem(pem);
    QUILLMOST_INVARIANT(parsed.has_value(), "the built-in trust anchors parse");
    QUILLMOST_INVARIANT(parsed->size() == detail::trust_anchors_count, "every built-in trust anchor parses");
    return std::move(*parsed);
  }();
  return anchors;
}

// Parses before touching anchors_, so a refused text leaves the configuration as it was.
std::expected<void, IoError> TlsClientConfig::add_anchors_pem(std::string_view pem) {
  auto parsed = parse_certificates_pem(pem);
  if (!parsed) return std::unexpected(parsed.error());
  anchors_.insert(anchors_.end(), parsed->begin(), parsed->end());
  return {};
}

TlsClientConfig tls_client_config_for(const char* development_authority) {
  const auto anchors = built_in_trust_anchors();
  TlsClientConfig config(std::vector<Certificate>(anchors.begin(), anchors.end()));
  if (development_authority == nullptr || *development_authority == '\0') return config;
  std::ifstream file(development_authority, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // A file that did not open is already in a failed state. An empty one passes here and is refused
  // as PEM below.
  if (!file) {
    logger(LogTarget::Http).error("the development authority could not be read, so it is not trusted",
                                 {{"path", development_authority}});
    return config;
  }
  if (auto added = config.add_anchors_pem(text.str()); !added) {
    logger(LogTarget::Http).error("the development authority is not a certificate, so it is not trusted",
                                 {{"path", development_authority}, {"error", added.error().message()}});
    return config;
  }
  logger(LogTarget::Http).warn("trusting a development authority besides the built-in ones",
                              {{"path", development_authority}});
  return config;
}

// Reads the environment on each call; a missing variable gives null, which counts as unset.
TlsClientConfig tls_client_config() { return tls_client_config_for(std::getenv(development_authority_variable)); }

// Takes `config` and `name` by reference, so both must outlive the awaited handshake. The socket
// is moved in and is gone even on failure.
asio::awaitable<std::expected<SessionStream, IoError>> tls_handshake(const TlsClientConfig& config,
                                                                     const ServerName& name,
                                                                     asio::ip::tcp::socket socket) {
  try {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Only the anchors of the configuration: the system's store is never loaded.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& anchor : config.anchors()) {
      // The store takes its own reference to the certificate. The error queue is emptied so that a
      // leftover entry is not mistaken for a handshake failure.
      if (X509_STORE_add_cert(store, anchor.get()) != 1) ERR_clear_error();  // a duplicate is harmless
    }
    context->set_verify_mode(asio::ssl::verify_peer);

    auto stream = std::make_unique<TlsSocket>(std::move(socket), *context);
    SSL* ssl = stream->native_handle();
    // Refuses patterns such as "w*.example.com"; a whole-label "*.example.com" still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = false;
    if (name.is_ip_address()) {
      // Addresses are checked against the certificate but never sent as SNI.
      named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.text().c_str()) == 1;
    } else {
      // The first call sends the name, the second makes the verifier compare it. Without the
      // second, a certificate issued for another host by a trusted authority would pass.
      named = SSL_set_tlsext_host_name(ssl, name.text().c_str()) == 1 && SSL_set1_host(ssl, name.text().c_str()) == 1;
    }
    if (!named) co_return std::unexpected(IoError::invalid_input(fmt::format("{} is not a valid server name", name.text())));

    auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::client, as_tuple_awaitable);
    // An aborted operation counts as cancellation only if the caller asked for it; otherwise it is
    // reported below as an ordinary error.
    if (detail::is_aborted(ec) && co_await detail::caller_cancelled()) detail::throw_cancelled();
    if (ec) {
      std::string text = ec.message();
      const long verified = SSL_get_verify_result(ssl);
      // The result stays X509_V_OK when the handshake failed for another reason, such as a closed
      // connection, and then nothing is appended.
      if (verified != X509_V_OK) text += fmt::format(": {}", X509_verify_cert_error_string(verified));
      co_return std::unexpected(IoError{ec, std::move(text)});
    }
    co_return SessionStream::from_tls(std::move(context), std::move(stream));
  } catch (const std::system_error& e) {
    if (detail::is_aborted(e.code())) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

}  // namespace quillmost::transport
