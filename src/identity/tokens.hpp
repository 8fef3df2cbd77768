#pragma once
// The issuer's token endpoint: the answer record, the issuer's errors, the
// two form requests, and the claims of an ID token read without a signature
// check (the token comes straight from the token endpoint over TLS).

#include "common/errors.hpp"
#include "common/kind_error.hpp"
#include "common/form_url.hpp"
#include "common/json_record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmost::identity {

// A successful token answer. Other keys are ignored; null is absent.
struct Tokens {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};
constexpr auto json_record(json::Tag<Tokens>) {
  return json::record<Tokens>("Tokens", {.unknown = json::UnknownMembers::Skip},
                              json::field("access_token", &Tokens::access_token),
                              json::field("id_token", &Tokens::id_token),
                              json::field("refresh_token", &Tokens::refresh_token),
                              json::field("expires_in", &Tokens::expires_in));
}

// The ID token's payload. Other keys are ignored; null is absent.
struct IdClaims {
  std::string sub;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  std::optional<std::string> name;
  std::optional<std::int64_t> exp;  // Unix seconds
  std::optional<std::string> iss;
};
constexpr auto json_record(json::Tag<IdClaims>) {
  return json::record<IdClaims>("IdClaims", {.unknown = json::UnknownMembers::Skip},
                                json::field("sub", &IdClaims::sub),
                                json::field("given_name", &IdClaims::given_name),
                                json::field("family_name", &IdClaims::family_name),
                                json::field("name", &IdClaims::name),
                                json::field("exp", &IdClaims::exp),
                                json::field("iss", &IdClaims::iss));
}

// Why a token request failed.
struct IssuerKinds {
  struct Unreachable {
    std::string text;
  };
  struct Unexpected {
    std::string text;
  };
  struct BadIdToken {
    std::string text;
  };
  struct Refused {
    std::uint16_t status;
    std::string body;
  };
  using Kind = std::variant<Unreachable, Unexpected, BadIdToken, Refused>;

  static std::string sentence(const Unreachable& e);
  static std::string sentence(const Unexpected& e);
  static std::string sentence(const BadIdToken& e);
  static std::string sentence(const Refused& e);
};
using IssuerError = KindError<IssuerKinds>;
static_assert(RiderFacingError<IssuerError>);

// The pairs of the code exchange and of the refresh, in their order.
std::vector<form::Pair> code_exchange_form(std::string_view client_id, std::string_view redirect_uri,
                                           std::string_view code, std::string_view verifier);
std::vector<form::Pair> refresh_form(std::string_view client_id, std::string_view refresh_token);

// What an HTTP answer of the token endpoint means: a status of 400 or above is
// Refused with the body as it came; anything else must be one Tokens object.
std::expected<Tokens, IssuerError> read_token_answer(std::uint16_t status, std::string_view body);

// The claims of a JWT's payload (its second "."-separated piece, unpadded
// base64url, one JSON object). Every failure is BadIdToken.
std::expected<IdClaims, IssuerError> decode_id_claims(std::string_view id_token);

// (first name, last name) from given_name/family_name, else from `name`
// split at its last white space; nothing when no name is there.
std::optional<std::pair<std::string, std::string>> display_names(const IdClaims& claims);

}  // namespace quillmost::identity
