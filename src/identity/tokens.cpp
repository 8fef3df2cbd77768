/*
 * Builds the token request forms, reads the answers and takes display names from the ID token.
 * Tokens come out of read_token_answer; their id_token can go to decode_id_claims, and the claims
 * from there to display_names. Failures on the way are returned as IssuerError values whose
 * sentences carry the detail text of the step that failed.
 */
#include "identity/tokens.hpp"

#include "common/bytes.hpp"

#include <fmt/format.h>

namespace quillmost::identity {

std::string IssuerKinds::sentence(const Unreachable& e) { return "could not reach the issuer: " + e.text; }
std::string IssuerKinds::sentence(const Unexpected& e) {
  return "the issuer's reply was not the shape we expect: " + e.text;
}
std::string IssuerKinds::sentence(const BadIdToken& e) { return "the id token is not a readable JWT: " + e.text; }
std::string IssuerKinds::sentence(const Refused& e) { return fmt::format("the issuer refused: {} {}", e.status, e.body); }

std::vector<form::Pair> code_exchange_form(std::string_view client_id, std::string_view redirect_uri,
                                           std::string_view code, std::string_view verifier) {
  return {{"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"redirect_uri", std::string(redirect_uri)},
          {"client_id", std::string(client_id)},
          {"code_verifier", std::string(verifier)}};
}

std::vector<form::Pair> refresh_form(std::string_view client_id, std::string_view refresh_token) {
  return {{"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)},
          {"client_id", std::string(client_id)}};
}

std::expected<Tokens, IssuerError> read_token_answer(std::uint16_t status, std::string_view body) {
  // Only 400 and above count as refusals. A 302 with an HTML page goes on to the JSON reader and
  // ends as Unexpected.
  if (status >= 400) return std::unexpected(IssuerError(IssuerError::Refused{status, std::string(body)}));
  auto tokens = json::read_text<Tokens>(body);
  if (!tokens) return std::unexpected(IssuerError(IssuerError::Unexpected{tokens.error().message()}));
  return std::move(*tokens);
}

std::expected<IdClaims, IssuerError> decode_id_claims(std::string_view id_token) {
  const std::size_t first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos) {
    return std::unexpected(IssuerError(IssuerError::BadIdToken{"no payload segment"}));
  }
  std::string_view payload = id_token.substr(first_dot + 1);
  // Without a second dot find gives npos, and substr then keeps the whole rest, so a token of two
  // pieces still decodes.
  payload = payload.substr(0, payload.find('.'));
  auto bytes = bytes::base64url_decode(payload);
  if (!bytes) return std::unexpected(IssuerError(IssuerError::BadIdToken{bytes.error().message()}));
  // A view into `bytes`, which has to stay alive until the claims are read.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto claims = json::read_text<IdClaims>(text);
  if (!claims) return std::unexpected(IssuerError(IssuerError::BadIdToken{claims.error().message()}));
  return std::move(*claims);
}

namespace {

// Absent and blank text both become the empty string, so display_names needs just one test for
// either.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(bytes::trim_unicode_whitespace(*text)) : std::string();
}

// The offset and length of the last white-space character of `text`, if any.
std::optional<std::pair<std::size_t, std::size_t>> last_white_space(std::string_view text) {
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = bytes::utf8_sequence_length(text, i);
    // A length of 0 would leave `i` in place and the loop would never end; stepping one byte gets
    // past such input.
    if (n == 0) n = 1;
    // A character is white space exactly when trimming removes it on its own.
    if (bytes::trim_unicode_whitespace(text.substr(i, n)).empty()) found = std::pair{i, n};
    i += n;
  }
  return found;
}

}  // namespace

// A non-empty given or family name settles the result and `name` is not consulted, so a family
// name alone gives an empty first name.
std::optional<std::pair<std::string, std::string>> display_names(const IdClaims& claims) {
  std::string first = trimmed(claims.given_name);
  std::string family = trimmed(claims.family_name);
  if (!family.empty()) return std::pair{std::move(first), std::move(family)};
  if (!first.empty()) return std::pair{std::move(first), std::string()};
  const std::string name = trimmed(claims.name);
  if (name.empty()) return std::nullopt;
  // `name` is already trimmed, so a space found here has text on both sides. For "Ann Marie  Lee"
  // it is at offset 10, length 1: the part before trims to "Ann Marie" and the rest from 11 is
  // "Lee". The length matters for wide spaces, which take several bytes in UTF-8.
  const auto space = last_white_space(name);
  if (!space) return std::pair{name, std::string()};
  const std::string_view before(name.data(), space->first);
  std::string before_trimmed(bytes::trim_unicode_whitespace(before));
  return std::pair{std::move(before_trimmed), name.substr(space->first + space->second)};
}

}  // namespace quillmost::identity
