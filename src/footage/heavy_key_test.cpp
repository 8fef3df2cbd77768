#include "footage/heavy_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillmost::footage {
namespace {

using J = nlohmann::json;

TEST(CanonicalNumber, WritesTheContractForms) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {60.0, "60.0"},
      {0.15, "0.15"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {std::ldexp(1.0, 60), "1.152921504606847e+18"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1e100, "1e+100"},
      {-1e-300, "-1e-300"},
      {123456789012345.6, "123456789012345.6"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_number(c.x), c.text) << c.text;
}

TEST(CanonicalText, SortsNamesByTheirBytesAndEscapesOnlyWhatItMust) {
  J value = {{"keep", J::array({J::array({0.0, 12.5})})}, {"bottom_crop", {{"share", 0.1}}},
             {"Zed", 1},      {"b", "q\"\\\b\t\n\f\r\x01\x7f\xc3\xa9"},
             {"empty", J::object()}, {"none", J::array()}, {"n", -3}, {"u", 18446744073709551615u}};
  EXPECT_EQ(canonical_text(value),
            "{\"Zed\":1,\"b\":\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\",\"bottom_crop\":{\"share\":0.1},"
            "\"empty\":{},\"keep\":[[0.0,12.5]],\"n\":-3,\"none\":[],\"u\":18446744073709551615}");
}

TEST(HeavyKeyDigest, TheWorkedExamples) {
  J described;
  described["stage"] = "fuse";
  described["keep"] = J::array({J::array({0.0, 12.5})});
  described["mount"] = nullptr;
  described["bottom_crop"] = {{"share", 0.1}};
  EXPECT_EQ(canonical_text(described),
            R"({"bottom_crop":{"share":0.1},"keep":[[0.0,12.5]],"mount":null,"stage":"fuse"})");
  EXPECT_EQ(heavy_key_digest(described), "8c886e57f184ca28a2492705");
  EXPECT_EQ(heavy_key_digest(J::object()), "44136fa355b3678a1146ad16");
  EXPECT_EQ(heavy_key_digest(described).size(), kHeavyKeyLength);
}

TEST(HeavyKeyDigest, AnIntegerWrittenAsAFloatGivesAnotherKey) {
  EXPECT_NE(heavy_key_digest(J{{"width_px", 60}}), heavy_key_digest(J{{"width_px", 60.0}}));
  EXPECT_NE(heavy_key_digest(J{{"x", 0.0}}), heavy_key_digest(J{{"x", -0.0}}));
  J a;
  a["one"] = 1;
  a["two"] = 2;
  J b;
  b["two"] = 2;
  b["one"] = 1;
  EXPECT_EQ(heavy_key_digest(a), heavy_key_digest(b));
}

}  // namespace
}  // namespace quillmost::footage
