#pragma once
// What tests and the update host stand-in make updates with: a minisign
// signer in the prehashed form with a key made on the spot, and ZIP archives
// of chosen entries (files, folders, links, and names no archive should
// hold).

#include "updater/errors.hpp"
#include "updater/install.hpp"
#include "common/bytes.hpp"
#include "common/process.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace quillmost::updater::testing {

class UpdateSigner {
 public:
  UpdateSigner();  // a new Ed25519 key with a random key id

  // The key line (base64 of "Ed", the key id and the key), as the program's
  // updater key setting holds it.
  std::string public_key_line() const;
  // The minisign signature file over the BLAKE2b-512 digest of `package`,
  // with this trusted comment.
  std::string signature_file(bytes::ByteView package, const std::string& trusted_comment) const;
  // What a manifest carries: the base64 of the signature file, its trusted
  // comment naming `version`.
  std::string manifest_signature(bytes::ByteView package, const std::string& version) const;

 private:
  bytes::Bytes sign(bytes::ByteView message) const;
  std::shared_ptr<EVP_PKEY> key_;
  bytes::Bytes key_id_;
};

struct ZipEntry {
  enum class Kind { File, Folder, Symlink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::File;
  std::uint32_t mode = 0644;
};

// A ZIP archive of the entries in order (deflated), with Unix modes.
bytes::Bytes make_zip(const std::vector<ZipEntry>& entries);

// The program folder of a release: "quillmost", a script that writes its
// arguments to "started" beside itself, and "VERSION" holding `version`.
std::vector<ZipEntry> release_entries(const std::string& version);

// A hand-off that starts the installer and, unlike the program's, comes back.
struct StartingHandOff final : InstallHandOff {
  std::optional<process::Child> installer;
  std::expected<void, UpdaterError> hand_over(const process::Command& command) override;
};

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const std::filesystem::path& root);

}  // namespace quillmost::updater::testing
