/*
 * Tests the shape of a settings document by itself: what the reader accepts, what it refuses and
 * what the writer gives back, without the version step or the validation rules. Most cases take
 * the sample settings as JSON, change one member through a JSON pointer and read the result as
 * text. Two further tests read an already parsed value, which differs from text in repeated
 * members and in the order faults are found.
 */
#include "footage/bake/bake_settings.hpp"

#include "common/json_write.hpp"
#include "footage/testing/bake_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmost::footage {
namespace {

using testing::sample_bake_settings;

std::string sample_text() { return json::write_pretty(bake_settings_to_json(sample_bake_settings())); }

// The sample document with one member replaced (or removed when `value` is
// none), as text.
std::string edited(const char* pointer, std::optional<const char*> value) {
  // `value` is itself JSON text, so a string needs its own quotes inside the literal. None removes
  // the member, while "null" leaves it there holding null, and the reader treats the two
  // differently.
  nlohmann::ordered_json doc = bake_settings_to_json(sample_bake_settings());
  const nlohmann::ordered_json::json_pointer p(pointer);
  if (value) {
    // Indexing by pointer creates a member that is not there yet, which is how an unknown field
    // such as /privacy/blur/colour gets into the document.
    doc[p] = nlohmann::ordered_json::parse(*value);
  } else {
    // Erases by key from the parent object. For /version the parent pointer is empty and stands
    // for the whole document.
    doc[p.parent_pointer()].erase(p.back());
  }
  return json::write_compact(doc);
}

TEST(BakeSettingsDocument, ReadsBackWhatItWritesAndWritesTheSameText) {
  const std::string text = sample_text();
  auto read = read_bake_settings_text(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, sample_bake_settings());
  // Compares the text and not only the settings, so a change in member order or number form fails
  // even when the values are equal.
  EXPECT_EQ(json::write_pretty(bake_settings_to_json(*read)), text);
  // Floats keep their fraction, fuse numbers their own form, fuse keys sorted.
  EXPECT_NE(text.find("\"section_s\": 60.0"), std::string::npos);
  EXPECT_NE(text.find("\"passes\": 3,"), std::string::npos);
  EXPECT_LT(text.find("\"gps\""), text.find("\"passes\""));
  EXPECT_LT(text.find("\"max_gap_s\""), text.find("\"weight\""));
}

// read_bake_settings raises an older document to the current version before the shape is read, so
// these members can be absent under a current number. The reader has to supply them; requiring
// them is the version step's work.
TEST(BakeSettingsDocument, AbsentMembersOfLaterVersionsTakeTheirDefaults) {
  std::string text = edited("/reconstruct/mapper", std::nullopt);
  auto doc = nlohmann::ordered_json::parse(text);
  doc["layers"].erase("precision");
  doc["privacy"].erase("precision");
  doc["privacy"].erase("follow");
  auto read = read_bake_settings_text(json::write_compact(doc));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->reconstruct.mapper, "colmap-incremental");
  EXPECT_EQ(read->layers.precision, "fp32");
  EXPECT_EQ(read->privacy.precision, "fp32");
  EXPECT_FALSE(read->privacy.follow);
}

TEST(BakeSettingsDocument, AcceptsTheFormsThePartsAllow) {
  struct Case {
    const char* pointer;
    const char* value;
  };
  // These are limits of form only. An empty list of rungs or models passes here and is refused
  // later by the validation rules, and the largest u32 passes as a version because its range is
  // judged elsewhere. An array gives a record's fields by position, so `reconstruct` needs all 13
  // values.
  const Case cases[] = {
      {"/reconstruct/section_s", "60"},                   // an integer for a float
      {"/encode/rungs/0/bitrate", "4294967296"},          // u64
      {"/fuse", "{}"},                                    // the merge asks for members, not the shape
      {"/encode/rungs", "[]"},                            // refused by validation only
      {"/privacy/models", "[]"},
      {"/privacy/min_score", "[0.5, 0.5]"},               // array form
      {"/privacy/largest_box", R"([[0.4, 0.5], {"width": 0.3, "height": 0.2}])"},  // forms mix
      {"/reconstruct", R"([60, 50, 6, 1280, "aliked", 4096, "lightglue", "colmap-incremental", 24, 0.8, 3, 20, 0.02])"},
      {"/version", "4294967295"},
  };
  for (const Case& c : cases) {
    auto read = read_bake_settings_text(edited(c.pointer, c.value));
    EXPECT_TRUE(read) << c.pointer << ": " << read.error().message();
  }
  auto boxes = read_bake_settings_text(edited("/privacy/min_score", "[0.5, 0.5]"));
  ASSERT_TRUE(boxes);
  EXPECT_EQ(boxes->privacy.min_score, (ScoreFloors{0.5, 0.5}));
}

