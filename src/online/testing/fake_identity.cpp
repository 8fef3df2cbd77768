/*
 * Stands in for a signed-in identity in tests: a failure set beforehand wins over the token when
 * one is asked for, and names handed over are recorded in order, all behind one mutex.
 */
#include "online/testing/directory.hpp"

namespace quillmost::online::testing {

// Passing std::nullopt ends the failure, so that the token is answered again.
void FakeIdentity::fail_with(std::optional<DirectoryError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void FakeIdentity::set_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::expected<std::string, DirectoryError> FakeIdentity::current_id_token() {
  ++taken_;
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return token_;
}

void FakeIdentity::remember_names_from(std::string_view id_token) {
  std::lock_guard lock(mutex_);
  remembered_.emplace_back(id_token);
}

std::vector<std::string> FakeIdentity::remembered() const {
  std::lock_guard lock(mutex_);
  return remembered_;
}

}  // namespace quillmost::online::testing
