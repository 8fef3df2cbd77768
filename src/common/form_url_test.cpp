/*
 * Compares both directions of the form encoding with fixed strings, then sends all 256 byte values
 * through encoding and back.
 */
#include "common/form_url.hpp"

#include <gtest/gtest.h>

namespace quillmost::form {
namespace {

TEST(FormUrl, EncodesByTheFormRules) {
  EXPECT_EQ(encode_component("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(encode_component("a b"), "a+b");
  EXPECT_EQ(encode_component("http://127.0.0.1:8123/callback"), "http%3A%2F%2F127.0.0.1%3A8123%2Fcallback");
  EXPECT_EQ(encode_component("~+&=%\xC3\xA9"), "%7E%2B%26%3D%25%C3%A9");
  const std::vector<Pair> pairs = {{"scope", "openid profile"}, {"state", "x/y"}};
  EXPECT_EQ(encode(pairs), "scope=openid+profile&state=x%2Fy");
}

TEST(FormUrl, DecodesPairsInTextOrder) {
  // The empty piece in "&&" gives no pair; "%zz" has no hexadecimal digits and "%4" ends one
  // short, so both stay as text.
  const auto pairs = decode("b=2&a=x+y%2Fz&&flag&b=%7e&bad=%zz%4");
  const std::vector<Pair> expected = {{"b", "2"}, {"a", "x y/z"}, {"flag", ""}, {"b", "~"}, {"bad", "%zz%4"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(decode("").empty());
  EXPECT_EQ(decode_component("%41%"), "A%");
}

TEST(FormUrl, DecodeUndoesEncodeForEveryByte) {
  std::string all;
  // An int counter can reach 256 and end the loop; an unsigned char would wrap to 0.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(decode_component(encode_component(all)), all);
}

}  // namespace
}  // namespace quillmost::form
