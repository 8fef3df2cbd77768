/*
 * Pins the category spellings accepted from people, the serialised names and codes, and the form
 * of imported ids. The cases call the functions directly and share no fixture, so each test stands
 * alone.
 */
#include "workout/model.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

TEST(ParseCategory, ReadsWhatPeopleWrite) {
  struct Case {
    std::string_view text;
    std::optional<WorkoutCategory> expected;
  };
  // Only the ends are trimmed and the rest must match a listed spelling whole, so a doubled inner
  // space, a hyphen or an underscore gives no category.
  const Case cases[] = {
      {"  Sweet Spot  ", WorkoutCategory::SweetSpot},
      {"SWEETSPOT", WorkoutCategory::SweetSpot},
      {"VO2 Max", WorkoutCategory::Vo2Max},
      {"vo2max", WorkoutCategory::Vo2Max},
      {"Recovery", WorkoutCategory::Recovery},
      {"test", WorkoutCategory::Test},
      {"\tThreshold\n", WorkoutCategory::Threshold},
      {"sweet  spot", std::nullopt},
      {"Sweet-Spot", std::nullopt},
      {"sweet_spot", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"hills", std::nullopt},
  };
  // The quotes make blank inputs visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(parse_category(c.text), c.expected) << '"' << c.text << '"';
}

TEST(CategoryName, IsTheSerialisedName) {
  EXPECT_EQ(category_name(WorkoutCategory::SweetSpot), "sweet_spot");
  EXPECT_EQ(category_name(WorkoutCategory::Vo2Max), "vo2_max");
  // Counting from Recovery at 0 puts Test at 8; inserting or removing a category before it breaks
  // this.
  EXPECT_EQ(static_cast<int>(WorkoutCategory::Test), 8);
}

TEST(ImportedIds, DependOnEveryByteOfTheText) {
  const std::string a = imported_id_of_text("<workout_file/>");
  const std::string b = imported_id_of_text("<workout_file/>\n");
  // 9 characters of prefix plus 16 hex digits.
  EXPECT_EQ(a.size(), 25u);
  EXPECT_EQ(b.size(), 25u);
  // The texts differ only by a final newline, so trimming before hashing would fail here.
  EXPECT_NE(a, b);
  EXPECT_EQ(a, imported_id_of_text("<workout_file/>"));
  EXPECT_TRUE(a.starts_with("imported:"));
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(imported_id_of_text("abc"), "imported:ba7816bf8f01cfea");
}

TEST(ImportedIds, OnlyImportedPrefixAnswers) {
  // An empty remainder is still an answer, distinct from nullopt.
  EXPECT_EQ(imported_workout_id("imported:"), std::optional<std::string>(""));
  EXPECT_EQ(imported_workout_id("imported:ba7816bf8f01cfea"), std::optional<std::string>("ba7816bf8f01cfea"));
  EXPECT_EQ(imported_workout_id("Imported:abc"), std::nullopt);
  EXPECT_EQ(imported_workout_id("imported-abc"), std::nullopt);
  EXPECT_EQ(imported_workout_id("imported"), std::nullopt);
  EXPECT_EQ(imported_workout_id("builtin:easy-spin"), std::nullopt);
}

}  // namespace
}  // namespace quillmost::workout
