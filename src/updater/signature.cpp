/*
 * Checks an update package against a minisign signature with OpenSSL. verify_update_signature
 * parses the key and signature texts, compares their key ids, then verifies two Ed25519 signatures
 * under the same key: one over the package's BLAKE2b-512 digest, one over that signature followed
 * by the trusted comment. The parsers fix the sizes of the decoded fields, so the later steps work
 * on full arrays. The first failing step ends the check with its own message.
 */
#include "updater/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmost::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits at "\n" and drops one "\r" before it. A final newline adds no empty line: "a\nb\n" gives
// two lines. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes starting at `from` without a bounds check; callers test the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const bytes::Bytes& in, std::size_t from) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

// Ed25519 over `message`.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    bytes::ByteView message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes the message
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 1 for a match and other values for a mismatch or an error, so the comparison
  // has to be with 1, not with "non-zero".
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(bytes::ByteView data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional; the base64 line is the second when it is there and the first
  // otherwise. Later lines are not looked at.
  std::size_t at = (!lines.empty() && lines[0].starts_with(untrusted_prefix)) ? 1 : 0;
  if (lines.size() <= at) return std::unexpected(UpdaterError("the updater public key is empty"));
  auto raw = bytes::base64_decode(lines[at]);
  // 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key, hence the offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(UpdaterError("the updater public key is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  copy_into(key.key_id, *raw, 2);
  copy_into(key.key, *raw, 10);
  return key;
}

std::expected<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Blank lines at the end were dropped above, so exactly four lines must remain: untrusted
  // comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(UpdaterError("the update's signature is not a minisign signature"));
  }
  auto raw = bytes::base64_decode(lines[1]);
  // 74 bytes are the two algorithm letters, 8 bytes of key id and 64 bytes of signature.
  if (!raw || raw->size() != 74) return std::unexpected(UpdaterError("the update's signature is not a minisign signature"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') {
    return std::unexpected(UpdaterError("the update's signature is not over the package's BLAKE2b digest"));
  }
  auto global = bytes::base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(UpdaterError("the update's signature is not a minisign signature"));
  }
  MinisignSignature s;
  copy_into(s.key_id, *raw, 2);
  copy_into(s.signature, *raw, 10);
  s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(s.global_signature, *global, 0);
  return s;
}

std::expected<void, UpdaterError> verify_update_signature(const std::optional<std::string>& public_key_text,
                                                      std::string_view signature_text, bytes::ByteView package) {
  if (!public_key_text || public_key_text->empty()) return std::unexpected(UpdaterError(std::string(no_updater_key)));
  QUILLMOST_TRY(key, parse_minisign_public_key(*public_key_text));
  QUILLMOST_TRY(signature, parse_minisign_signature(signature_text));
  // The ids tell which key was used and give a clearer message; they prove nothing. A different
  // key with the same id gets past this and fails at the Ed25519 check.
  if (signature.key_id != key.key_id) return std::unexpected(UpdaterError("the update was signed with another key"));
  // The signature covers the 64-byte digest, not the package bytes. A digest that cannot be
  // computed is refused like a mismatch.
  auto digest = blake2b512(package);
  if (!digest || !ed25519_verify(key.key, signature.signature, *digest)) {
    return std::unexpected(UpdaterError("the update's signature does not match the package"));
  }
  // The trusted comment is signed together with the signature itself.
  bytes::Bytes global_message(signature.signature.begin(), signature.signature.end());
  // The comment goes in without its "trusted comment: " prefix. For "timestamp:1 file:q.zip" the
  // signed message is 64 + 22 = 86 bytes.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global_message)) {
    return std::unexpected(UpdaterError("the update's signed comment was altered"));
  }
  return {};
}

}  // namespace quillmost::updater
