/*
 * Pins the text form of LightInputs: which JSON reads, what is refused, and the exact text written
 * back. Most cases put one extra member in front of an otherwise complete object, so the result
 * depends on that member alone. A change to the record's field order or names shows up here as a
 * changed dump or message.
 */
#include "footage/bake/light_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillmost::footage {
namespace {

// Every member but the version, which may be left out.
constexpr std::string_view members_after_version =
    R"("recipe_sha256":"r","footage_sha256s":["f","f"],"heavy_key":"k","ladder_sha256":"l",)"
    R"("layers_sha256":"y","lens_sha256":"n","fuse_sha256":"u","blurs_sha256":"b","picture_sha256s":["p"])";

// The argument must bring its own trailing comma, or be empty for an object without a version.
std::string object(std::string_view version_member) {
  return "{" + std::string(version_member) + std::string(members_after_version) + "}";
}

// "read" or the reader's message.
std::string outcome(std::string_view text) {
  auto inputs = read_light_inputs_text(text);
  return inputs ? "read" : inputs.error().message();
}

TEST(LightInputs, ReadsBothFormsKeepsListsAsTheyStandAndWritesEveryMember) {
  auto without_version = read_light_inputs_text(object(""));
  ASSERT_TRUE(without_version) << without_version.error().message();
  EXPECT_EQ(without_version->light_stage_version, 0u);
  EXPECT_EQ(without_version->footage_sha256s, (std::vector<std::string>{"f", "f"}));  // a list, not a set

  // 4294967295 is the largest 32-bit value; the refusals below use the next one up.
  auto with_version = read_light_inputs_text(object(R"("light_stage_version":4294967295,)"));
  ASSERT_TRUE(with_version) << with_version.error().message();
  EXPECT_EQ(with_version->light_stage_version, 4294967295u);

  auto array = read_light_inputs_text(R"([3,"r",["f","f"],"k","l","y","n","u","b",["p"]])");
  ASSERT_TRUE(array) << array.error().message();
  // The array carries the same values as the object without a version, so only the version needs
  // changing before the comparison.
  LightInputs expected = *without_version;
  expected.light_stage_version = 3;
  EXPECT_EQ(*array, expected);

  // The object form, every member, in the order of the record.
  EXPECT_EQ(light_inputs_to_json(expected).dump(),
            R"({"light_stage_version":3,)" + std::string(members_after_version) + "}");
  EXPECT_EQ(read_light_inputs_text(light_inputs_to_json(expected).dump()), expected);
}

TEST(LightInputs, RefusesWhatTheHeavyToolNeverWrites) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The extra `heavy_key` comes before the regular one, which makes it a duplicate. The two digest
  // rows cut the shared text at `footage_sha256s`, dropping `recipe_sha256` so that it is null in
  // one and absent in the other.
  const Case cases[] = {
      {"a null version", object(R"("light_stage_version":null,)")},
      {"a version past 32 bits", object(R"("light_stage_version":4294967296,)")},
      {"a negative version", object(R"("light_stage_version":-1,)")},
      {"a version with a decimal point", object(R"("light_stage_version":1.0,)")},
      {"a version with an exponent", object(R"("light_stage_version":1e0,)")},
      {"a member of another name", object(R"("note":"x",)")},
      {"a member given twice", object(R"("heavy_key":"k2",)")},
      {"a null digest", R"({"recipe_sha256":null,)" + std::string(members_after_version.substr(members_after_version.find("\"footage"))) + "}"},
      {"a missing digest", "{" + std::string(members_after_version.substr(members_after_version.find("\"footage"))) + "}"},
      {"an empty array", "[]"},
      {"an array without its last element", R"([3,"r",["f"],"k","l","y","n","u","b"])"},
      {"an eleventh element", R"([3,"r",["f"],"k","l","y","n","u","b",["p"],0])"},
  };
  for (const Case& c : cases) EXPECT_NE(outcome(c.text), "read") << c.name;
  // Column 27 is the last letter of `null`: one brace, 21 characters of quoted name, a colon and
  // four letters.
  EXPECT_EQ(outcome(object(R"("light_stage_version":null,)")),
            "invalid type: null, expected u32 at line 1 column 27");
  // An empty array takes the version as 0 and misses its second element.
  EXPECT_EQ(outcome("[]"), "invalid length 1, expected struct LightInputs with 10 elements at line 1 column 2");
}

}  // namespace
}  // namespace quillmost::footage
