/*
 * Checks the country table, the rules for one name part, the rules for a whole name, and the
 * reading and writing of its JSON form. The tests use fixed values and share no state. The
 * whole-name and JSON tests also go through the part check, so a mistake in trimming can fail
 * several of them at once.
 */
#include "online/rider_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillmost::online {
namespace {

TEST(CountryCodes, AreThe249AssignedCodesInOrder) {
  const auto& codes = country_codes();
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // is_sorted accepts equal neighbours, so this second check is what rules out duplicates.
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
  EXPECT_EQ(codes.front(), "AD");
  EXPECT_EQ(codes.back(), "ZW");
  for (std::string_view code : {"AX", "BL", "BQ", "CW", "MF", "SS", "SX"}) {
    EXPECT_TRUE(std::binary_search(codes.begin(), codes.end(), code)) << code;
  }
  for (std::string_view code : {"XK", "EU", "UK", "AN", "YU"}) {
    EXPECT_FALSE(std::binary_search(codes.begin(), codes.end(), code)) << code;
  }
  for (std::string_view code : codes) {
    // Stops the test before code[1] is read from a shorter entry.
    ASSERT_EQ(code.size(), 2u);
    EXPECT_TRUE(code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z') << code;
  }
}

TEST(RiderName, NamePartsAreTrimmedAndBounded) {
  struct Case {
    // A std::string can hold a zero byte: std::string("A\0n", 3) keeps all three bytes, where the
    // bare literal would end after "A".
    std::string part;
    std::optional<std::string> result;
  };
  // Forty characters in 80 bytes: it passes only if characters are counted, and one more "x" makes
  // 41 and fails.
  const std::string accented40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xC3\xA9";  // é, two bytes each
    return s;
  }();
  // C2 9F and C2 A0 stand on either side of the control range's end: the first is refused, the
  // second kept inside the name.
  const Case cases[] = {
      {" \tAnn \t", "Ann"},
      {"\nAnn\n", "Ann"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::nullopt},
      {accented40, accented40},
      {accented40 + "x", std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80 ", std::nullopt},  // ideographic space is white space too
      {"An\tn", std::nullopt},
      {"An\nn", std::nullopt},
      {std::string("A\0n", 3), std::nullopt},
      {"A\x7Fn", std::nullopt},
      {"A\xC2\x80n", std::nullopt},
      {"A\xC2\x9Fn", std::nullopt},
      {"A\xC2\xA0n", "A\xC2\xA0n"},
      {"\xC2\x85", std::nullopt},  // NEL is white space: trimmed to nothing
      {"A\xFFn", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_name_part(c.part), c.result) << c.part;
}

TEST(RiderName, CountryMustMatchExactly) {
  EXPECT_EQ(validate_rider_name(" Ann ", "Lee", "DE"), (RiderName{"Ann", "Lee", "DE"}));
  // Unlike the name parts, the country is not trimmed or changed in case, so " DE" and "de" fail.
  for (std::string_view country : {"de", "De", "DEU", " DE", "DE ", "XK", "EU", "UK", ""}) {
    EXPECT_FALSE(validate_rider_name("Ann", "Lee", country)) << country;
  }
  EXPECT_FALSE(validate_rider_name("", "Lee", "DE"));
  EXPECT_FALSE(validate_rider_name("Ann", " ", "DE"));
}

TEST(RiderName, ReadsObjectsAndArraysAndRefusesBadNames) {
  struct Case {
    std::string_view text;
    std::optional<RiderName> name;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"country":"NL","given_name":" Ann","family_name":"de Vries","extra":1})",
       RiderName{"Ann", "de Vries", "NL"}, ""},
      {R"(["Ann","Lee","GB"])", RiderName{"Ann", "Lee", "GB"}, ""},
      {R"({"given_name":"Ann","family_name":"Lee","country":"XK"})", std::nullopt,
       "not a valid rider name at line 1 column 55"},
      {R"({"given_name":"Ann","family_name":"Lee"})", std::nullopt, "missing field `country` at line 1 column 40"},
      {R"({"given_name":"Ann","family_name":null,"country":"DE"})", std::nullopt,
       "invalid type: null, expected a string at line 1 column 38"},
  };
  // The columns show when a reading fails: 55 is the closing brace, as the name is checked after
  // the whole object is read, while 38 is the end of the null itself.
  for (const Case& c : cases) {
    auto read = json::read_text<RiderName>(c.text);
    if (c.name) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, *c.name);
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
  // Compared as text to fix the key order; a plain nlohmann::json would put "country" first.
  EXPECT_EQ(to_json(RiderName{"Ann", "Lee", "GB"}).dump(), R"({"given_name":"Ann","family_name":"Lee","country":"GB"})");
}

}  // namespace
}  // namespace quillmost::online
