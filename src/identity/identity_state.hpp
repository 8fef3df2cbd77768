#pragma once
// IdentityState: the managed state of the sign-in that every directory call
// takes. It hands out the rider's ID token (cached until 60 seconds before it
// expires, then refreshed with the stored session), remembers the display
// names of the last admission's token and the download address of the last
// refused admission, and holds the sign-in lock and cancel flag.
//
// Locks: the sign-in lock is held for a whole browser sign-in; the ID-token
// cache lock is held across a refresh, so concurrent calls wait for one
// refresh. When both are held, the sign-in lock is taken first.

#include "identity/session_store.hpp"
#include "identity/sign_in.hpp"
#include "online/errors.hpp"
#include "online/request.hpp"
#include "transport/http_client.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmost::identity {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The ID token is handed out only while more than this remains before it
// expires.
inline constexpr std::chrono::seconds id_token_margin{60};

class IdentityState final : public online::DirectoryIdentity {
 public:
  IdentityState(SignInSettings settings, std::unique_ptr<SessionStore> store,
                transport::HttpClient http, Clock clock = {});

  // online::DirectoryIdentity
  std::expected<std::string, online::DirectoryError> current_id_token() override;
  void forget_id_token() override;
  void remember_names_from(std::string_view id_token) override;
  const transport::HttpClient& http() const override { return http_; }

  SessionStore& session_store() { return *store_; }
  const SignInSettings& sign_in_settings() const { return settings_; }
  std::atomic<bool>& sign_in_cancelled() { return sign_in_cancelled_; }
  std::chrono::system_clock::time_point now() const { return clock_(); }

  // The sign-in lock. `poisoned` is set while a sign-in runs and cleared when
  // it ends normally, so a sign-in that stopped abnormally leaves it set.
  struct SignInLock {
    std::mutex mutex;
    bool poisoned = false;
  };
  SignInLock& sign_in_lock() { return sign_in_lock_; }

  std::optional<std::pair<std::string, std::string>> remembered_names() const;
  std::optional<std::string> download_link() const;
  void set_download_link(std::optional<std::string> link);

  // Whether a token is cached now (for checks).
  bool has_cached_token() const;

 private:
  SignInSettings settings_;
  std::unique_ptr<SessionStore> store_;
  transport::HttpClient http_;
  Clock clock_;

  mutable std::mutex cache_mutex_;
  std::optional<std::string> cached_token_;
  std::chrono::system_clock::time_point expires_at_{};

  mutable std::mutex names_mutex_;
  std::optional<std::pair<std::string, std::string>> remembered_names_;
  mutable std::mutex download_mutex_;
  std::optional<std::string> download_link_;

  SignInLock sign_in_lock_;
  std::atomic<bool> sign_in_cancelled_{false};
};

// A fresh ID token from the stored session, in the directory's terms:
// no session, a session that cannot be loaded or saved, or a refusal by the
// issuer is SignIn; an issuer that cannot be reached or answers strangely is
// Unreachable.
std::expected<std::string, online::DirectoryError> refresh_id_token(SessionStore& store,
                                                                     const SignInSettings& settings,
                                                                     const transport::HttpClient& http,
                                                                     std::chrono::system_clock::time_point now);

// The stored session's subject; no session and a store error both give none.
std::optional<std::string> signed_in_account(IdentityState& state);

}  // namespace quillmost::identity
