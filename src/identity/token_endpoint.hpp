#pragma once
// The two form requests to the issuer's token endpoint: the code exchange of
// a browser sign-in and the refresh of a stored session. Public client: no
// secret, no authorization header; the code is proven by the PKCE verifier.

#include "identity/tokens.hpp"
#include "transport/http_client.hpp"

#include <chrono>
#include <expected>
#include <string_view>
#include <vector>

namespace quillmost::identity {

// Every token request is bounded by this time-out as a whole.
inline constexpr std::chrono::seconds token_request_timeout{30};

// POSTs the form to the token endpoint (HTTPS only: any other address fails
// as Unreachable before anything is sent; redirects are not followed) and
// reads the answer by read_token_answer.
std::expected<Tokens, IssuerError> post_token_request(const transport::HttpClient& http, std::string_view token_url,
                                                      const std::vector<form::Pair>& pairs);

std::expected<Tokens, IssuerError> exchange_code(const transport::HttpClient& http, std::string_view token_url,
                                                 std::string_view client_id, std::string_view redirect_uri,
                                                 std::string_view code, std::string_view verifier);

std::expected<Tokens, IssuerError> request_refresh(const transport::HttpClient& http, std::string_view token_url,
                                                   std::string_view client_id, std::string_view refresh_token);

}  // namespace quillmost::identity
