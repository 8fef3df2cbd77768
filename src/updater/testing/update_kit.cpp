/*
 * Makes update packages, their minisign signatures and the matching key line, so that a test can
 * play the host's side of an update. A signer keeps one key and one key id for its whole life, and
 * a signature matches only the key line of the same signer. Entries, such as those of a release,
 * go through the ZIP builder, and the resulting bytes are what gets signed. The remaining helpers
 * start an installer as a child process and list a folder's contents in a stable order.
 */
#include "updater/testing/update_kit.hpp"

#include "common/random.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace quillmost::updater::testing {

// Copies of a signer share the key through the shared_ptr, and the last one frees it with
// OpenSSL's own function.
UpdateSigner::UpdateSigner()
    : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free), key_id_(8) {
  if (!key_) throw std::runtime_error("no Ed25519 key could be made");
  random::fill(key_id_);
}

// Ed25519 hashes internally, so no digest is named and the whole message goes in with one call.
// Its signatures are always 64 bytes, hence the fixed buffer.
bytes::Bytes UpdateSigner::sign(bytes::ByteView message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bytes::Bytes out(64);
  std::size_t length = out.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return out;
}

// The line encodes 2 + 8 + 32 = 42 bytes, which makes 56 base64 characters without padding.
std::string UpdateSigner::public_key_line() const {
  bytes::Bytes raw = {'E', 'd'};
  raw.insert(raw.end(), key_id_.begin(), key_id_.end());
  bytes::Bytes pk(32);
  std::size_t length = pk.size();
  EVP_PKEY_get_raw_public_key(key_.get(), pk.data(), &length);
  raw.insert(raw.end(), pk.begin(), pk.end());
  return bytes::base64_encode(raw);
}

std::string UpdateSigner::signature_file(bytes::ByteView package, const std::string& trusted_comment) const {
  bytes::Bytes digest(64);
  unsigned int length = 0;
  EVP_Digest(package.data(), package.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
  const bytes::Bytes signature = sign(digest);
  // The capital D marks the prehashed form, in which the signature covers the digest and not the
  // package itself; the key line keeps "Ed".
  bytes::Bytes raw = {'E', 'D'};
  raw.insert(raw.end(), key_id_.begin(), key_id_.end());
  raw.insert(raw.end(), signature.begin(), signature.end());
  // The second signature covers the first one's 64 bytes followed by the trusted comment, so the
  // comment cannot be changed or moved to another package.
  bytes::Bytes global = signature;
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  return "untrusted comment: signature from the update host stand-in\n" + bytes::base64_encode(raw) +
         "\ntrusted comment: " + trusted_comment + "\n" + bytes::base64_encode(sign(global)) + "\n";
}

std::string UpdateSigner::manifest_signature(bytes::ByteView package, const std::string& version) const {
  const std::string file = signature_file(package, "timestamp:1766000000\tfile:zembrane.zip\tversion:" + version);
  return bytes::base64_encode(bytes::ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

bytes::Bytes make_zip(const std::vector<ZipEntry>& entries) {
  constexpr std::time_t entry_time = 1766000000;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("no zip buffer");
  // Closing the archive gives up its reference to the buffer; this extra one keeps the written
  // bytes readable afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("no zip archive");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    std::uint32_t type = S_IFREG;
    if (e.kind == ZipEntry::Kind::Folder) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = S_IFDIR;
    } else {
      // libzip copies the bytes when the archive is written; they must live
      // until zip_close, so each source owns a copy.
      void* copy = std::malloc(e.content.size() + 1);
      // The one byte more in the allocation keeps its size above zero for empty content. The final
      // 1 in the next call hands the copy to libzip, which frees it.
      std::memcpy(copy, e.content.data(), e.content.size());
      zip_source_t* data = zip_source_buffer(archive, copy, e.content.size(), 1);
      index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A link is stored like a file whose content is the target; only the type bits tell them
      // apart.
      if (e.kind == ZipEntry::Kind::Symlink) type = S_IFLNK;
    }
    if (index < 0) throw std::runtime_error("the zip entry " + e.name + " could not be added");
    // Unix type and mode sit in the upper 16 bits: a plain file with 0644 gives 0x81A4 << 16.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (type | e.mode) << 16);
    // A fixed entry time (the signature's own moment): the same entries make
    // the same bytes, so a package built again for its download matches the
    // signature built for the manifest a second earlier.
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), entry_time, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("the zip archive could not be written");
  // The finished archive can be read only after zip_close. Seeking to the end gives its size, and
  // seeking back lets the read start at the first byte.
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  bytes::Bytes out(static_cast<std::size_t>(size));
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

std::vector<ZipEntry> release_entries(const std::string& version) {
  return {
      {.name = "quillmost",
       .content = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started\"\n",
       .kind = ZipEntry::Kind::File,
       .mode = 0755},
      {.name = "share/", .content = "", .kind = ZipEntry::Kind::Folder, .mode = 0755},
      {.name = "share/VERSION", .content = version + "\n"},
  };
}

// The child is kept only if it started; a later successful call replaces the one held before.
std::expected<void, UpdaterError> StartingHandOff::hand_over(const process::Command& command) {
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(UpdaterError(child.error().message()));
  installer.emplace(std::move(*child));
  return {};
}

// A root that cannot be opened yields an empty list. Directory order is unspecified, so the sort
// is what makes results comparable.
std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillmost::updater::testing
