/*
 * Checks the canonical text and the keys made from it, from single numbers up to the keys of whole
 * bake stages. The first tests fix the written form of numbers, text and objects against literals,
 * and two digests are given in full so that a change in the canonical bytes can't go unnoticed.
 * The later tests start from one recipe and the quality preset, change one thing at a time and
 * compare the stage keys with those of the unchanged pair.
 */
#include "footage/heavy_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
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
  // The rows sit on the borders where the form switches: 0.0001 is plain and 0.00001 is not, 1e15
  // is plain and 1e16 is not. The sum 0.1 + 0.2 needs all 17 digits, and two to the power 60 shows
  // that the shortest digits that read back are used, not the exact integer. The largest and
  // smallest positive doubles check three-digit exponents.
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
  // A null member is written out as null and not dropped, so it is part of the hashed text.
  described["mount"] = nullptr;
  described["bottom_crop"] = {{"share", 0.1}};
  EXPECT_EQ(canonical_text(described),
            R"({"bottom_crop":{"share":0.1},"keep":[[0.0,12.5]],"mount":null,"stage":"fuse"})");
  EXPECT_EQ(heavy_key_digest(described), "8c886e57f184ca28a2492705");
  // The digest of the two bytes {}, which shows that an empty description still has a key of full
  // length.
  EXPECT_EQ(heavy_key_digest(J::object()), "44136fa355b3678a1146ad16");
  EXPECT_EQ(heavy_key_digest(described).size(), kHeavyKeyLength);
}

// The number's kind and the sign of a zero both count, as the written text differs (60 against
// 60.0, 0.0 against -0.0). The order in which members were added doesn't count, since objects are
// written sorted.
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

namespace quillmost::footage {
namespace {

// The base that the changes below are applied to. It needs two kept ranges, because one of those
// changes edits the end of the second.
Recipe key_recipe() {
  Recipe r;
  r.footage.parts = {FootagePart{"GX010001.MP4", std::string(64, 'a')}, FootagePart{"GX020001.MP4", std::string(64, 'b')}};
  r.keep = {TimeRange{0, 12.5}, TimeRange{20, 300}};
  return r;
}

// One edit and the keys it must move. The edit gets both the recipe and the settings, and uses the
// one it needs.
struct Change {
  const char* name;
  std::function<void(Recipe&, BakeSettings&)> edit;
  // Which of reconstruct, fuse, layers, privacy, blurs, encode change.
  std::array<bool, 6> changes;
};

TEST(HeavyKeyDescription, EachChangeMovesExactlyTheKeysDownstreamOfIt) {
  // Reading across a row shows how the stages depend on each other. A row that moves fuse also
  // moves layers, and one that moves privacy also moves blurs. Encode moves whenever another key
  // does, and for the blur strength it moves alone. The mount leaves reconstruct, privacy and
  // blurs as they were. The recipe's name and the settings version move nothing, so changing them
  // keeps all six keys.
  const Change cases[] = {
      {"bottom crop", [](Recipe& r, BakeSettings&) { r.bottom_crop = BottomCrop{0.1}; }, {true, true, true, true, true, true}},
      {"mount", [](Recipe& r, BakeSettings&) { r.mount = Mount{1.2}; }, {false, true, true, false, false, true}},
      {"privacy models", [](Recipe&, BakeSettings& s) { s.privacy.models = {"egoblur-face-gen2"}; }, {false, false, false, true, true, true}},
      {"kept ranges", [](Recipe& r, BakeSettings&) { r.keep[1].to_s = 301; }, {false, true, true, false, true, true}},
      {"mapper", [](Recipe&, BakeSettings& s) { s.reconstruct.mapper = "colmap-global"; }, {true, true, true, false, false, true}},
      {"layers precision", [](Recipe&, BakeSettings& s) { s.layers.precision = "fp32"; }, {false, false, true, false, false, true}},
      {"follow", [](Recipe&, BakeSettings& s) { s.privacy.follow = true; }, {false, false, false, true, true, true}},
      {"map source", [](Recipe&, BakeSettings& s) { s.fuse["sources"]["map"]["on"] = true; }, {false, true, true, false, false, true}},
      {"blur", [](Recipe&, BakeSettings& s) { s.privacy.blur.strength = 0.6; }, {false, false, false, false, false, true}},
      {"recipe name", [](Recipe& r, BakeSettings&) { r.name = "other"; }, {false, false, false, false, false, false}},
      {"settings version", [](Recipe&, BakeSettings& s) { s.version = 9; }, {false, false, false, false, false, false}},
  };
  const Recipe recipe = key_recipe();
  const BakeSettings& preset = quality_preset();
  const StageKeys base = heavy_key_description(recipe, preset, HeavyVersions{});
  // The single heavy key is the encode key, the one that moves with each change in the table that
  // moves a key.
  EXPECT_EQ(heavy_key(recipe, preset), base.encode);
  EXPECT_EQ(base.encode.size(), kHeavyKeyLength);
  for (const Change& c : cases) {
    // Fresh copies for each row keep one edit from carrying over into the next.
    Recipe r = recipe;
    BakeSettings s = preset;
    c.edit(r, s);
    const StageKeys k = heavy_key_description(r, s, HeavyVersions{});
    // The order must match the array in Change. Comparing all six flags also fails a row when a
    // key moves that should have stayed.
    const std::array<bool, 6> changed = {k.reconstruct != base.reconstruct, k.fuse != base.fuse,
                                         k.layers != base.layers,           k.privacy != base.privacy,
                                         k.blurs != base.blurs,             k.encode != base.encode};
    EXPECT_EQ(changed, c.changes) << c.name;
  }
}

TEST(HeavyKeyDescription, AnIntegerWrittenAsAFloatInTheFuseSectionGivesAnotherKey) {
  const Recipe recipe = key_recipe();
  BakeSettings a = quality_preset();
  BakeSettings b = a;
  b.fuse["iterations"] = 30.0;  // same value, float kind
  EXPECT_NE(heavy_key(recipe, a), heavy_key(recipe, b));
}

// The description here lacks the bottom crop, and stage_key adds it. The result is therefore the
// digest of the worked example above, which had the crop in its JSON. Without a crop no member is
// added, not even a null one, so the key is the plain digest.
TEST(HeavyKeyDescription, StageKeyAddsTheBottomCropOnlyWhenThereIsOne) {
  const nlohmann::json d = {{"stage", "fuse"}, {"keep", nlohmann::json::array({nlohmann::json::array({0.0, 12.5})})},
                            {"mount", nullptr}};
  EXPECT_EQ(stage_key(d, BottomCrop{0.1}), "8c886e57f184ca28a2492705");
  EXPECT_EQ(stage_key(d, std::nullopt), heavy_key_digest(d));
}

}  // namespace
}  // namespace quillmost::footage
