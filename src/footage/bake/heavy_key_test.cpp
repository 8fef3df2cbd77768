/*
 * Pins the number format, the canonical text and the digests to literal expected values, then
 * checks how the stage keys react to changes. The key tests start from key_recipe and the quality
 * preset, edit copies of them and compare the resulting keys. The byte-for-byte test hashes
 * hand-written text directly, so a mistake in building or writing a description cannot hide in its
 * expected value.
 */
#include "footage/bake/heavy_key.hpp"

#include "common/digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quillmost::footage {
namespace {

using J = nlohmann::json;

// The cases sit on both sides of each switch of form: 0.0001 and 0.00001 at the lower end, 1e15
// and 1e16 at the upper, plus the largest and the smallest positive double for three-digit and
// negative exponents.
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
  // The expected text is printed on failure to show which row broke.
  for (const Case& c : cases) EXPECT_EQ(canonical_number(c.x), c.text) << c.text;
}

TEST(CanonicalText, SortsNamesByTheirBytesAndEscapesOnlyWhatItMust) {
  // Zed comes first in the expected text because the byte of Z is lower than that of b, and b
  // precedes bottom_crop as its prefix. Byte 0x01 is escaped, while 0x7f and the two UTF-8 bytes
  // after it stay raw. The value of u is the largest unsigned 64-bit integer, which a signed
  // conversion would spoil.
  J value = {{"keep", J::array({J::array({0.0, 12.5})})}, {"bottom_crop", {{"share", 0.1}}},
             {"Zed", 1},      {"b", "q\"\\\b\t\n\f\r\x01\x7f\xc3\xa9"},
             {"empty", J::object()}, {"none", J::array()}, {"n", -3}, {"u", 18446744073709551615u}};
  EXPECT_EQ(canonical_text(value),
            "{\"Zed\":1,\"b\":\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f\xc3\xa9\",\"bottom_crop\":{\"share\":0.1},"
            "\"empty\":{},\"keep\":[[0.0,12.5]],\"n\":-3,\"none\":[],\"u\":18446744073709551615}");
}

TEST(HeavyKeyDigest, TheWorkedExamples) {
  // Members are set out of name order, so the expected text also shows the sorting.
  J described;
  described["stage"] = "fuse";
  described["keep"] = J::array({J::array({0.0, 12.5})});
  described["mount"] = nullptr;
  described["bottom_crop"] = {{"share", 0.1}};
  EXPECT_EQ(canonical_text(described),
            R"({"bottom_crop":{"share":0.1},"keep":[[0.0,12.5]],"mount":null,"stage":"fuse"})");
  // These literals are part of the contract with the heavy tool, so a mismatch means that keys
  // computed on the two sides no longer agree.
  EXPECT_EQ(heavy_key_digest(described), "8c886e57f184ca28a2492705");
  EXPECT_EQ(heavy_key_digest(J::object()), "44136fa355b3678a1146ad16");
  EXPECT_EQ(heavy_key_digest(described).size(), heavy_key_length);
}

