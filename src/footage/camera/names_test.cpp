/*
 * Pins the accepted and refused shapes of file names and digests with tables of literal cases, and
 * checks that the joining function refuses exactly the names the plain check refuses.
 */
#include "footage/camera/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

TEST(FootageNames, FileNamesAreOnePathComponent) {
  struct Case {
    std::string name;
    bool plain;
  };
  // The last case gives its length, since a string built from the literal alone would stop at the
  // NUL and be the plain name "a".
  const std::vector<Case> cases = {
      {"GX010123.MP4", true},  {"chapter one.mp4", true}, {"a.b.c", true},     {".hidden", true},
      {"", false},             {".", false},              {"..", false},       {"../GX01.MP4", false},
      {"dir/GX01.MP4", false}, {"/etc/passwd", false},    {"a\\b.MP4", false}, {"..\\x", false},
      {"ride..mp4", true},     {"...", true},             {"x..", true},       {"..x", true},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
    EXPECT_EQ(path_in_folder("/routes/r1", c.name).has_value(), c.plain) << c.name;
  }
  EXPECT_EQ(path_in_folder("/routes/r1", "GX010123.MP4"), std::filesystem::path("/routes/r1/GX010123.MP4"));
}

TEST(FootageNames, DigestsAreLowerCaseHexOrEmpty) {
  EXPECT_TRUE(is_sha256_text_or_empty(""));
  EXPECT_TRUE(is_sha256_text_or_empty(std::string(64, '0')));
  EXPECT_TRUE(is_sha256_text_or_empty("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Has the right length of 64, so only the upper-case letters can refuse it.
  EXPECT_FALSE(is_sha256_text_or_empty("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_sha256_text_or_empty(std::string(63, '0')));
  EXPECT_FALSE(is_sha256_text_or_empty(std::string(65, '0')));
  // Three characters plus 61 zeros make 64, so the length check passes and the character check has
  // to refuse it.
  EXPECT_FALSE(is_sha256_text_or_empty("../" + std::string(61, '0')));
}

}  // namespace
}  // namespace quillmost::footage
