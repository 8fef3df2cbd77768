#pragma once
// The one HTTP client of every outside call the program makes (the directory,
// the sign-in issuer, uploads, reports, updates), on libcurl.
//
//   HttpClient client;                                   // the built-in anchors
//   HttpRequest request = HttpRequest::post_json(url, body, std::chrono::seconds(10));
//   auto answer = client.send(request);                  // blocks the caller
//   if (answer && answer->status < 400) use(answer->body);
//
// Every call blocks its thread for at most its one overall time-out
// (name look-up, connecting, TLS, sending and reading together). Any answer
// that arrives, whatever its status, is a value; only "no answer" is an error.
//
// What the client enforces for every call:
// - HTTPS, except plain HTTP to a loopback host (127.0.0.0/8, ::1,
//   "localhost") unless the request is `https_only`; any other address fails
//   before anything is sent;
// - server certificates are checked against the anchors of the client's
//   TlsClientConfig only (the built-in ones; tests add their authority), never
//   the operating system's store;
// - redirects are not followed unless the request asks; followed ones stay on
//   HTTPS and count against the same time-out;
// - an answer larger than the request's cap is refused as a whole;
// - proxies come from the usual environment variables (https_proxy,
//   http_proxy, all_proxy, no_proxy); loopback addresses never use a proxy;
// - no connection is kept from one call to the next.
// Nothing of a body, a form or a header value is ever logged: only the
// method, the address without its query, the status and the time taken.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "transport/tls.hpp"

namespace quillmost::transport {

// A call that produced no answer.
struct HttpError {
  enum class Kind {
    BadAddress,   // not an address this client may call (also: not HTTPS)
    BadRequest,   // a header or content type that cannot be sent as given
    Unreachable,  // name look-up, connection or sending failed
    Tls,          // the TLS handshake or the server's certificate was refused
    TimedOut,     // the overall time-out passed
    TooLarge,     // the answer passed the request's size cap
    Redirect,     // a redirect that may not be followed (too many, or off HTTPS)
    Protocol,     // the server's answer was not valid HTTP
    Cancelled,    // the caller's progress callback stopped the transfer
  };
  Kind kind = Kind::Unreachable;
  std::string text;  // a sentence naming the host, never a body or secret

  const std::string& message() const { return text; }
  friend bool operator==(const HttpError&, const HttpError&) = default;
};
static_assert(RiderFacingError<HttpError>);

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

enum class HttpMethod { Get, Post, Put, Delete };

// Where a transfer stands, for a caller that follows a large answer piece by
// piece (an update package).
struct HttpProgress {
  int status = 0;                                   // of the answer being read; 0 before its status line
  std::optional<std::string_view> content_length;  // the header's text, as the server wrote it
  std::string_view piece;                           // the piece just received; empty when none came
};

struct HttpBody {
  std::string content_type;  // empty: no "Content-Type" is sent
  std::string bytes;

  // A JSON text, sent as "application/json".
  static HttpBody json(std::string text) { return HttpBody{"application/json", std::move(text)}; }
  // Pairs sent as "application/x-www-form-urlencoded" in the given order
  // (common/form_url.hpp).
  static HttpBody form(const std::vector<std::pair<std::string, std::string>>& pairs);
};

struct HttpRequest {
  // Far above any JSON answer of ours, far below what could exhaust memory.
  static constexpr std::size_t default_max_answer_bytes = 4 * 1024 * 1024;

  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent as given ("User-Agent" included); the client adds no header of its
  // own beyond the body's "Content-Type" (none for an empty type).
  std::vector<HttpHeader> headers;
  std::optional<HttpBody> body;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::size_t max_answer_bytes = default_max_answer_bytes;
  bool follow_redirects = false;
  // Plain HTTP is refused even to loopback: calls that carry the rider's
  // tokens (the directory, the sign-in issuer) never send them unencrypted.
  bool https_only = false;
  // Called on the calling thread with every piece of the answer's body as it
  // arrives (still gathered into the body, within the cap), and about once a
  // second with no piece while the transfer waits. Answering false ends the
  // call at once with Kind::Cancelled.
  std::function<bool(const HttpProgress&)> on_progress;

  static HttpRequest get(std::string url, std::chrono::milliseconds timeout);
  static HttpRequest post_json(std::string url, std::string json, std::chrono::milliseconds timeout);
  static HttpRequest post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::chrono::milliseconds timeout);
};

struct HttpResponse {
  int status = 0;
  // In the order received, names as the server wrote them; of the last
  // answer when redirects were followed.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Whether a plain-HTTP call to this URL's host is allowed (a loopback host).
bool is_loopback_host(std::string_view host);

class HttpClient {
 public:
  // Trusts the built-in anchors.
  HttpClient();
  // Trusts the anchors of `tls` (tests add their own authority to it).
  explicit HttpClient(TlsClientConfig tls);

  // Blocks until the answer, a failure or the request's time-out. Safe to
  // call from several threads at once.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  std::string anchors_pem_;
};

}  // namespace quillmost::transport
