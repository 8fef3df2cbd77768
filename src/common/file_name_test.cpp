#include "common/file_name.hpp"

#include <gtest/gtest.h>

namespace quillmost {
namespace {

TEST(FileNameSlug, KeepsSafeAsciiAndDashesTheRest) {
  struct Case {
    std::string_view text;
    std::string_view slug;
  };
  const Case cases[] = {
      {"A & B <test>", "A---B--test"},
      {"", "ride"},
      {"  <> ", "ride"},
      {"Col du Galibier", "Col-du-Galibier"},
      {"Straße", "Stra-e"},            // one dash for a two-byte letter
      {"\xF0\x9F\x9A\xB4 ride_2", "ride_2"},  // a four-byte emoji, then trimmed
      {"../../etc/passwd", "etc-passwd"},
      {"\xff\xfe", "ride"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name_slug(c.text, "ride"), c.slug) << c.text;
}

}  // namespace
}  // namespace quillmost