TEST(HeavyKeyDigest, AnIntegerWrittenAsAFloatGivesAnotherKey) {
  EXPECT_NE(heavy_key_digest(J{{"width_px", 60}}), heavy_key_digest(J{{"width_px", 60.0}}));
  // The two zeros compare equal as doubles, yet their texts are 0.0 and -0.0.
  EXPECT_NE(heavy_key_digest(J{{"x", 0.0}}), heavy_key_digest(J{{"x", -0.0}}));
  // The same members inserted in opposite order must give one key.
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

// Two parts and two ranges make the arrays longer than one element, so separators and order are
// exercised too. The digests are 64 repeated letters, which footage_digests_json has to match.
Recipe key_recipe() {
  Recipe r;
  r.footage.parts = {FootagePart{"GX010001.MP4", std::string(64, 'a')}, FootagePart{"GX020001.MP4", std::string(64, 'b')}};
  r.keep = {TimeRange{0, 12.5}, TimeRange{20, 300}};
  return r;
}

// One edit and the stage keys it must move. False entries are checked as strictly as true ones, so
// a key that changes needlessly fails as well.
struct Change {
  const char* name;
  std::function<void(Recipe&, BakeSettings&)> edit;
  // Which of reconstruct, fuse, layers, privacy, blurs, encode change.
  std::array<bool, 6> changes;
};

// An edit has to differ from the preset to move anything: the layers precision row works only
// while the preset holds something other than fp32. The last two rows expect no change, because
// neither the recipe's name nor the settings version is put into a description.
TEST(HeavyKeyDescription, EachChangeMovesExactlyTheKeysDownstreamOfIt) {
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
  EXPECT_EQ(heavy_key(recipe, preset), base.encode);
  EXPECT_EQ(base.encode.size(), heavy_key_length);
  for (const Change& c : cases) {
    // Fresh copies keep one row's edit from leaking into the next.
    Recipe r = recipe;
    BakeSettings s = preset;
    c.edit(r, s);
    const StageKeys k = heavy_key_description(r, s, HeavyVersions{});
    // The order here must match that of the flags in Change: reconstruct, fuse, layers, privacy,
    // blurs, encode.
    const std::array<bool, 6> changed = {k.reconstruct != base.reconstruct, k.fuse != base.fuse,
                                         k.layers != base.layers,           k.privacy != base.privacy,
                                         k.blurs != base.blurs,             k.encode != base.encode};
    EXPECT_EQ(changed, c.changes) << c.name;
  }
}

TEST(HeavyKeyDescription, AnIntegerWrittenAsAFloatInTheFuseSectionGivesAnotherKey) {
  // Two settings texts, as a bake state keeps them, that differ only in how
  // one whole number of the fuse section is written: the number's kind is
  // kept from the text into the key.
  const std::string integer(quality_preset_text());
  std::string real = integer;
  const std::string_view member = "\"iterations\": 30,";
  // If the preset text no longer holds this exact member, the test stops here; otherwise replace
  // would throw on a position of npos.
  ASSERT_NE(real.find(member), std::string::npos);
  real.replace(real.find(member), member.size(), "\"iterations\": 30.0,");
  auto a = read_bake_settings_text(integer);
  auto b = read_bake_settings_text(real);
  ASSERT_TRUE(a && b);
  // JSON comparison treats 30 and 30.0 as equal, so equal settings do not imply equal keys.
  EXPECT_EQ(a->fuse["iterations"], b->fuse["iterations"]);  // the same value
  const Recipe recipe = key_recipe();
  // Reading the preset's own text must lead to the same key as the built-in preset, which shows
  // that the difference below comes from the number's form alone.
  EXPECT_EQ(heavy_key(recipe, *a), heavy_key(recipe, quality_preset()));
  EXPECT_NE(heavy_key(recipe, *a), heavy_key(recipe, *b));
}

TEST(HeavyKeyDescription, StageKeyAddsTheBottomCropOnlyWhenThereIsOne) {
  const nlohmann::json d = {{"stage", "fuse"}, {"keep", nlohmann::json::array({nlohmann::json::array({0.0, 12.5})})},
                            {"mount", nullptr}};
  // With the crop added, d has the same members as the fuse example in TheWorkedExamples, hence
  // the same literal.
  EXPECT_EQ(stage_key(d, BottomCrop{0.1}), "8c886e57f184ca28a2492705");
  EXPECT_EQ(stage_key(d, std::nullopt), heavy_key_digest(d));
}

}  // namespace
}  // namespace quillmost::footage

