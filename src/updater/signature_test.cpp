/*
 * Makes its own keys and signatures with OpenSSL, then checks that verification accepts the
 * untouched set and refuses altered ones with the expected message. Signer writes the same text
 * layout the parsers read, so good input comes from it and bad input is made by editing its
 * output. Keys are generated afresh for each Signer, so no test depends on fixed signature bytes.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

namespace quillmost::updater {
namespace {

using bytes::Bytes;

// A signer in minisign's prehashed form, with a key made for the test.
struct Signer {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free};
  // Eight bytes of 1 by default, so two signers share an id while their keys differ. The key
  // mismatch test needs that.
  Bytes key_id = Bytes(8, 1);

  // One-shot Ed25519 with a null digest, mirroring the verifying side; a signature is 64 bytes
  // long.
  Bytes sign(const Bytes& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    Bytes out(64);
    std::size_t length = out.size();
    EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size());
    return out;
  }
  std::string public_key_text() const {
    Bytes raw = {'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    Bytes pk(32);
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &length);
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key\n" + bytes::base64_encode(raw) + "\n";
  }
  std::string signature_text(const Bytes& package, const std::string& comment = "timestamp:1 file:q.zip") const {
    Bytes digest(64);
    unsigned int length = 0;
    EVP_Digest(package.data(), package.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
    // Signs the digest instead of the package, which is what the "ED" marker below declares.
    Bytes signature = sign(digest);
    Bytes raw = {'E', 'D'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), signature.begin(), signature.end());
    // The second signature covers the raw first signature, without marker and key id, followed by
    // the comment text.
    Bytes global_message = signature;
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    return "untrusted comment: signature\n" + bytes::base64_encode(raw) + "\ntrusted comment: " + comment + "\n" +
           bytes::base64_encode(sign(global_message)) + "\n";
  }
};

const Bytes sample_package = {'P', 'K', 3, 4, 0, 1, 2, 3};

TEST(UpdateSignature, AGoodSignatureHoldsAndEveryAlterationIsRefused) {
  Signer signer;
  auto key = signer.public_key_text();
  auto good = signer.signature_text(sample_package);
  EXPECT_TRUE(verify_update_signature(key, good, sample_package));

  Bytes tampered = sample_package;
  // Flips one bit of the last byte, 3 to 2, which is enough to change the digest.
  tampered.back() ^= 1;
  EXPECT_EQ(verify_update_signature(key, good, tampered).error().message(),
            "the update's signature does not match the package");

  std::string comment_changed = good;
  // Only the comment text changes, so the package signature still holds and the failure comes from
  // the second check.
  comment_changed.replace(comment_changed.find("file:q.zip"), 10, "file:r.zip");
  EXPECT_EQ(verify_update_signature(key, comment_changed, sample_package).error().message(),
            "the update's signed comment was altered");

  Signer other;
  EXPECT_EQ(verify_update_signature(key, other.signature_text(sample_package), sample_package).error().message(),
            "the update's signature does not match the package");  // same id, another key
  // With a different id the refusal comes earlier, from the id comparison, and carries another
  // message.
  other.key_id = Bytes(8, 9);
  EXPECT_EQ(verify_update_signature(key, other.signature_text(sample_package), sample_package).error().message(),
            "the update was signed with another key");
}

TEST(UpdateSignature, NoKeyConfiguredRefusesEveryUpdate) {
  Signer signer;
  auto good = signer.signature_text(sample_package);
  EXPECT_EQ(verify_update_signature(std::nullopt, good, sample_package).error().message(), no_updater_key);
  EXPECT_EQ(verify_update_signature(std::string(), good, sample_package).error().message(), no_updater_key);
}

TEST(UpdateSignature, MalformedTextsAreRefused) {
  Signer signer;
  auto good = signer.signature_text(sample_package);
  // Returns the first n lines with their newlines, so the size of lines_from(1) is the offset at
  // which line two starts.
  auto lines_from = [&](std::size_t n) {
    std::string s = good;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = s.find('\n', at) + 1;
    return s.substr(0, at);
  };
  std::string legacy = good;
  // "Ed" (the whole package signed, not its digest) is not taken.
  auto line2 = lines_from(1).size();
  auto raw = *bytes::base64_decode(std::string_view(good).substr(line2, good.find('\n', line2) - line2));
  raw[1] = 'd';
  legacy.replace(line2, good.find('\n', line2) - line2, bytes::base64_encode(raw));
  // In order: no lines, two of the four lines, a second line that does not decode to 74 bytes, the
  // "Ed" marker, and a fifth line.
  for (const std::string& text : {std::string(), lines_from(2), std::string("untrusted comment: x\n!!\ntrusted comment: y\nAA==\n"),
                                  legacy, good + "extra\n"}) {
    EXPECT_FALSE(parse_minisign_signature(text)) << text;
  }
  EXPECT_TRUE(parse_minisign_signature(good));
  // "AAAA" decodes to 3 bytes, not the 42 of a key.
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: k\nAAAA\n"));
  EXPECT_TRUE(parse_minisign_public_key(signer.public_key_text()));
}

}  // namespace
}  // namespace quillmost::updater
