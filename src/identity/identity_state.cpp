/*
 * Holds what the identity commands share: the session store, a cached ID token, the remembered
 * names and the last download address. current_id_token answers from the cache or refreshes
 * through the stored session, and translates the refresh's failures into directory errors. Token,
 * names and address each have their own mutex, so a slow refresh does not hold up readers of the
 * other two.
 */
#include "identity/identity_state.hpp"

#include "identity/refresh.hpp"
#include "identity/tokens.hpp"

#include <limits>

namespace quillmost::identity {

IdentityState::IdentityState(SignInSettings settings, std::unique_ptr<SessionStore> store,
                             transport::HttpClient http, Clock clock)
    : settings_(std::move(settings)),
      store_(std::move(store)),
      http_(std::move(http)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::expected<std::string, online::DirectoryError> refresh_id_token(SessionStore& store,
                                                                     const SignInSettings& settings,
                                                                     const transport::HttpClient& http,
                                                                     std::chrono::system_clock::time_point now) {
  auto tokens = refresh_session(store, http, settings.token_url, settings.client_id, now);
  if (tokens) return std::move(tokens->id_token);
  const auto* issuer = std::get_if<RefreshError::Issuer>(&tokens.error().kind);
  // A failure that did not come from the issuer is answered as a need to sign in.
  if (issuer == nullptr) return std::unexpected(online::DirectoryError::sign_in());
  // Only a refusal by the issuer asks for a new sign-in. The other kinds become unreachable with
  // their text, so a passing fault does not read as a lost session.
  struct Map {
    online::DirectoryError operator()(const IssuerError::Refused&) const {
      return online::DirectoryError::sign_in();
    }
    online::DirectoryError operator()(const IssuerError::Unreachable& e) const {
      return online::DirectoryError::unreachable("the sign-in service could not be reached: " + e.text);
    }
    online::DirectoryError operator()(const IssuerError::Unexpected&) const { return strange(); }
    online::DirectoryError operator()(const IssuerError::BadIdToken&) const { return strange(); }
    online::DirectoryError strange() const {
      return online::DirectoryError::unreachable("the sign-in service answered strangely: " + error.message());
    }
    const IssuerError& error;
  };
  return std::unexpected(std::visit(Map{issuer->error}, issuer->error.kind()));
}

std::expected<std::string, online::DirectoryError> IdentityState::current_id_token() {
  // Held across the refresh: concurrent calls queue behind one refresh and
  // then find its token cached.
  std::lock_guard lock(cache_mutex_);
  // Read after the lock is taken, so a caller that waited behind a refresh judges the expiry by
  // the time at which it goes on.
  const auto now = clock_();
  if (cached_token_ && now + id_token_margin < expires_at_) return *cached_token_;
  // Dropped before the refresh, so a failed one leaves no old token behind.
  cached_token_.reset();

  auto token = refresh_id_token(*store_, settings_, http_, now);
  if (!token) return std::unexpected(std::move(token.error()));

  // Cached only with an expiry a system time can hold.
  if (auto claims = decode_id_claims(*token); claims && claims->exp && *claims->exp >= 0) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // The largest whole second the clock's duration can hold. With 64-bit nanoseconds that is
    // 9223372036; a later expiry would overflow in the conversion below.
    constexpr auto most = std::chrono::duration_cast<seconds>(system_clock::duration::max()).count();
    if (*claims->exp <= most) {
      cached_token_ = *token;
      expires_at_ = system_clock::time_point(seconds(*claims->exp));
    }
  }
  // A token without a usable expiry is still answered, but not cached, so the next call refreshes
  // again.
  return std::move(*token);
}

void IdentityState::forget_id_token() {
  // Waits for a refresh in progress, and so also drops the token that refresh has just cached.
  std::lock_guard lock(cache_mutex_);
  cached_token_.reset();
}

bool IdentityState::has_cached_token() const {
  std::lock_guard lock(cache_mutex_);
  return cached_token_.has_value();
}

void IdentityState::remember_names_from(std::string_view id_token) {
  std::optional<std::pair<std::string, std::string>> names;
  // Decoded outside the lock. A token that cannot be decoded clears the names, so those of an
  // earlier rider do not linger.
  if (auto claims = decode_id_claims(id_token)) names = display_names(*claims);
  std::lock_guard lock(names_mutex_);
  remembered_names_ = std::move(names);
}

std::optional<std::pair<std::string, std::string>> IdentityState::remembered_names() const {
  std::lock_guard lock(names_mutex_);
  return remembered_names_;
}

std::optional<std::string> IdentityState::download_link() const {
  std::lock_guard lock(download_mutex_);
  return download_link_;
}

void IdentityState::set_download_link(std::optional<std::string> link) {
  std::lock_guard lock(download_mutex_);
  download_link_ = std::move(link);
}

std::optional<std::string> signed_in_account(IdentityState& state) {
  auto subject = stored_subject(state.session_store());
  // Hides a store failure as no account; identity_status reports it instead.
  if (!subject) return std::nullopt;
  return std::move(*subject);
}

}  // namespace quillmost::identity