TEST(BakeSettingsDocument, RefusesEachWrongShapeNamingIt) {
  struct Case {
    const char* pointer;
    std::optional<const char*> value;
    const char* reason;
  };
  // The optional members may be absent but not null. 4294967296 is one more than a u32 holds, and
  // 1280.0 is refused for its form alone. An array that is too short and one that is too long fail
  // with different messages: 12 values give an invalid length, 14 give trailing characters.
  const Case cases[] = {
      {"/version", std::nullopt, "missing field `version`"},
      {"/reconstruct/mapper", "null", "invalid type: null, expected a string"},
      {"/layers/precision", "null", "invalid type: null"},
      {"/privacy/follow", "null", "invalid type: null"},
      {"/privacy/blur/colour", "\"red\"", "unknown field `colour`, expected `method` or `strength`"},
      {"/reconstruct/width_px", "1280.0", "invalid type: floating point `1280.0`, expected u32"},
      {"/reconstruct/width_px", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"/reconstruct/width_px", "-1", "invalid value: integer `-1`, expected u32"},
      {"/fuse", "[]", "invalid type: sequence, expected a map"},
      {"/fuse", "\"x\"", "invalid type: string \"x\", expected a map"},
      {"/reconstruct", R"([60, 50, 6, 1280, "aliked", 4096, "lightglue", "colmap-incremental", 24, 0.8, 3, 20])",
       "invalid length 12, expected struct ReconstructSettings with 13 elements"},
      {"/reconstruct", R"([60, 50, 6, 1280, "aliked", 4096, "lightglue", "colmap-incremental", 24, 0.8, 3, 20, 0.02, 1])",
       "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = read_bake_settings_text(edited(c.pointer, c.value));
    ASSERT_FALSE(read) << c.pointer;
    // Looks for the reason inside the message, so the words around it are not pinned.
    EXPECT_NE(read.error().message().find(c.reason), std::string::npos) << read.error().message();
  }
}

TEST(BakeSettingsDocument, TextRefusesARepeatedMemberWhereAParsedValueKeepsTheLater) {
  std::string text = sample_text();
  // Replacing zero characters inserts, so the text now has `step_s` twice: first 1, then the
  // sample's own 50.
  text.replace(text.find("\"step_s\""), 0, "\"step_s\": 1, ");
  auto strict = read_bake_settings_text(text);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message().find("duplicate field `step_s`"), std::string::npos);
  // Parsing to a value keeps the later 50 and loses every trace of the first, so the second reader
  // has nothing to refuse. read_bake_settings takes this route too.
  auto parsed = json::parse_value(text);
  ASSERT_TRUE(parsed);
  auto lenient = read_bake_settings_value(*parsed);
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(lenient->reconstruct.step_s, 50);
}

TEST(BakeSettingsDocument, AParsedValueReportsTheFirstFaultInKeyOrder) {
  auto doc = bake_settings_to_json(sample_bake_settings());
  doc["encode"]["rungs"] = "wide";
  doc["reconstruct"]["width_px"] = "wide";
  // Reparsing into the sorted JSON type puts `encode` before `reconstruct`, so the bad rungs are
  // reported and not the bad width.
  auto read = read_bake_settings_value(nlohmann::json::parse(doc.dump()));
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("expected a sequence"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace quillmost::footage
