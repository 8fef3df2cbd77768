#pragma once
// The rider-number commands: set_rider_numbers keeps a change and sends what
// is kept; reconcile_rider_numbers agrees this machine's numbers with the
// directory's. Failures answer the directory error's reason code
// ("not_signed_in", "unreachable", or a refusal's own reason).

#include "identity/errors.hpp"
#include "identity/identity_state.hpp"
#include "identity/pending_numbers.hpp"
#include "identity/rider_numbers.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::identity {

// Posts `request` to the directory's `path` and reads the member `current` of
// the answer (absent counts as null) as RiderNumbers; an unreadable one is
// Unreachable "the directory's numbers were unreadable: …".
std::expected<RiderNumbers, online::DirectoryError> read_directory_numbers(online::DirectoryIdentity& state,
                                                                                     std::string_view base,
                                                                                     std::string_view path,
                                                                                     const nlohmann::json& request);

struct SetNumbersArgs {
  std::optional<std::uint16_t> ftp_w;
  std::optional<double> rider_kg;
  std::string source;
  std::int64_t set_at = 0;
};

// null, or "bad_source", "not_signed_in", "unreachable".
std::expected<void, IdentityError> set_rider_numbers(IdentityState& state, PendingNumbers& pending,
                                                             std::string_view base, const SetNumbersArgs& args);

// The sending part of set_rider_numbers for one account: one flush at a time
// in the process; a call that finds one running only keeps its change.
std::expected<void, online::DirectoryError> flush_numbers(IdentityState& state, PendingNumbers& pending,
                                                          std::string_view base, const std::string& account);

// The agreed numbers, or the reason code of the failure.
std::expected<nlohmann::ordered_json, IdentityError> reconcile_rider_numbers(IdentityState& state,
                                                                           PendingNumbers& pending,
                                                                           std::string_view base,
                                                                           const MachineNumbers& machine);

}  // namespace quillmost::identity
