/*
 * Runs read_bake_settings over the quality preset and over edited copies of it, and pins which
 * step refuses a document and with what words. Most tables pair an edit with the full expected
 * outcome, so changing a message or the order of two checks in the reader shows up here. As each
 * edit starts from a document that reads, a refusal comes from the edit alone. The version cases
 * are the exception: they are bare texts, turned away before their missing sections matter.
 */
#include "footage/bake/bake_settings.hpp"

#include "common/json_write.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillmost::footage {
namespace {

using J = nlohmann::ordered_json;

// Parsed anew at each call, so that one case's edit can't leak into the next.
J preset_doc() { return J::parse(quality_preset_text()); }

// Folds success and failure into one string, which lets a table hold "read" beside the error
// messages and compare both in the same way.
std::string outcome(const std::expected<BakeSettings, FootageError>& r) {
  return r ? std::string("read") : r.error().message();
}

// The edited document goes back through text, as a settings file would. The form of a number
// survives the trip: 30.0 arrives as a float and not as 30.
std::string read_edited(const std::function<void(J&)>& edit) {
  J doc = preset_doc();
  edit(doc);
  return outcome(read_bake_settings(json::write_compact(doc)));
}

TEST(QualityPreset, HoldsTheTablesValuesAndPassesEveryRule) {
  const BakeSettings& p = quality_preset();
  EXPECT_EQ(p.version, 11u);
  EXPECT_EQ(p.reconstruct.features, "sift");
  EXPECT_EQ(p.reconstruct.max_features, 8192u);
  EXPECT_EQ(p.reconstruct.lens_max_change, 0.15);
  EXPECT_EQ(p.layers.precision, "fp16");
  EXPECT_EQ(p.layers.chunk_frames, 3600u);
  ASSERT_EQ(p.encode.rungs.size(), 3u);
  EXPECT_EQ(p.encode.rungs[0], (Rung{"2160p", 3840, 2160, 40000000}));
  EXPECT_EQ(p.privacy.models, (std::vector<std::string>{"egoblur-face-gen1", "egoblur-plate-gen1"}));
  EXPECT_EQ(p.privacy.largest_box.plate, (LargestBox{0.12, 0.05}));
  // The kinds matter as much as the values, because merge_over_preset picks its rule by them.
  // `iterations` as a whole number makes a given 30.0 a fault, while `margin_s` as a float lets a
  // given 30 be widened.
  EXPECT_TRUE(p.fuse.at("iterations").is_number_integer());
  EXPECT_TRUE(p.fuse.at("sources").at("mount").at("points").is_number_integer());
  EXPECT_TRUE(p.fuse.at("margin_s").is_number_float());
  EXPECT_EQ(p.fuse.at("sources").size(), 10u);
  // quality_preset() hands out a stored object, so the text is read a second time here to show
  // that a fresh reading gives equal settings.
  auto again = read_bake_settings(quality_preset_text());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, p);
  EXPECT_TRUE(fuse_source_on(p.fuse, "sections"));
  // False is the answer for a source switched off and also for a name without an entry, so these
  // lines pin the answer and not its cause.
  EXPECT_FALSE(fuse_source_on(p.fuse, "map"));
  EXPECT_FALSE(fuse_source_on(p.fuse, "time"));
  EXPECT_FALSE(fuse_source_on(p.fuse, "weather"));
}

// The texts hold at most a version, with every section missing, so an outcome about the version
// also proves that it is judged before the shape.
TEST(ReadBakeSettings, VersionStep) {
  const std::string v = "format version ";
  struct Case {
    std::string text;
    std::string outcome;
  };
  // An empty outcome marks a text that does not parse: only the kind of error is checked, not the
  // parser's wording. A version that is no unsigned integer is reported as 0, while 7 and 12, one
  // step outside the accepted 8 to 11, are reported as they are.
  const Case cases[] = {
      {"{", ""},
      {"[]", v + "0 is not the one this build reads (11)"},
      {"\"x\"", v + "0 is not the one this build reads (11)"},
      {"{}", v + "0 is not the one this build reads (11)"},
      {R"({"version": "11"})", v + "0 is not the one this build reads (11)"},
      {R"({"version": 11.0})", v + "0 is not the one this build reads (11)"},
      {R"({"version": -3})", v + "0 is not the one this build reads (11)"},
      {R"({"version": 12})", v + "12 is not the one this build reads (11)"},
      {R"({"version": 7})", v + "7 is not the one this build reads (11)"},
  };
  for (const Case& c : cases) {
    auto r = read_bake_settings(c.text);
    ASSERT_FALSE(r) << c.text;
    if (c.outcome.empty()) {
      EXPECT_TRUE(r.error().is<FootageError::Unreadable>());
    } else {
      EXPECT_EQ(r.error().message(), c.outcome) << c.text;
    }
  }
}

