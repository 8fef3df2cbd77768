/*
 * Sends the code exchange and the refresh down one path: each builds its form, and
 * post_token_request posts it and turns the result into Tokens or an IssuerError. A failed send
 * becomes Unreachable with the client's own message, while any HTTP answer goes on to
 * read_token_answer.
 */
#include "identity/token_endpoint.hpp"

namespace quillmost::identity {

std::expected<Tokens, IssuerError> post_token_request(const transport::HttpClient& http, std::string_view token_url,
                                                      const std::vector<form::Pair>& pairs) {
  auto request = transport::HttpRequest::post_form(std::string(token_url), pairs, token_request_timeout);
  // A code, a verifier or a refresh token never goes out unencrypted, not
  // even to loopback.
  request.https_only = true;
  auto answer = http.send(request);
  if (!answer) return std::unexpected(IssuerError(IssuerError::Unreachable{answer.error().message()}));
  // Clamped before narrowing, because a plain cast wraps: 65736 would turn into 200 and pass for a
  // success. Clamped it is 65535, which reads as Refused, and a negative status becomes 0.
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
