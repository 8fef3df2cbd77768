/*
 * Checks the one-shot digests against known values, then the stream against the one-shot result.
 */
#include "common/digest.hpp"

#include <gtest/gtest.h>

namespace quillmost::digest {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, StreamMatchesOneShot) {
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  Sha256Stream s;
  // 777 is not a multiple of SHA-256's 64-byte block, so pieces straddle blocks. substr clamps the
  // last piece, which starts at 99456 and holds 544 bytes.
  for (std::size_t i = 0; i < text.size(); i += 777) s.update(std::string_view(text).substr(i, 777));
  EXPECT_EQ(s.finish(), sha256(text));
}

}  // namespace
}  // namespace quillmost::digest
