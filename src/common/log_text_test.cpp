/*
 * Checks the exact text of braced, quoted and optional_text, including nesting, escapes and absent
 * values.
 */
#include "common/log_text.hpp"

#include <gtest/gtest.h>

namespace quillmost::log {
namespace {

TEST(LogText, BracesNestedValuesInOrder) {
  EXPECT_EQ(braced({}), "{}");
  // The inner braced text is an ordinary string value, so it nests without quotes.
  EXPECT_EQ(braced({{"written", 3}, {"rejected", braced({{"unknown", 0}, {"failed", true}})}, {"mean_ms", 1.5}}),
            "{written: 3, rejected: {unknown: 0, failed: true}, mean_ms: 1.5}");
}

TEST(LogText, QuotesTextsOnOneLineAndNamesWhatIsAbsent) {
  // The final newline comes out as the four characters \x0a.
  EXPECT_EQ(quoted("Zembrane \"Pro\"\\1\n"), "\"Zembrane \\\"Pro\\\"\\\\1\\x0a\"");
  EXPECT_EQ(optional_text(std::optional<std::string>("a b")), "\"a b\"");
  EXPECT_EQ(optional_text(std::optional<std::string>()), "none");
  EXPECT_EQ(optional_text(std::optional<int>(250)), "250");
  EXPECT_EQ(optional_text(std::optional<double>()), "none");
}

}  // namespace
}  // namespace quillmost::log
