#pragma once
// The stored session: the rider's subject and the issuer's refresh token,
// kept in the system's credential store and never in a file.

#include "common/errors.hpp"
#include "common/kind_error.hpp"
#include "platform/credentials/credential_entry.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmost::identity {

// The session record. Its text is compact JSON, keys in the order
// sub, refresh_token, verified_at_s (whole seconds since 1970).
struct Wire {
  std::string sub;
  std::string refresh_token;
  std::chrono::system_clock::time_point verified_at;
};

struct SessionStoreKinds {
  struct Refused {
    std::string text;
  };
  struct Unreadable {
    std::string text;
  };
  using Kind = std::variant<Refused, Unreadable>;

  static std::string sentence(const Refused& e);
  static std::string sentence(const Unreadable& e);
};
using SessionStoreError = KindError<SessionStoreKinds>;
static_assert(RiderFacingError<SessionStoreError>);

// The refusal text of the store that keeps nothing.
inline constexpr std::string_view no_credential_store =
    "this machine's credential store could not be opened, so a sign-in cannot be kept";

// The record's text, or Unreadable ("verified_at precedes the epoch").
std::expected<std::string, SessionStoreError> wire_text(const Wire& wire);
// Any key order, other keys ignored, all three required; Unreadable with the
// reader's text otherwise (also for a time that a system time cannot hold).
std::expected<Wire, SessionStoreError> read_wire(std::string_view text);

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::expected<std::optional<Wire>, SessionStoreError> load() = 0;
  virtual std::expected<void, SessionStoreError> save(const Wire& wire) = 0;
  // Deleting when nothing is stored succeeds.
  virtual std::expected<void, SessionStoreError> remove() = 0;
  // Whether what is saved outlives the program (false: held for this run).
  virtual bool keeps() const { return true; }
};

// The session as one credential-store entry.
class CredentialSessionStore final : public SessionStore {
 public:
  explicit CredentialSessionStore(std::unique_ptr<platform::credentials::CredentialEntry> entry)
      : entry_(std::move(entry)) {}
  std::expected<std::optional<Wire>, SessionStoreError> load() override;
  std::expected<void, SessionStoreError> save(const Wire& wire) override;
  std::expected<void, SessionStoreError> remove() override;

 private:
  std::unique_ptr<platform::credentials::CredentialEntry> entry_;
};

// Keeps nothing: for machines whose credential store cannot be opened.
class NullSessionStore final : public SessionStore {
 public:
  std::expected<std::optional<Wire>, SessionStoreError> load() override { return std::optional<Wire>{}; }
  std::expected<void, SessionStoreError> save(const Wire&) override {
    return std::unexpected(SessionStoreError(SessionStoreError::Refused{std::string(no_credential_store)}));
  }
  std::expected<void, SessionStoreError> remove() override { return {}; }
};

// The credential store when it keeps the session, else the session held in
// memory for this run: a rider without a keyring stays signed in until the
// program ends (and is told it will be asked again). A refused save is
// logged once, as a warning, with the store's reason.
class RunSessionStore final : public SessionStore {
 public:
  explicit RunSessionStore(std::unique_ptr<SessionStore> kept) : kept_(std::move(kept)) {}
  std::expected<std::optional<Wire>, SessionStoreError> load() override;
  std::expected<void, SessionStoreError> save(const Wire& wire) override;
  std::expected<void, SessionStoreError> remove() override;
  bool keeps() const override { return kept_ != nullptr && !held_; }

 private:
  std::unique_ptr<SessionStore> kept_;  // none: no credential store here
  std::optional<Wire> held_;
  bool told_ = false;
};

// The credential user name of the session.
inline constexpr std::string_view session_user = "rider-session";

// The store of the set-up: a RunSessionStore over the credential entry of
// (service, "rider-session"), or over nothing when no credential store
// answers (logged once, here).
std::unique_ptr<SessionStore> open_session_store(std::string_view service);

// Who is signed in, from the store alone: the stored `sub`, nothing, or the
// store's error. The refresh token is dropped at once.
std::expected<std::optional<std::string>, SessionStoreError> stored_subject(SessionStore& store);

}  // namespace quillmost::identity
