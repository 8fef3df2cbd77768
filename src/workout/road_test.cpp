/*
 * Checks the conversion of road workout JSON through the public functions, first on small texts
 * built here and then on the files carried in the program. The texts come from one_workout, which
 * wraps given blocks in an otherwise valid file, so that a failing case breaks just the rule under
 * test. Failures are compared by their message text, which pins the wording as well as the
 * outcome.
 */
#include "workout/road.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

// The arguments are pasted in as raw JSON. extra lands between road_id and workouts, so it must
// bring its own trailing comma, as in "filmed": true, followed by a space. An empty blocks
// argument gives an empty array.
std::string one_workout(std::string_view blocks, std::string_view category = "tempo", std::string_view extra = "") {
  return std::string(R"({"road_id": "stallwies", )") + std::string(extra) +
         R"("workouts": [{"id": "w", "name": "N", "description": "D", "category": ")" + std::string(category) +
         R"(", "blocks": [)" + std::string(blocks) + "]}]}";
}

// If the conversion succeeds against expectation, the empty string returned keeps the test running
// without asking a value for its error, and the caller's comparison then fails as well.
std::string error_of(const std::string& text) {
  auto r = convert_road_workout(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message();
}

TEST(ConvertRoadWorkout, ConvertsAWorkout) {
  const std::string text = one_workout(
      R"({"from_m": 200, "to_m": 1000, "target": {"from_permille": 500, "to_permille": 700},
          "cadence": {"low_rpm": 85, "high_rpm": 95}, "cue": "Warm up"},
         {"from_m": 1500, "to_m": 2000, "target": "free", "cadence": null, "cue": null},
         {"from_m": 2000, "to_m": 2100, "target": "max_effort"})",
      "sweet_spot");
  auto r = convert_road_workout(text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  const RoadWorkout& rw = r->front();
  EXPECT_EQ(rw.id, "road:stallwies:w");
  EXPECT_EQ(rw.road_id, "stallwies");
  EXPECT_FALSE(rw.filmed);
  EXPECT_EQ(rw.workout.author, "Zembrane");
  EXPECT_EQ(rw.workout.category, WorkoutCategory::SweetSpot);
  EXPECT_EQ(rw.workout.ftp_override_w, std::nullopt);
  const auto& b = rw.workout.blocks;
  // Three blocks in the text become five: fillers cover 0 to 200 m and 1000 to 1500 m, while the
  // blocks that meet at 2000 m get none between them.
  ASSERT_EQ(b.size(), 5u);
  // A filler before a first block that starts at 200 m.
  EXPECT_EQ(b[0].extent, Extent(Metres{200}));
  EXPECT_EQ(b[0].target, Target(Power{550, 550}));
  EXPECT_FALSE(b[0].cadence_cue);
  EXPECT_TRUE(b[0].cues.empty());
  // 1000 - 200: the extent is the distance covered, not the end position.
  EXPECT_EQ(b[1].extent, Extent(Metres{800}));
  EXPECT_EQ(b[1].target, Target(Power{500, 700}));
  EXPECT_EQ(b[1].cadence_cue, (CadenceCue{85, 95}));
  EXPECT_EQ(b[1].cues, (std::vector<Cue>{{"Warm up", 0}}));
  EXPECT_EQ(b[2].extent, Extent(Metres{500}));  // the filler of the gap
  EXPECT_EQ(b[2].target, Target(Power{550, 550}));
  EXPECT_EQ(b[3].target, Target(FreeRide{false}));
  // An explicit null for cadence and cue gives the same result as leaving the keys out.
  EXPECT_FALSE(b[3].cadence_cue);
  EXPECT_TRUE(b[3].cues.empty());
  EXPECT_EQ(b[4].target, Target(MaxEffort{}));
  EXPECT_FALSE(b[4].set_position);
}