TEST(ReadBakeSettings, MembersAddedSinceVersion8) {
  // Removes the four members that a version 8 document may not hold. The cases capture this lambda
  // by reference, which works because they run before the test returns.
  auto strip_all = [](J& d) {
    d["reconstruct"].erase("mapper");
    d["privacy"].erase("precision");
    d["privacy"].erase("follow");
    d["layers"].erase("precision");
  };
  const std::string u = "not readable as JSON of this shape: ";
  struct Case {
    const char* name;
    std::function<void(J&)> edit;
    std::string outcome;
  };
  // A null `follow` is still refused in version 8, as the check looks for the key and not for a
  // value. With both `mapper` and `follow` too new, `mapper` is named because it stands first in
  // the reader's table. A missing privacy section is worded differently from a missing member,
  // since the shape reader reports it and not the version step.
  const Case cases[] = {
      {"10 with layers.precision", [](J& d) { d["version"] = 10; },
       u + "layers.precision: not a setting of bake settings version 10"},
      {"10 without it", [](J& d) { d["version"] = 10; d["layers"].erase("precision"); }, "read"},
      {"8 without all four", [&](J& d) { d["version"] = 8; strip_all(d); }, "read"},
      {"8 with follow null", [&](J& d) { d["version"] = 8; strip_all(d); d["privacy"]["follow"] = nullptr; },
       u + "privacy.follow: not a setting of bake settings version 8"},
      {"8 with mapper and follow", [&](J& d) { d["version"] = 8; strip_all(d); d["reconstruct"]["mapper"] = "colmap-global"; d["privacy"]["follow"] = true; },
       u + "reconstruct.mapper: not a setting of bake settings version 8"},
      {"11 without follow", [](J& d) { d["privacy"].erase("follow"); }, u + "privacy.follow is missing"},
      {"11 without privacy", [](J& d) { d.erase("privacy"); }, u + "missing field `privacy`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_edited(c.edit), c.outcome) << c.name;

  // Now the values and not only the outcome: the version comes back raised to 11, and
  // layers.precision is fp32 although the preset says fp16. Absent members take the fixed
  // defaults, not what the preset holds.
  J old = preset_doc();
  old["version"] = 8;
  strip_all(old);
  auto r = read_bake_settings(json::write_compact(old));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, 11u);
  EXPECT_EQ(r->reconstruct.mapper, "colmap-incremental");
  EXPECT_EQ(r->privacy.precision, "fp32");
  EXPECT_FALSE(r->privacy.follow);
  EXPECT_EQ(r->layers.precision, "fp32");
}

// Each edit touches only the fuse section, whose shape is checked against the preset's own section
// and not against a declared record.
TEST(ReadBakeSettings, FuseSectionAgainstThePreset) {
  const std::string u = "not readable as JSON of this shape: ";
  struct Case {
    const char* name;
    std::function<void(J&)> edit;
    std::string outcome;
  };
  // The paired faults pin the order of the walk. `zz` is inserted before `aa`, yet `aa` is
  // reported, because the reader's keys are sorted. An unknown name comes before a missing one,
  // and a missing `iterations` before the bad value deeper in `sources`. A negative count reads,
  // as only the kind of number is compared.
  const Case cases[] = {
      {"extra", [](J& d) { d["fuse"]["extra"] = 1; }, u + "fuse.extra: not a setting this bake knows"},
      {"two extras", [](J& d) { d["fuse"]["zz"] = 1; d["fuse"]["aa"] = 1; }, u + "fuse.aa: not a setting this bake knows"},
      {"extra before missing", [](J& d) { d["fuse"]["zz"] = 1; d["fuse"].erase("iterations"); }, u + "fuse.zz: not a setting this bake knows"},
      {"missing before deeper", [](J& d) { d["fuse"].erase("iterations"); d["fuse"]["sources"]["map"]["on"] = 1; }, u + "fuse.iterations is missing"},
      {"float for integer", [](J& d) { d["fuse"]["iterations"] = 30.0; }, u + "fuse.iterations is 30.0, not a whole number"},
      {"negative integer", [](J& d) { d["fuse"]["sources"]["mount"]["points"] = -400; }, "read"},
      {"integer for float", [](J& d) { d["fuse"]["margin_s"] = 30; }, "read"},
      {"number for boolean", [](J& d) { d["fuse"]["sources"]["map"]["on"] = 1; },
       u + "fuse.sources.map.on is 1, not what the quality preset holds there"},
      {"null", [](J& d) { d["fuse"]["sources"]["map"]["loss"] = nullptr; },
       u + "fuse.sources.map.loss is null, not what the quality preset holds there"},
      {"time weight", [](J& d) { d["fuse"]["sources"]["time"]["weight"] = 1.0; },
       u + "fuse.sources.time.weight: not a setting this bake knows"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_edited(c.edit), c.outcome) << c.name;
  J doc = preset_doc();
  // The table shows only that a whole number is accepted here. This second reading shows that it
  // is stored as a float, the kind the preset has.
  doc["fuse"]["margin_s"] = 30;
  auto r = read_bake_settings(json::write_compact(doc));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fuse.at("margin_s").is_number_float());
}

// Breaks the rules one at a time in the order they are applied, with values on the edge of a
// range: a step of 60 for sections of 60 s reads, a width of 641 does not.
TEST(ReadBakeSettings, ValidationRulesInOrder) {
  const std::string u = "not readable as JSON of this shape: ";
  struct Case {
    std::function<void(J&)> edit;
    std::string outcome;
  };
  // Two cases break two rules at once to pin the order: no models wins over a stride of 0, and a
  // bad mapper wins over a blur of 0. Floats appear without an empty fraction in these messages,
  // so a tolerance of 1.0 is reported as 1, whereas the fuse messages quote the JSON form, as in
  // 30.0.
  const Case cases[] = {
      {[](J& d) { d["reconstruct"]["mapper"] = "colmap-global"; }, "read"},
      {[](J& d) { d["reconstruct"]["mapper"] = "colmap-sequential"; },
       u + "reconstruct.mapper is colmap-sequential, not a registered mapper (the mappers: colmap-global, colmap-incremental)"},
      {[](J& d) { d["reconstruct"]["step_s"] = 60.0; }, "read"},
      {[](J& d) { d["reconstruct"]["step_s"] = 0; },
       u + "reconstruct.step_s is 0: sections of 60 s must start between 0 and a section's length apart, or footage falls between them"},
      {[](J& d) { d["layers"]["precision"] = "int8"; }, u + "layers.precision is int8, not one of fp32, fp16"},
      {[](J& d) { d["layers"]["width_px"] = 320; d["layers"]["height_px"] = 180; }, "read"},
      {[](J& d) { d["layers"]["width_px"] = 641; },
       u + "layers.width_px x height_px is 641 x 360: a layer is computed at 640 x 360, and is no larger, and of an even height"},
      {[](J& d) { d["layers"]["height_px"] = 362; }, u + "layers.width_px x height_px is 640 x 362: a layer is computed at 640 x 360, and is no larger, and of an even height"},
      {[](J& d) { d["layers"]["height_px"] = 359; }, u + "layers.width_px x height_px is 640 x 359: a layer is computed at 640 x 360, and is no larger, and of an even height"},
      {[](J& d) { d["layers"]["width_px"] = 0; }, u + "layers.width_px x height_px is 0 x 360: a layer is computed at 640 x 360, and is no larger, and of an even height"},
      {[](J& d) { d["encode"]["rungs"] = J::array(); }, u + "encode.rungs names no rung: the footage ladder needs one at least"},
      {[](J& d) { d["privacy"]["models"] = J::array(); d["privacy"]["stride_frames"] = 0; },
       u + "privacy.models names no model: the privacy stage needs one privacy model at least"},
      {[](J& d) { d["privacy"]["stride_frames"] = 0; }, u + "privacy.stride_frames is 0: the models run on every source frame at most"},
      {[](J& d) { d["privacy"]["precision"] = "bf16"; }, u + "privacy.precision is bf16, not one of fp32, fp16"},
      {[](J& d) { d["privacy"]["min_score"]["face"] = 0; }, u + "privacy.min_score.face is 0: a score, between 0 and 1"},
      {[](J& d) { d["privacy"]["min_score"]["plate"] = 1; }, u + "privacy.min_score.plate is 1: a score, between 0 and 1"},
      {[](J& d) { d["privacy"]["keyframe_tolerance"] = 1.0; }, u + "privacy.keyframe_tolerance is 1: a share, between 0 and 1"},
      {[](J& d) { d["privacy"]["largest_box"]["face"]["width"] = 1.0; d["privacy"]["largest_box"]["plate"]["height"] = 1.0; }, "read"},
      {[](J& d) { d["privacy"]["largest_box"]["plate"]["height"] = 0; },
       u + "privacy.largest_box.plate.height is 0: a share of the picture's width, more than none and no more than all of it"},
      {[](J& d) { d["privacy"]["bridge_s"] = 0; }, "read"},
      {[](J& d) { d["privacy"]["bridge_s"] = -0.1; }, u + "privacy.bridge_s is -0.1: seconds, never fewer than none"},
      {[](J& d) { d["privacy"]["grow_s"] = -1; }, u + "privacy.grow_s is -1: seconds, never fewer than none"},
      {[](J& d) { d["privacy"]["mask"]["depth_margin"] = 0; }, "read"},
      {[](J& d) { d["privacy"]["mask"]["depth_margin"] = 1; }, u + "privacy.mask.depth_margin is 1: a share of the blur's distance, 0 to under 1"},
      {[](J& d) { d["privacy"]["blur"]["strength"] = 0; }, u + "privacy.blur.strength is 0: a blur hides more than nothing"},
      {[](J& d) { d["privacy"]["blur"]["strength"] = 0; d["reconstruct"]["mapper"] = "x"; },
       u + "reconstruct.mapper is x, not a registered mapper (the mappers: colmap-global, colmap-incremental)"},
  };
  // The cases carry no name; the message printed on a mismatch tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(read_edited(c.edit), c.outcome);
}

}  // namespace
}  // namespace quillmost::footage
