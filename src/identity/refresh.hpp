#pragma once
// Renewing the stored session at the token endpoint: the stored refresh
// token buys fresh tokens, and the session is saved again with the new
// refresh token (or the old one when the issuer sends none), the subject of
// the new ID token (or the stored one when its claims do not read) and a new
// verification time.

#include "identity/session_store.hpp"
#include "identity/tokens.hpp"
#include "transport/http_client.hpp"

#include <chrono>
#include <expected>
#include <string_view>
#include <variant>

namespace quillmost::identity {

// Why a refresh failed. It has no text of its own: the directory client
// turns it into its sign-in or unreachable error.
struct RefreshError {
  struct NoSession {};
  struct Store {
    SessionStoreError error;
  };
  struct Issuer {
    IssuerError error;
  };
  struct NotSaved {
    SessionStoreError error;
  };
  std::variant<NoSession, Store, Issuer, NotSaved> kind;
};

std::expected<Tokens, RefreshError> refresh_session(SessionStore& store, const transport::HttpClient& http,
                                                    std::string_view token_url, std::string_view client_id,
                                                    std::chrono::system_clock::time_point now);

}  // namespace quillmost::identity
