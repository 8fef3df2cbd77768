/*
 * Checks the text forms of doubles against tables of expected strings, chosen around the points
 * where the layout changes and at the ends of the double range. A last test parses the text again
 * and demands exactly the same value.
 */
#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmost::json {
namespace {

TEST(FloatText, TheThreeFormsShareTheShortestDigits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string shortest;
    std::string document;
    std::string plain;
  };
  // The pairs 1e15 and 1e16, and 1e-5 and 1e-6, stand on either side of the document form's switch
  // to an exponent. The largest double has 17 digits and 292 zeros, 309 places in all; the
  // smallest, 5e-324, needs 323 zeros after the point.
  const std::vector<Case> cases = {
      {75.0, "75", "75.0", "75"},
      {3.0, "3", "3.0", "3"},
      {0.1, "0.1", "0.1", "0.1"},
      {12.5, "12.5", "12.5", "12.5"},
      {1e-7, "1e-07", "1e-7", "0.0000001"},
      {1.5e-7, "1.5e-07", "1.5e-7", "0.00000015"},
      {1e-5, "1e-05", "0.00001", "0.00001"},
      {1e-6, "1e-06", "1e-6", "0.000001"},
      {1e21, "1e+21", "1e21", "1000000000000000000000"},
      {1e16, "1e+16", "1e16", "10000000000000000"},
      {1e15, "1e+15", "1000000000000000.0", "1000000000000000"},
      {1234.0, "1234", "1234.0", "1234"},
      {1.2345e20, "1.2345e+20", "1.2345e20", "123450000000000000000"},
      {0.0, "0", "0.0", "0"},
      {-0.0, "-0", "-0.0", "-0"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e308",
       "17976931348623157" + std::string(292, '0')},
      {5e-324, "5e-324", "5e-324", "0." + std::string(323, '0') + "5"},
      {nan, "null", "null", "NaN"},
      {inf, "null", "null", "inf"},
      {-inf, "null", "null", "-inf"},
  };
  // The plain text labels a failure because it alone tells NaN and the infinities apart; the other
  // two forms write "null" for them.
  for (const auto& c : cases) {
    EXPECT_EQ(shortest_real(c.value), c.shortest) << c.plain;
    EXPECT_EQ(document_real(c.value), c.document) << c.plain;
    EXPECT_EQ(plain_real(c.value), c.plain) << c.plain;
  }
}

TEST(FloatText, DocumentFormCanSignPositiveExponents) {
  struct Case {
    double value;
    std::string text;
  };
  // Only 1e16 and -2.5e300 change with the sign setting. Negative exponents, positional numbers
  // and null come out as in the default form.
  const std::vector<Case> cases = {
      {1e16, "1e+16"},          {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"}, {1e-5, "0.00001"},
      {-2.5e300, "-2.5e+300"},  {0.0, "0.0"},                 {600.0, "600.0"},   {12.5, "12.5"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_document_real(out, c.value, ExponentSign::Always);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(FloatText, FixedDecimalsRoundExactTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  };
  // 0.125 and 0.375 are exact ties in binary and go to the even digit, giving 0.12 and 0.38. 0.15
  // is no tie: the stored double lies slightly below it, so one decimal gives 0.1.
  const std::vector<Case> cases = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"},   {3.5, 0, "4"},     {3.0, 1, "3.0"},
      {29.97, 2, "29.97"}, {0.15, 1, "0.1"},  {12.25, 1, "12.2"}, {-1.25, 1, "-1.2"}, {1e21, 0, "1000000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"}, {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_real(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(FloatText, DocumentFormReadsBackExactly) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal is already rounded to a
  // neighbour, and the text must read back as that one.
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-9, 123456.789e10, 9007199254740993.0, 4.35, -1e-300}) {
    // The comparison is exact on purpose: a tolerance would hide a lost last digit.
    EXPECT_EQ(std::stod(document_real(v)), v);
    EXPECT_EQ(std::stod(plain_real(v)), v);
  }
}

}  // namespace
}  // namespace quillmost::json