// A file without workouts converts to an empty list and is not an error. With a workout present,
// the file's filmed flag has to reach it.
TEST(ConvertRoadWorkout, FilmedAndEmpty) {
  auto r = convert_road_workout(R"({"road_id": "x", "filmed": true, "workouts": []})");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  auto f = convert_road_workout(one_workout(R"({"from_m": 0, "to_m": 10, "target": "free"})", "tempo",
                                            R"("filmed": true, )"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->front().filmed);
}

TEST(ConvertRoadWorkout, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A block that is valid by itself, so the cases using it fail only for the repeated id or the
  // category.
  const std::string block = R"({"from_m": 0, "to_m": 100, "target": "free"})";
  const Case cases[] = {
      {R"({"road_id": "r", "workouts": [{"id": "a", "name": "", "description": "", "category": "tempo", "blocks": [)" +
           block + R"(]}, {"id": "a", "name": "", "description": "", "category": "tempo", "blocks": [)" + block +
           "]}]}",
       "road workout a is refused: its id is used twice in the file"},
      {one_workout(block, "hills"), "road workout w is refused: hills is not a category"},
      {one_workout(""), "road workout w is refused: it has no blocks"},
      {one_workout(R"({"from_m": 500, "to_m": 500, "target": "free"})"),
       "road workout w is refused: a block runs from 500 m to 500 m, which is no distance"},
      {one_workout(R"({"from_m": 0, "to_m": 1000, "target": "free"}, {"from_m": 900, "to_m": 2000, "target": "free"})"),
       "road workout w is refused: a block begins at 900 m, before the one before it ends at 1000 m"},
  };
  // The comparison is exact, so the metres named in the messages are checked too: in the overlap
  // case 900 is the second block's start and 1000 the first one's end.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message);
}

// These fail in the JSON reader, before any workout rule is looked at. Among them are numbers one
// past their field's range (4294967296 for 32 bits, 65536 for 16, 256 for 8), a negative position,
// an unknown key, a repeated key, text after the closing brace and a missing road_id.
TEST(ConvertRoadWorkout, UnreadableFiles) {
  const std::string texts[] = {
      one_workout(R"({"from_m": 0, "to_m": 10, "target": "easy"})"),
      one_workout(R"({"from_m": 0, "to_m": 10, "target": {"from_permille": 500}})"),
      one_workout(R"({"from_m": 0, "to_m": 10, "target": "free", "notes": "x"})"),
      one_workout(R"({"from_m": -1, "to_m": 10, "target": "free"})"),
      one_workout(R"({"from_m": 0, "to_m": 4294967296, "target": "free"})"),
      one_workout(R"({"from_m": 0, "to_m": 10, "target": {"from_permille": 65536, "to_permille": 1}})"),
      one_workout(R"({"from_m": 0, "to_m": 10, "target": "free", "cadence": {"low_rpm": 256, "high_rpm": 1}})"),
      R"({"road_id": "r", "road_id": "s", "workouts": []})",
      R"({"road_id": "r", "workouts": []} x)",
      R"({"workouts": []})",
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(error_of(text).starts_with("a road workout file could not be read: ")) << text;
  }
  // The reader's own message must survive inside the error. The target "easy" is a string but
  // neither of the two known words.
  EXPECT_TRUE(error_of(texts[0]).find("data did not match any variant of untagged enum TargetJson") !=
              std::string::npos);
}

// Pins the count and both ends of the list, so adding, removing or reordering built-in workouts
// can mean changing these values.
TEST(RoadWorkouts, BuiltInList) {
  const std::vector<RoadWorkout> all = all_road_workouts();
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all.front().id, "road:stallwies:threshold-climbs");
  EXPECT_EQ(all.back().id, "road:paris-seine:quay-and-rise-vo2max");
  for (const RoadWorkout& w : all) {
    EXPECT_FALSE(w.filmed);
    EXPECT_TRUE(w.workout.category.has_value());
    for (const WorkoutBlock& b : w.workout.blocks) EXPECT_TRUE(std::holds_alternative<Metres>(b.extent)) << w.id;
  }
}

TEST(RoadWorkouts, ById) {
  const std::optional<RoadWorkout> found = road_workout_by_id("road:stallwies:threshold-climbs");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->workout.name, "Stallwies Threshold Climbs");
  EXPECT_EQ(found->workout.blocks.size(), 5u);
  EXPECT_EQ(found->workout.blocks[4].extent, Extent(Metres{874}));
  // These ids fail at different steps: no such workout in a known file, a road not in the list, no
  // second colon, the wrong prefix, and extra text after an id that exists.
  for (std::string_view id : {"road:stallwies:missing", "road:everest:threshold-climbs", "road:stallwies",
                              "builtin:threshold-climbs", "road:stallwies:threshold-climbs:x"}) {
    EXPECT_FALSE(road_workout_by_id(id).has_value()) << id;
  }
}

}  // namespace
}  // namespace quillmost::workout
