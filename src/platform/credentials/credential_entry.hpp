#pragma once
// One secret in the system's credential store, named by a service and a user
// name. On Linux the store is the Secret Service (GNOME Keyring, KWallet and
// others speak it) reached through libsecret; tests use MemoryCredentialEntry.
//
// Secrets live only there: a caller that cannot open the store keeps nothing
// rather than writing the secret to a plain file.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/sentence_error.hpp"

namespace quillmost::platform::credentials {

// What the credential store said when it refused, as its own text.
struct CredentialErrorTag;
using CredentialError = SentenceError<CredentialErrorTag>;
static_assert(RiderFacingError<CredentialError>);

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // The secret, nothing when none is stored, or the store's error.
  virtual std::expected<std::optional<std::string>, CredentialError> read() = 0;
  // Creates or replaces the secret.
  virtual std::expected<void, CredentialError> write(std::string_view secret) = 0;
  // Removes the secret; removing one that is not there succeeds.
  virtual std::expected<void, CredentialError> remove() = 0;
};

// The Secret Service entry for (service, user). Opening asks the store once
// whether it answers, so a machine without a keyring is known at start-up;
// the error then says why.
std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_credential_entry(std::string_view service,
                                                                                   std::string_view user);

}  // namespace quillmost::platform::credentials
