/*
 * Checks how light reports are read and how a height profile is written back. Most tests start
 * from the smallest valid report, replace, add or remove one member of its text, and compare the
 * whole refusal sentence or the word "read". The sentences are part of what is tested: they tell
 * which fault is found first when a report has several. The last test reads profiles with and
 * without survey heights and looks at the JSON written from them.
 */
#include "footage/report/light_report.hpp"

#include "common/json_write.hpp"
#include "footage/testing/report_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::footage {
namespace {

using testing::edited_document;
using testing::minimal_light_report;
using testing::sample_height_profile;

// The value is JSON text, so a string needs its own quotes inside it; nullopt removes the member
// instead of setting it to null.
std::string edited(std::string_view pointer, std::optional<std::string_view> value) {
  return edited_document(minimal_light_report, pointer, value);
}

// The sentence of the refusal, or "read" when the report reads.
std::string outcome(std::string_view text) {
  auto report = read_light_report(text);
  return report ? "read" : report.error().message();
}

// Builds the expected sentence through FootageError itself, so the tables hold only the reason and
// not the words around it.
std::string unreadable(std::string_view reason) {
  return FootageError{FootageError::Unreadable{std::string(reason)}}.message();
}

// A gradient check and a profile that are not there read as empty optionals, while a null track
// report is kept as a null value.
TEST(LightReport, TheSmallestReportReadsWithItsDefaults) {
  auto report = read_light_report(minimal_light_report);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->version, 4u);
  EXPECT_EQ(report->inputs.light_stage_version, 0u);
  EXPECT_EQ(report->inputs.recipe_sha256, "r");
  EXPECT_EQ(report->inputs.heavy_key, "k");
  EXPECT_EQ(report->distance_m, 1200.5);
  EXPECT_EQ(report->ascent_m, 0);
  EXPECT_FALSE(report->gradient_check);
  EXPECT_FALSE(report->profile);
  EXPECT_TRUE(report->track_report.is_null());
  EXPECT_TRUE(report->blurs.empty());
  EXPECT_TRUE(report->outputs.empty());
}

