#pragma once
// The signature of an update package, in minisign's form: Ed25519 over the
// BLAKE2b-512 digest of the package ("ED"), with a trusted comment signed
// along. Packages are installed only when both signatures hold under the
// program's updater key; without a key every update is refused.

#include "updater/errors.hpp"
#include "common/bytes.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key's text: its base64 line, alone or after an "untrusted comment:" line.
std::expected<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view text);

// The four lines of a signature file. Only the prehashed form ("ED") is taken.
std::expected<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view text);

inline constexpr std::string_view no_updater_key = "the app has no updater public key";

// Whether `package` is signed by `public_key_text` (none: no key configured).
std::expected<void, UpdaterError> verify_update_signature(const std::optional<std::string>& public_key_text,
                                                      std::string_view signature_text, bytes::ByteView package);

}  // namespace quillmost::updater
