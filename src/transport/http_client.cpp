#include "transport/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/form_url.hpp"
#include "transport/logging.hpp"

namespace quillmost::transport {

namespace {

// Headers of one answer beyond this are not an answer we want.
constexpr std::size_t max_header_bytes = 256 * 1024;
// A redirect the caller allows is followed this often at most: the updater's
// limit (release hosts hand downloads on through mirrors and storage), and
// still no looping forever.
constexpr long max_redirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string pem_of(const std::span<const Certificate> anchors) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  QUILLMOST_INVARIANT(bio != nullptr, "a memory BIO can be made");
  for (const auto& anchor : anchors) {
    QUILLMOST_INVARIANT(PEM_write_bio_X509(bio.get(), anchor.get()) == 1, "a parsed certificate writes as PEM");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

struct UrlParts {
  std::string scheme;
  std::string host;       // as in the address; an IPv6 literal keeps its brackets
  std::string authority;  // host, and ":port" when the address names one
  std::string path;       // without the query and fragment
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

HttpError off_https(const UrlParts& parts) {
  return HttpError{HttpError::Kind::BadAddress,
                   fmt::format("only HTTPS addresses may be called, not {}://{}", parts.scheme, parts.authority)};
}

std::expected<UrlParts, HttpError> split_url(const std::string& url) {
  const auto refuse = [](std::string why) {
    return std::unexpected(HttpError{HttpError::Kind::BadAddress, std::move(why)});
  };
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return refuse("the address could not be read: out of memory");
  // No default scheme and no white space: the address must be complete.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return refuse("the address is not valid");
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  parts.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  parts.authority = parts.host;
  if (const auto port = url_part(u.get(), CURLUPART_PORT)) parts.authority += ":" + *port;
  if (parts.host.empty()) return refuse("the address names no host");
  if (url_part(u.get(), CURLUPART_USER)) return refuse("the address may not carry a user name or password");
  if (parts.scheme == "https") return parts;
  if (parts.scheme == "http" && is_loopback_host(parts.host)) return parts;
  return std::unexpected(off_https(parts));
}

bool is_header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':';
  });
}

struct Receiver {
  const std::function<bool(const HttpProgress&)>* on_progress = nullptr;
  bool cancelled = false;
  int status = 0;
  std::size_t cap = 0;
  bool over_cap = false;
  std::size_t header_bytes = 0;
  bool headers_over_cap = false;
  std::string body;
  std::vector<HttpHeader> headers;
};

std::optional<std::string_view> content_length(const Receiver& r) {
  for (const auto& h : r.headers) {
    if (bytes::equal_ignoring_ascii_case(h.name, "Content-Length")) return std::string_view(h.value);
  }
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  if (n > r->cap - r->body.size()) {
    r->over_cap = true;
    return 0;  // aborts the transfer
  }
  r->body.append(data, n);
  if (*r->on_progress && !(*r->on_progress)(HttpProgress{r->status, content_length(*r), std::string_view(data, n)})) {
    r->cancelled = true;
    return 0;
  }
  return n;
}

int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* r = static_cast<Receiver*>(user);
  if (!(*r->on_progress)(HttpProgress{r->status, content_length(*r), {}})) {
    r->cancelled = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  const std::size_t n = size * count;
  r->header_bytes += n;
  if (r->header_bytes > max_header_bytes) {
    r->headers_over_cap = true;
    return 0;
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each status line (an interim 100, or the answer after a redirect)
  // starts a fresh header list: the caller sees the last answer's headers.
  if (line.starts_with("HTTP/")) {
    r->headers.clear();
    r->body.clear();
    const auto space = line.find(' ');
    r->status = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, r->status);
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  r->headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

std::string describe_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

HttpError failure(CURLcode code, const char* detail, const UrlParts& parts, const HttpRequest& request,
                  const Receiver& receiver) {
  using Kind = HttpError::Kind;
  const std::string why = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  const std::string& host = parts.authority;
  if (receiver.cancelled) return {Kind::Cancelled, fmt::format("the transfer from {} was stopped", host)};
  if (receiver.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return {Kind::TooLarge, fmt::format("the answer from {} is larger than {} bytes", host, request.max_answer_bytes)};
  if (receiver.headers_over_cap)
    return {Kind::TooLarge, fmt::format("the answer from {} has more than {} bytes of headers", host, max_header_bytes)};
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {Kind::TimedOut, fmt::format("{} did not answer within {}", host, describe_duration(request.timeout))};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {Kind::Unreachable, fmt::format("could not reach {}: {}", host, why)};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return {Kind::Tls, fmt::format("the secure connection to {} failed: {}", host, why)};
    case CURLE_TOO_MANY_REDIRECTS:
      return {Kind::Redirect, fmt::format("{} redirected more than {} times", host, max_redirects)};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {Kind::Redirect, fmt::format("{} redirected to an address that is not HTTPS", host)};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return {Kind::Protocol, fmt::format("{} gave an answer that is not valid HTTP: {}", host, why)};
    default:
      return {Kind::Unreachable, fmt::format("could not reach {}: {}", host, why)};
  }
}

const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpBody HttpBody::form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return HttpBody{"application/x-www-form-urlencoded", form::encode(pairs)};
}

HttpRequest HttpRequest::get(std::string url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

HttpRequest HttpRequest::post_json(std::string url, std::string json, std::chrono::milliseconds timeout) {
  HttpRequest request = get(std::move(url), timeout);
  request.method = HttpMethod::Post;
  request.body = HttpBody::json(std::move(json));
  return request;
}

HttpRequest HttpRequest::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs,
                                   std::chrono::milliseconds timeout) {
  HttpRequest request = get(std::move(url), timeout);
  request.method = HttpMethod::Post;
  request.body = HttpBody::form(pairs);
  return request;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (bytes::equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  if (bytes::equal_ignoring_ascii_case(host, "localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 as a dotted quad: four decimal numbers, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view digits = host.substr(start, dot - start);
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

HttpClient::HttpClient() : HttpClient(tls_client_config()) {}

HttpClient::HttpClient(TlsClientConfig tls) : anchors_pem_(pem_of(tls.anchors())) { global_init(); }

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  auto parts = split_url(request.url);
  if (!parts) return std::unexpected(parts.error());
  if (request.https_only && parts->scheme != "https") return std::unexpected(off_https(*parts));
  const bool loopback = is_loopback_host(parts->host);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  const auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    QUILLMOST_INVARIANT(next != nullptr, "a header line can be added");
    (void)header_list.release();
    header_list.reset(next);
  };
  for (const auto& h : request.headers) {
    if (!is_header_name(h.name) || !is_header_safe(h.value))
      return std::unexpected(HttpError{HttpError::Kind::BadRequest, "a header cannot be sent: it holds a line break"});
    add_header(h.name + ": " + h.value);
  }
  if (request.body) {
    if (!is_header_safe(request.body->content_type))
      return std::unexpected(HttpError{HttpError::Kind::BadRequest, "the body's content type cannot be sent"});
    // An empty type sends none (an empty header line keeps libcurl from
    // adding its own for the body).
    add_header(request.body->content_type.empty() ? std::string("Content-Type:")
                                                  : "Content-Type: " + request.body->content_type);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  add_header("Expect:");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  QUILLMOST_INVARIANT(easy != nullptr, "libcurl can make a transfer handle");
  CURL* c = easy.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Receiver receiver;
  receiver.cap = request.max_answer_bytes;
  receiver.on_progress = &request.on_progress;

  curl_blob anchors{const_cast<char*>(anchors_pem_.data()), anchors_pem_.size(), CURL_BLOB_NOCOPY};
  const auto timeout_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(request.timeout.count(), 1));

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Only our anchors: the machine's bundle and folder are switched off.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &anchors);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &receiver);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (request.on_progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &receiver);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  switch (request.method) {
    case HttpMethod::Get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::Post: curl_easy_setopt(c, CURLOPT_POST, 1L); break;
    case HttpMethod::Put:
    case HttpMethod::Delete: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_name(request.method)); break;
  }
  if (request.body || request.method == HttpMethod::Post || request.method == HttpMethod::Put) {
    static const char empty_body[] = "";
    const char* data = request.body ? request.body->bytes.data() : empty_body;
    const auto size = static_cast<curl_off_t>(request.body ? request.body->bytes.size() : 0);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, data);
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(c);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string where = fmt::format("{}://{}{}", parts->scheme, parts->authority, parts->path);
  if (code != CURLE_OK) {
    HttpError error = failure(code, error_text, *parts, request, receiver);
    logger(LogTarget::Http).debug("HTTP call failed", {{"method", method_name(request.method)},
                                        {"address", where},
                                        {"error", error.text},
                                        {"elapsed_ms", elapsed}});
    return std::unexpected(std::move(error));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  logger(LogTarget::Http).debug("HTTP call answered", {{"method", method_name(request.method)},
                                        {"address", where},
                                        {"status", status},
                                        {"elapsed_ms", elapsed}});
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.headers = std::move(receiver.headers);
  response.body = std::move(receiver.body);
  return response;
}

}  // namespace quillmost::transport
