/*
 * Checks the text form of 200 generated UUIDs and that no two are the same.
 */
#include "common/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillmost::random {
namespace {

TEST(RandomUuid, IsVersionFourInTheLowerCaseHyphenatedFormAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string text = uuid_v4().to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 is the high digit of byte 8, whose top bits 10 leave 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quillmost::random
