/*
 * Loads the session, asks the issuer and saves, in that order; each step that fails ends the
 * refresh with its own error kind, and nothing is saved before the issuer has answered.
 */
#include "identity/refresh.hpp"

#include "identity/token_endpoint.hpp"

namespace quillmost::identity {

std::expected<Tokens, RefreshError> refresh_session(SessionStore& store, const transport::HttpClient& http,
                                                    std::string_view token_url, std::string_view client_id,
                                                    std::chrono::system_clock::time_point now) {
  auto loaded = store.load();
  // The outer layer tells whether the store could be read, the inner one whether it holds a
  // session.
  if (!loaded) return std::unexpected(RefreshError{RefreshError::Store{std::move(loaded.error())}});
  if (!*loaded) return std::unexpected(RefreshError{RefreshError::NoSession{}});
  Wire stored = std::move(**loaded);

  auto tokens = request_refresh(http, token_url, client_id, stored.refresh_token);
  if (!tokens) return std::unexpected(RefreshError{RefreshError::Issuer{std::move(tokens.error())}});

  // The subject is moved, but the refresh token is copied because the tokens are still returned
  // below.
  Wire renewed{std::move(stored.sub), tokens->refresh_token.value_or(stored.refresh_token), now};
  if (auto claims = decode_id_claims(tokens->id_token)) renewed.sub = std::move(claims->sub);
  if (auto saved = store.save(renewed); !saved) {
    return std::unexpected(RefreshError{RefreshError::NotSaved{std::move(saved.error())}});
  }
  return std::move(*tokens);
}

}  // namespace quillmost::identity
