/*
 * Checks the JSON writing functions against exact expected text, because key order, spacing and
 * number forms are all part of their result. Each test builds a small nlohmann document or string,
 * writes it and compares the output. One test also parses the text again and compares the values.
 */
#include "common/json_write.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::json {
namespace {

TEST(JsonWrite, CompactKeepsDeclaredOrderAndWritesRealsInDocumentForm) {
  nlohmann::ordered_json doc;
  doc["uid"] = "r1";
  doc["distance_m"] = 1000.0;
  doc["duration_s"] = 3600;
  doc["offset"] = -7;
  doc["tiny"] = 1.5e-7;
  doc["huge"] = 1e16;
  doc["bad"] = std::numeric_limits<double>::quiet_NaN();
  doc["workout_name"] = nullptr;
  doc["blocks"] = nlohmann::ordered_json::array();
  doc["flags"] = {true, false};
  EXPECT_EQ(write_compact(doc),
            R"({"uid":"r1","distance_m":1000.0,"duration_s":3600,"offset":-7,"tiny":1.5e-7,"huge":1e16,)"
            R"("bad":null,"workout_name":null,"blocks":[],"flags":[true,false]})");
}

TEST(JsonWrite, GenericObjectsAndSortedWritingUseAscendingByteOrder) {
  nlohmann::ordered_json doc;
  doc["b"] = 1;
  // Each inner list is a pair led by a string, so nlohmann builds an object. In byte order its
  // keys are Z (0x5a), _ (0x5f) and z (0x7a).
  doc["a"] = {{"z", 1}, {"Z", 2}, {"_", 3}};
  EXPECT_EQ(write_sorted(doc), R"({"a":{"Z":2,"_":3,"z":1},"b":1})");
  nlohmann::json generic = doc;
  EXPECT_EQ(write_compact(generic), R"({"a":{"Z":2,"_":3,"z":1},"b":1})");
  // Reordering members adds no characters, so the lengths agree although doc is still written with
  // b first.
  EXPECT_EQ(write_compact(generic).size(), write_compact(doc).size());
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndOptionalFinalNewline) {
  nlohmann::ordered_json doc;
  doc["format_version"] = 1;
  // The explicit array calls matter: with plain braces nlohmann would see a list of string-led
  // pairs and build an object.
  doc["entries"] = nlohmann::ordered_json::array({nlohmann::ordered_json::array({"k", {{"x", 75.0}}})});
  doc["empty_list"] = nlohmann::ordered_json::array();
  doc["empty_map"] = nlohmann::ordered_json::object();
  const std::string expected =
      "{\n"
      "  \"format_version\": 1,\n"
      "  \"entries\": [\n"
      "    [\n"
      "      \"k\",\n"
      "      {\n"
      "        \"x\": 75.0\n"
      "      }\n"
      "    ]\n"
      "  ],\n"
      "  \"empty_list\": [],\n"
      "  \"empty_map\": {}\n"
      "}";
  EXPECT_EQ(write_pretty(doc), expected);
  EXPECT_EQ(write_pretty(doc, FinalNewline::Yes), expected + "\n");
  EXPECT_EQ(write_pretty(nlohmann::json::array()), "[]");
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
  std::string out;
  append_string(out, "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é😀");
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é😀\"");
  out.clear();
  // The literal is split because \xff would otherwise take the b as a further hex digit. The final
  // 0xc3 announces a continuation byte that never comes, so it is replaced as well.
  append_string(out, std::string("a\xff" "b\xc3", 4));
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  out.clear();
  // The length is given because a string built from the literal alone would stop at the null and
  // be empty.
  append_string(out, std::string("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWrite, WrittenTextReadsBackTheSameValue) {
  nlohmann::ordered_json doc;
  doc["s"] = "line\nwith \"quotes\" and \x02 é";
  // The last value is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  doc["n"] = {0.1, -0.0, 1e300, 5e-324, 18446744073709551615u, -9223372036854775807 - 1};
  for (const std::string& text : {write_compact(doc), write_pretty(doc)}) {
    auto back = parse_ordered(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, doc) << text;
  }
  EXPECT_EQ(real_or_null(std::numeric_limits<double>::infinity()), nullptr);
  EXPECT_EQ(real_or_null(2.5), 2.5);
}

TEST(JsonWrite, SignedExponentFormWritesThePlusInBothLayouts) {
  nlohmann::ordered_json doc;
  doc["huge"] = 1e16;
  doc["tiny"] = 1.5e-7;
  doc["whole"] = 600.0;
  doc["text"] = "a\"b\\c\n\u0001";
  // In this raw string the backslashes stand for themselves. Only 1e16 gains a sign: 1.5e-7
  // already has one and 600.0 has no exponent.
  EXPECT_EQ(write_compact(doc, ExponentSign::Always),
            R"({"huge":1e+16,"tiny":1.5e-7,"whole":600.0,"text":"a\"b\\c\n\u0001"})");
  EXPECT_EQ(write_pretty(doc, FinalNewline::Yes, ExponentSign::Always),
            "{\n  \"huge\": 1e+16,\n  \"tiny\": 1.5e-7,\n  \"whole\": 600.0,\n  \"text\": \"a\\\"b\\\\c\\n\\u0001\"\n}\n");
}

}  // namespace
}  // namespace quillmost::json
