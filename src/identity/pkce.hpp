#pragma once
// PKCE (RFC 7636, method S256) and the state of a browser sign-in, and the
// issuer's authorize address that carries them.

#include "common/form_url.hpp"
#include "identity/errors.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillmost::identity {

// 32 random bytes as 43 characters of unpadded base64url, or the random
// generator's error text.
std::expected<std::string, IdentityError> pkce_verifier();
// 16 random bytes as 22 characters.
std::expected<std::string, IdentityError> sign_in_state();
// The unpadded base64url SHA-256 digest of the verifier's characters.
std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:{port}/callback".
std::string redirect_address(std::uint16_t port);

// The authorize setting parsed as an absolute URL, then the eight query pairs
// (client_id, redirect_uri, response_type, scope, state, code_challenge,
// code_challenge_method, prompt) form-encoded after any query it already
// has. A URL that does not parse answers the parser's error text.
std::expected<std::string, IdentityError> build_authorize_url(std::string_view authorize_url, std::string_view client_id,
                                                            std::string_view scope, std::string_view redirect_uri,
                                                            std::string_view state, std::string_view challenge);

}  // namespace quillmost::identity
