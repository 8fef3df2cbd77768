/*
 * Makes the random and derived values of a browser sign-in and assembles the address to open.
 * random_text supplies both the verifier and the state, and pkce_challenge hashes the verifier.
 * build_authorize_url sends the challenge and not the verifier, so the caller has to keep the
 * verifier for the token request that follows.
 */
#include "identity/pkce.hpp"

#include "common/bytes.hpp"
#include "common/digest.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace quillmost::identity {

namespace {

std::expected<std::string, IdentityError> random_text(std::size_t n) {
  bytes::Bytes raw(n);
  // RAND_bytes answers 1 on success and 0 or -1 otherwise, so a plain truth test would take -1 for
  // success.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::unexpected(IdentityError(std::string("the system's random generator failed: ") + text));
  }
  // Six bits go into each character, rounded up: 32 bytes are 256 bits and give 43 characters, 16
  // bytes are 128 bits and give 22.
  return bytes::base64url_encode(raw);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::expected<std::string, IdentityError> pkce_verifier() { return random_text(32); }
std::expected<std::string, IdentityError> sign_in_state() { return random_text(16); }

std::string pkce_challenge(std::string_view verifier) {
  const auto digest = digest::sha256(verifier);
  return bytes::base64url_encode(digest);
}

std::string redirect_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

std::expected<std::string, IdentityError> build_authorize_url(std::string_view authorize_url, std::string_view client_id,
                                                            std::string_view scope, std::string_view redirect_uri,
                                                            std::string_view state, std::string_view challenge) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(IdentityError("out of memory"));
  // The URL library needs a terminated string, which a string_view does not promise.
  const std::string text(authorize_url);
  // With flags 0 the library does not guess a scheme, so text without one is refused here.
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(IdentityError(std::string(curl_url_strerror(rc))));
  }
  // The query and fragment are put back by hand: the URL library would write
  // the escapes of the added pairs in lower case.
  const auto take_part = [&](CURLUPart part) {
    std::string text;
    char* raw = nullptr;
    if (curl_url_get(url.get(), part, &raw, 0) == CURLUE_OK && raw != nullptr) {
      std::unique_ptr<char, CurlTextDeleter> owned(raw);
      text = raw;
    }
    curl_url_set(url.get(), part, nullptr, 0);
    return text;
  };
  std::string query = take_part(CURLUPART_QUERY);
  const std::string fragment = take_part(CURLUPART_FRAGMENT);
  const std::vector<form::Pair> pairs = {
      {"client_id", std::string(client_id)},     {"redirect_uri", std::string(redirect_uri)},
      {"response_type", "code"},                 {"scope", std::string(scope)},
      {"state", std::string(state)},             {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},         {"prompt", "consent"}};
  // The setting's own pairs stay in front: "tenant=a%20b" becomes "tenant=a%20b&client_id=...".
  if (!query.empty()) query += '&';
  query += form::encode(pairs);
  char* base = nullptr;
  // Both parts were cleared above, so this address ends before the "?" and the query can be
  // appended, then the fragment, which has to come last.
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &base, 0); rc != CURLUE_OK) {
    return std::unexpected(IdentityError(std::string(curl_url_strerror(rc))));
  }
  std::unique_ptr<char, CurlTextDeleter> owned(base);
  std::string whole = std::string(base) + "?" + query;
  if (!fragment.empty()) whole += "#" + fragment;
  return whole;
}

}  // namespace quillmost::identity