namespace quillmost::footage {
namespace {

// Hashes the text as given, without going through canonical_text.
std::string key_of_text(std::string_view canonical) { return digest::sha256_hex(canonical).substr(0, heavy_key_length); }

const std::string footage_digests_json = "[\"" + std::string(64, 'a') + "\",\"" + std::string(64, 'b') + "\"]";

// The descriptions written out by hand, byte for byte as the heavy tool
// writes them: a change of member, kind or form here is a change of contract.
TEST(HeavyKeyDescription, TheReconstructAndPrivacyDescriptionsByteForByte) {
  Recipe recipe = key_recipe();
  BakeSettings settings = quality_preset();
  settings.privacy.follow = true;
  // The repeated name must appear once in the expected text, and the name without an identity must
  // appear with null instead of being dropped.
  settings.privacy.models = {"egoblur-face-gen2", "unlisted", "egoblur-face-gen2"};

  // There is no mapper member here, since the preset's mapper is the one that is left out. Whole
  // floats such as 20.0 keep their fraction while counts such as 3 have none.
  const std::string reconstruct =
      R"({"footage":)" + footage_digests_json +
      R"(,"settings":{"features":"sift","lens_max_change":0.15,"lens_window_s":20.0,"lens_windows":3,)"
      R"("matcher":"colmap-sequential","max_features":8192,"overlap_frames":20,"rate_fps":6.0,"section_s":60.0,)"
      R"("step_s":50.0,"tracked_share_floor":0.8,"width_px":1280},"stage":"reconstruct"})";
  const std::string privacy =
      R"({"follow":{"block_size":5,"fb_error_px":1.0,"grow":0.5,"least_points":3,"max_corners":60,"max_level":4,)"
      R"("min_distance":3,"quality_level":0.01,"scale":0.5,"scale_ratio":[0.8,1.25],"win_size":21},"footage":)" +
      footage_digests_json +
      R"(,"models":{"egoblur-face-gen2":{"checkpoint_sha256":null,"licence":"Apache-2.0",)"
      R"("version":"EgoBlur Gen2, 2025-11-15"},"unlisted":null},"precision":"fp16","privacy_cache":2,)"
      R"("stage":"privacy","stride_frames":1})";
  StageKeys keys = heavy_key_description(recipe, settings, HeavyVersions{});
  EXPECT_EQ(keys.reconstruct, key_of_text(reconstruct));
  EXPECT_EQ(keys.privacy, key_of_text(privacy));

  // A bottom crop joins every description as its first member by name.
  recipe.bottom_crop = BottomCrop{0.1};
  keys = heavy_key_description(recipe, settings, HeavyVersions{});
  const std::string crop = R"({"bottom_crop":{"share":0.1},)";
  // substr(1) drops the opening brace, which the crop text already supplies together with the
  // comma.
  EXPECT_EQ(keys.reconstruct, key_of_text(crop + reconstruct.substr(1)));
  EXPECT_EQ(keys.privacy, key_of_text(crop + privacy.substr(1)));

  // Following off: no tracking block and cache 1; fp32: no precision; the
  // global mapper stays in the reconstruct settings.
  recipe.bottom_crop.reset();
  // Dropping the unlisted model as well leaves a description with only the members that do not
  // depend on a setting being switched.
  settings.privacy.follow = false;
  settings.privacy.precision = "fp32";
  settings.privacy.models = {"egoblur-face-gen2"};
  settings.reconstruct.mapper = "colmap-global";
  keys = heavy_key_description(recipe, settings, HeavyVersions{});
  EXPECT_EQ(keys.privacy, key_of_text(R"({"footage":)" + footage_digests_json +
                                      R"(,"models":{"egoblur-face-gen2":{"checkpoint_sha256":null,)"
                                      R"("licence":"Apache-2.0","version":"EgoBlur Gen2, 2025-11-15"}},)"
                                      R"("privacy_cache":1,"stage":"privacy","stride_frames":1})"));
  std::string with_mapper = reconstruct;
  // Inserted just before matcher because the names are sorted: mapper comes first, as p precedes
  // t.
  with_mapper.insert(with_mapper.find(R"("matcher")"), R"("mapper":"colmap-global",)");
  EXPECT_EQ(keys.reconstruct, key_of_text(with_mapper));
}

}  // namespace
}  // namespace quillmost::footage
