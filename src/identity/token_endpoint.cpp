#include "identity/token_endpoint.hpp"

#include <cctype>

namespace quillmost::identity {

namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<Tokens, IssuerError> post_token_request(const transport::HttpClient& http, std::string_view token_url,
                                                      const std::vector<form::Pair>& pairs) {
  // The client allows plain HTTP to loopback; a token request never goes
  // out unencrypted.
  if (!is_https(token_url)) {
    return std::unexpected(
        IssuerError(IssuerError::Unreachable{std::string(token_url) + " is not an https address"}));
  }
  auto answer = http.send(transport::HttpRequest::post_form(std::string(token_url), pairs, token_request_timeout));
  if (!answer) return std::unexpected(IssuerError(IssuerError::Unreachable{answer.error().message()}));
  const auto status = static_cast<std::uint16_t>(answer->status < 0 ? 0 : answer->status > 65535 ? 65535 : answer->status);
  return read_token_answer(status, answer->body);
}

std::expected<Tokens, IssuerError> exchange_code(const transport::HttpClient& http, std::string_view token_url,
                                                 std::string_view client_id, std::string_view redirect_uri,
                                                 std::string_view code, std::string_view verifier) {
  return post_token_request(http, token_url, code_exchange_form(client_id, redirect_uri, code, verifier));
}

std::expected<Tokens, IssuerError> request_refresh(const transport::HttpClient& http, std::string_view token_url,
                                                   std::string_view client_id, std::string_view refresh_token) {
  return post_token_request(http, token_url, refresh_form(client_id, refresh_token));
}

}  // namespace quillmost::identity
