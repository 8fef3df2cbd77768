#pragma once
// The pending threshold-power update: the directory may hold one that waits
// for the rider's answer; the interface asks for it to offer it. The value is
// passed on unchanged.

#include "identity/identity_state.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

namespace quillmost::identity {

// The update (null for none) or the call's failure.
std::expected<nlohmann::json, online::DirectoryError> ask_ftp_pending(IdentityState& state, std::string_view base);

// {"status":"ready","update":…} or {"status":"unavailable"} (a failure is
// logged).
nlohmann::ordered_json ftp_pending_answer(IdentityState& state, std::string_view base);

// The command: "unavailable" at once, without a request or a log line, when
// nobody is signed in; never an error.
nlohmann::ordered_json ftp_pending(IdentityState& state, std::string_view base);

}  // namespace quillmost::identity