TEST(LightReport, VersionsOtherThanFourAreRefusedByKind) {
  struct Case {
    std::optional<std::string_view> version;
    std::string sentence;
  };
  // 5000000000 does not fit in 32 bits, so the sentence shows the largest value that does,
  // 4294967295; it is still refused as a version and not as a bad number. Zero is a plain count
  // too.
  const Case cases[] = {
      {"5", "format version 5 is not the one this build reads (4)"},
      {"5000000000", "format version 4294967295 is not the one this build reads (4)"},
      {"0", "format version 0 is not the one this build reads (4)"},
      // Not a plain count: the conversion names what it expected.
      {"4.0", unreadable("invalid type: floating point `4.0`, expected u32")},
      {"\"4\"", unreadable("invalid type: string \"4\", expected u32")},
      {"-4", unreadable("invalid value: integer `-4`, expected u32")},
      {"null", unreadable("invalid type: null, expected u32")},
      {std::nullopt, unreadable("missing field `version`")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(edited("/version", c.version)), c.sentence) << c.sentence;
}

TEST(LightReport, DistanceMustBeAboveZeroAndAscentNotBelow) {
  const std::string not_finite = "a number is not finite (the light report's distance or ascent)";
  struct Case {
    std::string_view pointer;
    std::string_view value;
    std::string sentence;
  };
  // Distance excludes zero and ascent allows it, so each is tried at its own edge. Negative zero
  // passes because it compares equal to zero. The two share one check, hence one sentence.
  const Case cases[] = {
      {"/distance_m", "0", not_finite},
      {"/distance_m", "-3", not_finite},
      {"/ascent_m", "-0.5", not_finite},
      {"/ascent_m", "0", "read"},
      {"/ascent_m", "-0.0", "read"},
      {"/distance_m", "0.001", "read"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(edited(c.pointer, c.value)), c.sentence) << c.pointer << " " << c.value;
  // A number too large for a float never becomes an infinite distance.
  std::string huge(minimal_light_report);
  // The number is swapped in the raw text, where 1e400 is beyond the range of a double. The
  // refusal comes from reading the number, before the distance check could see it.
  huge.replace(huge.find("1200.5"), 6, "1e400");
  auto report = read_light_report(huge);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().message().find("number out of range"), std::string::npos);
}

TEST(LightReport, RecordsRefuseWhatTheyDoNotName) {
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> value;
    std::string_view reason;
  };
  // The length in a refused array counts fields filled in by default. Three lists for a profile
  // fill distance_m, raw_m and edited_m, survey_m may be absent and counts as the fourth, and
  // ridden is then missing: "invalid length 4". A gap has no such field, so its two values give a
  // plain 2. A pair must hold exactly two numbers; one and three are both refused.
  const Case cases[] = {
      {"/note", "1", "unknown field `note`, expected one of `version`, `inputs`, `distance_m`, `ascent_m`, "
                     "`gradient_check`, `bridges_m`, `gaps`, `profile`, `track_report`, `blurs`, `outputs`"},
      {"/inputs/extra", "\"x\"", "unknown field `extra`, expected one of `light_stage_version`, `recipe_sha256`, "
                                 "`footage_sha256s`, `heavy_key`, `ladder_sha256`, `layers_sha256`, `lens_sha256`, "
                                 "`fuse_sha256`, `blurs_sha256`, `picture_sha256s`"},
      {"/gaps", R"([{"from_s": 1, "to_s": 2, "why": "dark", "by": 3}])",
       "unknown field `by`, expected one of `from_s`, `to_s`, `why`"},
      {"/track_report", std::nullopt, "missing field `track_report`"},
      {"/outputs", R"({"video": 3})", "invalid type: integer `3`, expected a string"},
      {"/outputs", "[]", "invalid type: sequence, expected a map"},
      {"/blurs", R"({"face": 12, "car": 1})", "unknown variant `car`, expected `face` or `plate`"},
      {"/blurs", R"({"face": -1})", "invalid value: integer `-1`, expected u32"},
      {"/blurs", R"({"plate": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {"/bridges_m", "[[1, 2, 3]]", "invalid length 3, expected fewer elements in array"},
      {"/bridges_m", "[[1]]", "invalid length 1, expected an array of length 2"},
      {"/bridges_m", "[5]", "invalid type: integer `5`, expected an array of length 2"},
      {"/bridges_m", "[[1, \"2\"]]", "invalid type: string \"2\", expected f64"},
      {"/gaps", "[\"x\"]", "invalid type: string \"x\", expected struct TrackGap"},
      {"/gaps", "[[1, 2]]", "invalid length 2, expected struct TrackGap with 3 elements"},
      {"/inputs", "[]", "invalid length 1, expected struct LightInputs with 10 elements"},
      {"/profile", "[[0], [1], [2]]", "invalid length 4, expected struct HeightProfile with 5 elements"},
      {"/profile", "7", "invalid type: integer `7`, expected struct HeightProfile"},
      {"/distance_m", "null", "invalid type: null, expected f64"},
      {"/gaps", "null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(edited(c.pointer, c.value)), unreadable(c.reason)) << c.pointer;
  }
}

TEST(LightReport, TheFirstFaultInNameOrderThenTheFirstMissingInFieldOrder) {
  // `inputs` sorts before `zzz`, so its wrong type is the fault told.
  std::string both = edited_document(edited("/inputs", "3"), "/zzz", "1");
  // Both faults are present, an `inputs` of the wrong type and an unknown `zzz`, and only one is
  // told.
  EXPECT_EQ(outcome(both), unreadable("invalid type: integer `3`, expected struct LightInputs"));
  // With both members gone, `gaps` is named because it is declared before `outputs`.
  std::string two_missing = edited_document(edited("/gaps", std::nullopt), "/outputs", std::nullopt);
  EXPECT_EQ(outcome(two_missing), unreadable("missing field `gaps`"));
  // A name given twice keeps its later value.
  std::string twice(minimal_light_report);
  // Puts a second `gaps` in front of the real one. As a string it would be refused if it were the
  // one read, so a successful read proves that the later value won.
  twice.insert(twice.find("\"gaps\""), R"("gaps": "first", )");
  EXPECT_EQ(outcome(twice), "read");
}

// Covers an untagged choice: the compared form is strict and may be an array, while the skipped
// form is an object only and ignores extra members.
TEST(LightReport, TheGradientCheckTakesTheFirstFormThatFits) {
  const std::string compared = R"(["survey", 1.5, true, 3, 120, [[100, 200]]])";
  const std::string no_match = unreadable("data did not match any variant of untagged enum GradientCheck");
  struct Case {
    std::optional<std::string_view> value;
    std::string sentence;
  };
  // The compared object with `extra` fails its own form for the unknown member and the skipped
  // form for want of `skipped`. The array holding "skipped" is too short for the first form, and
  // the second takes no arrays. Null or a member left out never reaches either form and reads as
  // no check.
  const Case cases[] = {
      {R"({"skipped": "no survey here", "other": [1]})", "read"},
      {R"({"skipped": 3})", no_match},
      {R"({"against": "survey", "typical_pts": 1.5, "typical_within": true, "worst_100m_pts": 3, "worst_at_m": 120,
          "over_4_pts": [], "extra": 1})", no_match},
      {compared, "read"},
      {"[\"skipped\"]", no_match},
      {"null", "read"},
      {std::nullopt, "read"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(edited("/gradient_check", c.value)), c.sentence);

  auto skipped = read_light_report(edited("/gradient_check", R"({"skipped": "no survey here", "n": 1})"));
  ASSERT_TRUE(skipped && skipped->gradient_check);
  // The extra member `n` leaves no trace in the value.
  EXPECT_EQ(skipped->gradient_check->value, (decltype(GradientCheck::value){GradientSkipped{"no survey here"}}));
  auto array = read_light_report(edited("/gradient_check", compared));
  ASSERT_TRUE(array && array->gradient_check);
  // Asks the variant which form was taken, so a compared array read as anything else stops the
  // test before the pointer is used.
  const auto* c = std::get_if<GradientCompared>(&array->gradient_check->value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, (GradientCompared{"survey", 1.5, true, 3, 120, {{100, 200}}}));
  EXPECT_FALSE(read_light_report(edited("/gradient_check", "null"))->gradient_check);
}

TEST(LightReport, CarriesTheTrackReportBlursAndOutputsAsGiven) {
  // Any kind of JSON value has to come through unchanged, since this reader does not look inside
  // the track report.
  for (std::string_view value : {R"({"version": 1, "z": [1, 2.5]})", "[1, \"a\"]", "\"text\"", "null"}) {
    auto report = read_light_report(edited("/track_report", value));
    ASSERT_TRUE(report) << value;
    EXPECT_EQ(report->track_report, nlohmann::json::parse(value)) << value;
  }
  auto report = read_light_report(edited_document(edited("/blurs", R"({"face": 12, "plate": 3})"), "/outputs",
                                                  R"({"video": "light/video.mp4"})"));
  ASSERT_TRUE(report);
  // The names in the text become enum keys here, face to Face and plate to Plate; the output paths
  // stay plain strings.
  EXPECT_EQ(report->blurs, (std::map<BlurKind, std::uint32_t>{{BlurKind::Face, 12}, {BlurKind::Plate, 3}}));
  EXPECT_EQ(report->outputs.at("video"), "light/video.mp4");
  auto bridges = read_light_report(edited("/bridges_m", "[[10, 20.5]]"));
  ASSERT_TRUE(bridges);
  EXPECT_EQ(bridges->bridges_m, (std::vector<NumberPair>{{10, 20.5}}));
}

TEST(LightReport, TheWholeReportInArrayFormTestsItsFirstElementAsTheVersion) {
  // The version is looked at before the length, so a list with nothing else in it is still refused
  // for its version.
  EXPECT_EQ(outcome("[5]"), "format version 5 is not the one this build reads (4)");
  // Four elements are given, the fifth, gradient_check, may be left out, and the sixth, bridges_m,
  // may not. That makes the length told 5.
  EXPECT_EQ(outcome(R"([4, [0, "r", [], "k", "l", "y", "n", "u", "b", []], 10, 0])"),
            unreadable("invalid length 5, expected struct LightReport with 11 elements"));
  const std::string full =
      R"([4, ["r", [], "k", "l", "y", "n", "u", "b", []], 10, 0, null, [], [], null, {"a": 1}, {}, {}])";
  // The inputs' array form begins with light_stage_version.
  EXPECT_EQ(outcome(full), unreadable("invalid type: string \"r\", expected u32"));
  // The same report with the stage version put back at the head of the inputs, which is all it
  // takes for it to read.
  const std::string fine =
      R"([4, [2, "r", [], "k", "l", "y", "n", "u", "b", []], 10, 0, null, [], [], null, {"a": 1}, {}, {}])";
  auto report = read_light_report(fine);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->inputs.light_stage_version, 2u);
  EXPECT_EQ(report->track_report, nlohmann::json::parse(R"({"a": 1})"));
}

TEST(LightReport, TextThatIsNoSingleJsonValueIsUnreadable) {
  // Empty text, an unclosed object, two values in a row, trailing text and a cut-off word: all are
  // parse faults and share the Unreadable kind.
  for (std::string_view text : {"", "{", "{} {}", "[4] x", "nul"}) {
    auto report = read_light_report(text);
    ASSERT_FALSE(report) << text;
    EXPECT_TRUE(report.error().is<FootageError::Unreadable>()) << text;
  }
  // Nesting is bounded: a hostile file is refused, not followed down.
  std::string deep = std::string(minimal_light_report);
  // Replaces the first null of the report with 100000 nested arrays. The brackets balance, so the
  // depth is the only thing wrong with the text.
  deep.replace(deep.find("null"), 4, std::string(100000, '[') + std::string(100000, ']'));
  auto report = read_light_report(deep);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(HeightProfile, SurveyHeightsAreWrittenOnlyWhenThereAreSome) {
  auto with = read_light_report(edited("/profile", sample_height_profile));
  ASSERT_TRUE(with) << with.error().message();
  ASSERT_TRUE(with->profile);
  // The written form keeps the declared field order, shows whole numbers with a decimal part, and
  // writes the 10 m gradients as pairs but the steep bands as objects.
  EXPECT_EQ(json::write_compact(serialize_height_profile(*with->profile)),
            R"({"distance_m":[0.0,10.5],"raw_m":[100.0,101.25],"edited_m":[100.0,101.0],"survey_m":[99.5,100.5],)"
            R"("ridden":{"distance_m":[0.0,10.5],"elevation_m":[100.0,101.0],"gradient_pct":[9.5,9.5],)"
            R"("gradient_10m":[[0.0,9.5]],"steep":[{"from_m":0.0,"to_m":10.5,"worst_pct":9.5}]}})");

  const std::string base = edited("/profile", sample_height_profile);
  struct Case {
    std::optional<std::string_view> survey;
    std::optional<std::vector<double>> held;
    bool written;
  };
  // An empty list of survey heights is not the same as none: it is held as an empty vector and
  // written as [], while null and a missing member both leave the optional empty and the member
  // unwritten.
  const Case cases[] = {{std::nullopt, std::nullopt, false}, {"null", std::nullopt, false}, {"[]", std::vector<double>{}, true}};
  for (const Case& c : cases) {
    auto report = read_light_report(edited_document(base, "/profile/survey_m", c.survey));
    // The optional is tested along with the report, because the lines after it dereference both.
    ASSERT_TRUE(report && report->profile);
    EXPECT_EQ(report->profile->survey_m, c.held);
    const auto written = serialize_height_profile(*report->profile);
    EXPECT_EQ(written.contains("survey_m"), c.written);
    if (c.written) {
      EXPECT_EQ(json::write_compact(written["survey_m"]), "[]");
    }
  }
  // Array form: survey_m may be left off only when nothing follows it.
  auto array = read_light_report(edited("/profile", R"([[0], [1], [2], null, [[0], [1], [2], [], []]])"));
  // The ridden profile is required and comes after survey_m, so the null has to hold the place in
  // between; it reads as no survey.
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_FALSE(array->profile->survey_m);
}

}  // namespace
}  // namespace quillmost::footage
