#pragma once
// The social module's failures. Friend actions answer the interface a short
// reason word ({"reason": word}) which the interface turns into its own text;
// the word is also the sentence for logs.

#include <string>

#include "common/errors.hpp"
#include "online/errors.hpp"
#include "shell/call.hpp"

namespace quillmost::social {

// Why a friend action failed: "not_signed_in", "unreachable",
// "rider_unknown", or the directory's own refusal reason unchanged.
struct ReasonError {
  std::string reason;
  const std::string& message() const { return reason; }
  friend bool operator==(const ReasonError&, const ReasonError&) = default;
};
static_assert(RiderFacingError<ReasonError>);

inline ReasonError reason_of(const online::DirectoryError& error) {
  return ReasonError{online::directory_error_reason(error)};
}
inline ReasonError unreadable_reply() { return ReasonError{"unreachable"}; }

// The command boundary's form of a reason: the object {"reason": word}.
inline shell::CommandError command_error(const ReasonError& error) {
  return shell::CommandError::from_value(nlohmann::json{{"reason", error.reason}});
}

}  // namespace quillmost::social
