/*
 * Binds the ride history to the directory client: directory_call wraps the timed client call,
 * failure_of turns the client's errors into a DirectoryFailure, and upload_post builds on a
 * DirectoryCall.
 */
#include "store/directory_wiring.hpp"

#include "online/calls.hpp"

namespace quillmost::store {

DirectoryFailure failure_of(const online::DirectoryError& error) {
  switch (error.kind()) {
    // Carries neither reason nor text; the kind alone tells the caller what happened.
    case online::DirectoryError::Kind::SignIn: return DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn};
    case online::DirectoryError::Kind::Unreachable:
      return DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable, .text = error.text()};
    case online::DirectoryError::Kind::Refused:
      return DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = error.reason(), .text = error.text()};
  }
  // Reached only by a value outside the enumerators. It counts as unreachable, never as a refusal,
  // which would make the flush drop a pending delete.
  return DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable, .text = error.text()};
}

DirectoryCall directory_call(online::DirectoryIdentity& identity, std::string base) {
  return [&identity, base = std::move(base)](std::string_view path, const nlohmann::json& request,
                                             std::chrono::milliseconds timeout) -> DirectoryResult<nlohmann::json> {
    auto answer = online::call_directory_timed(identity, base, path, request, timeout);
    if (!answer) return std::unexpected(failure_of(answer.error()));
    return std::move(*answer);
  };
}

std::function<DirectoryResult<nlohmann::json>(const nlohmann::json&)> upload_post(DirectoryCall call) {
  return [call = std::move(call)](const nlohmann::json& upload) {
    return call("rides/upload", nlohmann::json{{"ride", upload}}, std::chrono::seconds(60));
  };
}

}  // namespace quillmost::store
