#pragma once
// An in-memory credential entry for tests: holds one secret, counts the
// operations, and can be told to refuse with a given text.

#include "platform/credentials/credential_entry.hpp"

#include <mutex>

namespace quillmost::platform::credentials {

class MemoryCredentialEntry final : public CredentialEntry {
 public:
  std::expected<std::optional<std::string>, CredentialError> read() override;
  std::expected<void, CredentialError> write(std::string_view secret) override;
  std::expected<void, CredentialError> remove() override;

  // The secret as held now (for checks), and a way to plant one.
  std::optional<std::string> secret() const;
  void set_secret(std::optional<std::string> secret);
  // While set, every operation fails with this text.
  void refuse_with(std::optional<std::string> text);
  int writes() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  std::optional<std::string> refusal_;
  int writes_ = 0;
};

}  // namespace quillmost::platform::credentials
