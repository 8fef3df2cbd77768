/*
 * Turns a session into compact JSON text and back, and moves that text in and out of one
 * credential-store entry. Saving goes through wire_text and loading through read_wire, so both
 * directions agree on whole seconds and on which times are allowed. RunSessionStore sits in front:
 * it passes calls on to the store it wraps, and holds the session in memory when that store
 * refuses a save or when there is none. open_session_store chooses between those two set-ups, and
 * stored_subject works on whatever store it is given.
 */
#include "identity/session_store.hpp"

#include "common/json.hpp"
#include "common/json_record.hpp"
#include "common/json_write.hpp"
#include "identity/logging.hpp"

#include <limits>

namespace quillmost::identity {

namespace {

SessionStoreError unreadable(std::string text) {
  return SessionStoreError(SessionStoreError::Unreadable{std::move(text)});
}
SessionStoreError refused(std::string text) { return SessionStoreError(SessionStoreError::Refused{std::move(text)}); }

// The stored form: the time of the last check in whole seconds since the epoch.
struct StoredWire {
  std::string sub;
  std::string refresh_token;
  std::uint64_t verified_at_s = 0;
};

constexpr auto json_record(json::Tag<StoredWire>) {
  // Unknown members are skipped, so a text with an added key still reads.
  return json::record<StoredWire>("Wire", {.unknown = json::UnknownMembers::Skip},
                                  json::field("sub", &StoredWire::sub),
                                  json::field("refresh_token", &StoredWire::refresh_token),
                                  json::field("verified_at_s", &StoredWire::verified_at_s));
}

}  // namespace

std::string SessionStoreKinds::sentence(const Refused& e) { return "the credential store refused: " + e.text; }
std::string SessionStoreKinds::sentence(const Unreadable& e) { return "the stored session could not be read: " + e.text; }

// The time is checked against what this system's clock can hold both ways.
std::expected<std::string, SessionStoreError> wire_text(const Wire& wire) {
  const auto since = wire.verified_at.time_since_epoch();
  // A negative count cast to std::uint64_t would wrap to a huge number, so -1 s has to be turned
  // away before the cast below.
  if (since < std::chrono::system_clock::duration::zero()) return std::unexpected(unreadable("verified_at precedes the epoch"));
  // The cast to seconds drops the fraction: 1700000000.999 s is stored as 1700000000.
  return json::write_compact(StoredWire{
      .sub = wire.sub,
      .refresh_token = wire.refresh_token,
      .verified_at_s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count())});
}

std::expected<Wire, SessionStoreError> read_wire(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(unreadable(doc.error().message()));
  auto stored = json::read_record<StoredWire>(*doc);
  if (!stored) return std::unexpected(unreadable(stored.error().message()));
  const std::uint64_t verified_s = stored->verified_at_s;
  Wire wire;
  wire.sub = std::move(stored->sub);
  wire.refresh_token = std::move(stored->refresh_token);
  // A system time counts nanoseconds in 64 bits: about 292 years from 1970.
  constexpr auto most =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
  // This has to come before the conversion below, where scaling too many seconds up to clock ticks
  // would overflow a signed count. With nanosecond ticks the largest value let through is
  // 9223372036.
  if (verified_s > static_cast<std::uint64_t>(most)) {
    return std::unexpected(unreadable("verified_at_s is beyond the times this system can hold"));
  }
  wire.verified_at = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(verified_s)));
  return wire;
}

std::expected<std::optional<Wire>, SessionStoreError> CredentialSessionStore::load() {
  auto secret = entry_->read();
  if (!secret) return std::unexpected(refused(secret.error().message()));
  // An entry that answers but holds nothing is a success with an empty optional, not an error.
  if (!*secret) return std::optional<Wire>{};
  auto wire = read_wire(**secret);
  if (!wire) return std::unexpected(wire.error());
  return std::optional<Wire>{std::move(*wire)};
}

std::expected<void, SessionStoreError> CredentialSessionStore::save(const Wire& wire) {
  // The text is built first, so a session that cannot be written as text leaves the entry
  // untouched.
  auto text = wire_text(wire);
  if (!text) return std::unexpected(text.error());
  if (auto written = entry_->write(*text); !written) return std::unexpected(refused(written.error().message()));
  return {};
}

std::expected<void, SessionStoreError> CredentialSessionStore::remove() {
  if (auto removed = entry_->remove(); !removed) return std::unexpected(refused(removed.error().message()));
  return {};
}

std::unique_ptr<SessionStore> open_session_store(std::string_view service) {
  auto entry = platform::credentials::open_credential_entry(service, session_user);
  if (!entry) {
    logger(LogTarget::Identity)
        .warn("the credential store is unavailable", {{"error", entry.error().message()}});
    return std::make_unique<RunSessionStore>(nullptr);
  }
  return std::make_unique<RunSessionStore>(std::make_unique<CredentialSessionStore>(std::move(*entry)));
}

std::expected<std::optional<Wire>, SessionStoreError> RunSessionStore::load() {
  // A held session wins, because the wrapped store may still have an older one from before the
  // refused save.
  if (held_ || kept_ == nullptr) return held_;
  return kept_->load();
}

std::expected<void, SessionStoreError> RunSessionStore::save(const Wire& wire) {
  if (kept_ != nullptr) {
    auto saved = kept_->save(wire);
    if (saved) {
      // The wrapped store now has the newest session; a held copy left here would keep hiding it
      // from load().
      held_.reset();
      return {};
    }
    if (!told_) {
      logger(LogTarget::Identity)
          .warn("the sign-in holds for this run only: the credential store refused it",
                {{"error", saved.error().message()}});
    }
  } else if (!told_) {
    logger(LogTarget::Identity).warn("the sign-in holds for this run only: there is no credential store to keep it");
  }
  // One flag serves both warnings, so an instance logs only its first failed save, while the
  // caller gets success each time.
  told_ = true;
  held_ = wire;
  return {};
}

std::expected<void, SessionStoreError> RunSessionStore::remove() {
  // Cleared before the wrapped store is asked, so the held session is gone even when that store
  // refuses the removal.
  held_.reset();
  if (kept_ == nullptr) return {};
  return kept_->remove();
}

std::expected<std::optional<std::string>, SessionStoreError> stored_subject(SessionStore& store) {
  auto wire = store.load();
  if (!wire) return std::unexpected(wire.error());
  if (!*wire) return std::optional<std::string>{};
  return std::optional<std::string>{std::move((*wire)->sub)};
}

}  // namespace quillmost::identity
