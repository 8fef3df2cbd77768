/*
 * Keeps one optional secret under a mutex; read, write and remove check the refusal text first,
 * while the test-side accessors bypass it.
 */
#include "platform/testing/memory_entry.hpp"

namespace quillmost::platform::credentials {

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialEntry::read() {
  std::lock_guard lock(mutex_);
  if (refusal_) return std::unexpected(CredentialError(*refusal_));
  // An empty optional here is a success: nothing is stored.
  return secret_;
}

std::expected<void, CredentialError> MemoryCredentialEntry::write(std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Returning before the assignment keeps the old secret and leaves the count unchanged.
  if (refusal_) return std::unexpected(CredentialError(*refusal_));
  secret_ = std::string(secret);
  ++writes_;
  return {};
}

std::expected<void, CredentialError> MemoryCredentialEntry::remove() {
  std::lock_guard lock(mutex_);
  if (refusal_) return std::unexpected(CredentialError(*refusal_));
  // Succeeds even when nothing is held.
  secret_.reset();
  return {};
}

std::optional<std::string> MemoryCredentialEntry::secret() const {
  std::lock_guard lock(mutex_);
  return secret_;
}

void MemoryCredentialEntry::set_secret(std::optional<std::string> secret) {
  std::lock_guard lock(mutex_);
  // Leaves writes_ alone, so planting a secret isn't counted.
  secret_ = std::move(secret);
}

void MemoryCredentialEntry::refuse_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // Passing nullopt lifts the refusal; the secret survives it.
  refusal_ = std::move(text);
}

int MemoryCredentialEntry::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace quillmost::platform::credentials
