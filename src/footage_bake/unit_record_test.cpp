/*
 * Covers which record texts parse, and how the file's numbers and the scheduler's times combine in
 * the finished record. The second test rewrites one file in a temporary store and reads the record
 * again after each change.
 */
#include "footage_bake/unit_record.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/temp_dir.hpp"

namespace quillmost::footage_bake {
namespace {

using footage::UnitStep;

TEST(RecordFile, UsableAndUnusableTexts) {
  struct Case {
    std::string text;
    bool usable;
  };
  // Unknown members pass at the top level but not inside a step, and a repeated member is refused
  // rather than the last one winning.
  const std::vector<Case> cases = {
      {R"({"start_s": 1, "end_s": 4, "cpu_s": null, "steps": [{"step": "a", "s": 2}]})", true},
      {R"({"start_s": 1, "end_s": 4, "extra": [1, 2]})", true},
      {R"({"start_s": 1, "end_s": 4}  )" "\n", true},
      {R"({"start_s": 1, "end_s": 4, "steps": [{"step": "a", "s": 2, "x": 1}]})", false},
      {R"({"start_s": 1, "end_s": 4} {})", false},
      {R"({"start_s": 1, "end_s": 4} x)", false},
      {R"({"start_s": 1})", false},
      {R"({"end_s": 1})", false},
      {R"({"start_s": 1, "start_s": 2, "end_s": 4})", false},
      {R"([1, 4])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record_file(c.text).has_value(), c.usable) << c.text;
  auto file = parse_record_file(cases.front().text);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (RecordFile{1, 4, std::nullopt, {UnitStep{"a", 2}}}));
}

TEST(UnitRecord, FromTheFileOrFromTheSchedulersTimes) {
  quillmost::testing::TempDir dir("records");
  const UnitStore store(dir.path());
  const footage::WorkUnit unit{.kind = footage::BakeStage::Fuse, .key = "k", .what = "the track"};
  // Reads the store afresh at each call, so every rewrite of the file below is seen.
  const auto record = [&] { return read_unit_record(store, unit, "first", 100, 103.5); };

  footage::UnitRecord without = record();
  EXPECT_EQ(without, (footage::UnitRecord{footage::BakeStage::Fuse, "the track", "first", 100, 103.5, 3.5, {}, {}}));

  ASSERT_TRUE(store.write("records/k.json", R"({"start_s": 10, "end_s": 12, "cpu_s": 7, "steps": [{"step": "s", "s": 1}]})"));
  // The wall time is now the file's 12 - 10 = 2 instead of 3.5, while start and end stay the
  // scheduler's.
  EXPECT_EQ(record(), (footage::UnitRecord{footage::BakeStage::Fuse, "the track", "first", 100, 103.5, 2, 7, {{"s", 1}}}));

  ASSERT_TRUE(store.write("records/k.json", R"({"start_s": 12, "end_s": 10})"));
  EXPECT_EQ(record().wall_s, 0);  // backwards in time: raised to 0

  ASSERT_TRUE(store.write("records/k.json", R"({"start_s": 10, "end_s": 12, "cpu_s": 1e999})"));
  EXPECT_EQ(record(), without);  // a number that is not finite drops the file

  // The file in the store is still the unusable one, so the swapped scheduler times count: 100 -
  // 103.5 = -3.5, raised to 0.
  EXPECT_EQ(read_unit_record(store, unit, "first", 103.5, 100).wall_s, 0);
}

}  // namespace
}  // namespace quillmost::footage_bake
