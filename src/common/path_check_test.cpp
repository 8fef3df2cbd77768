/*
 * Runs checked_path over a table of texts, forms and expected refusals. Accepted paths must come
 * back unchanged, and refused ones must give the exact sentence, which also fixes the order of the
 * checks.
 */
#include "common/path_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost {
namespace {

using namespace std::string_literals;

TEST(PathCheck, RefusesWhatASystemCallWouldReadOtherwise) {
  struct Case {
    std::string text;
    PathForm form;
    const char* refusal;  // none: taken as it is
  };
  // Texts with a NUL need the s suffix: built from a plain literal, "/etc/passwd\0.recipe.json"
  // would end at the NUL and become "/etc/passwd".
  const Case cases[] = {
      {"/home/rider/ride.recipe.json", PathForm::Absolute, nullptr},
      {"/home/rider/Vélo/GX010042.MP4", PathForm::Absolute, nullptr},
      {"/etc/passwd\0.recipe.json"s, PathForm::Absolute, "the path holds a NUL byte"},
      {"\0"s, PathForm::AnyForm, "the path holds a NUL byte"},
      {"/home/rider/\xff\xfe.fit", PathForm::Absolute, "the path is not valid UTF-8"},
      {"/home/\xc3(.fit", PathForm::Absolute, "the path is not valid UTF-8"},
      {"ride.recipe.json", PathForm::Absolute, "the path is not absolute"},
      {"../../etc/passwd", PathForm::Absolute, "the path is not absolute"},
      {"", PathForm::Absolute, "the path is empty"},
      {"", PathForm::AnyForm, "the path is empty"},
      {"parts/GX020042.MP4", PathForm::AnyForm, nullptr},
      {"demo-loop.ride.json", PathForm::InsideFolder, nullptr},
      {"stills/a..b.jpg", PathForm::InsideFolder, nullptr},
      {"../outside.ride.json", PathForm::InsideFolder, "the path leaves its folder"},
      {"stills/../../outside.jpg", PathForm::InsideFolder, "the path leaves its folder"},
      {"/etc/passwd", PathForm::InsideFolder, "the path leaves its folder"},
      {"demo.qmw\0.json"s, PathForm::InsideFolder, "the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto checked = checked_path(c.text, c.form);
    if (c.refusal == nullptr) {
      // ASSERT_TRUE leaves the test on failure, so the next line reads a path that exists; error()
      // is evaluated just for the failure message.
      ASSERT_TRUE(checked) << c.text << ": " << checked.error().message();
      EXPECT_EQ(checked->native(), c.text);
    } else {
      // Stops before error() is called on a result that holds a path.
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().message(), c.refusal) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillmost
