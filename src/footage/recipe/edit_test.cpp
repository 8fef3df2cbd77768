/*
 * Pins down how single edits change a recipe, with refusals compared as exact text. The
 * kept-footage functions are called directly on small range lists, and either outcome is turned
 * into one string. The other edits mostly travel as JSON through edit_recipe_json against one
 * shared fixture, so reading the recipe, reading the edit and applying it are exercised together.
 * A few cases chain a second edit onto an already trimmed recipe. The last test covers the verdict
 * drawn from a finish checklist, which involves no edit.
 */
#include "footage/recipe/edit.hpp"

#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

using Keep = std::vector<TimeRange>;

// Folds both outcomes into one string, so a table column can hold successes and refusals alike.
// Ranges print without separators: {0, 4} and {6, 10} give "[0,4][6,10]".
std::string keep_text(const std::expected<std::vector<TimeRange>, FootageError>& r) {
  if (!r) return r.error().message();
  std::string out;
  for (const TimeRange& t : *r) out += "[" + json::plain_real(t.from_s) + "," + json::plain_real(t.to_s) + "]";
  return out;
}

// A start before the first range pulls that range back, as 5 turns [10,20] into [5,20], and a
// finish past the last one stretches it, as 70 turns [50,60] into [50,70]. In between, ranges on
// the cut side go and the one holding the time is shortened, so a start at 55 leaves [55,60].
TEST(RecipeEditKeep, StartAndFinish) {
  const Keep keep = {{10, 20}, {30, 40}, {50, 60}};
  struct Case {
    double at_s;
    std::string start;
    std::string finish;
  };
  // A start at 60 would leave nothing after it and a finish at 10 nothing before it. Both are
  // refused with the two clashing times, not answered with an empty list.
  const std::vector<Case> cases = {
      {5, "[5,20][30,40][50,60]", "the finish at 5 s is not after the start at 10 s"},
      {10, "[10,20][30,40][50,60]", "the finish at 10 s is not after the start at 10 s"},
      {15, "[15,20][30,40][50,60]", "[10,15]"},
      {20, "[30,40][50,60]", "[10,20]"},  // a start at a range's end drops it
      {25, "[30,40][50,60]", "[10,20]"},  // a start in a gap leaves the next range as it was
      {30, "[30,40][50,60]", "[10,20]"},  // a finish at a range's start drops it
      {55, "[55,60]", "[10,20][30,40][50,55]"},
      {60, "the finish at 60 s is not after the start at 60 s", "[10,20][30,40][50,60]"},
      {70, "the finish at 60 s is not after the start at 70 s", "[10,20][30,40][50,70]"},
      {std::numeric_limits<double>::infinity(), "a number is not finite (the start)",
       "a number is not finite (the finish)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_text(set_keep_start(keep, c.at_s)), c.start) << c.at_s;
    EXPECT_EQ(keep_text(set_keep_finish(keep, c.at_s)), c.finish) << c.at_s;
  }
  EXPECT_EQ(keep_text(set_keep_start(Keep{}, 1)), "the recipe keeps no footage at all");
  EXPECT_EQ(keep_text(set_keep_finish(Keep{}, 1)), "the recipe keeps no footage at all");
}

// A cut inside a range splits it, so 4 to 6 turns [0,10] into [0,4] and [6,10]. A put-back is held
// between the first kept start and the last kept finish: -5 to 40 yields [0,30], not [-5,40].
TEST(RecipeEditKeep, TrimAndPutBack) {
  const Keep keep = {{0, 10}, {20, 30}};
  struct Case {
    double from_s;
    double to_s;
    std::string trim;
    std::string put_back;
  };
  // Both functions word a span that does not run forwards in the same way, so the two columns
  // match there. A cut wholly inside the gap, such as 12 to 15, succeeds and changes nothing.
  const std::vector<Case> cases = {
      {4, 6, "[0,4][6,10][20,30]", "[0,10][20,30]"},
      {0, 5, "[5,10][20,30]", "[0,10][20,30]"},  // no piece before a trim from a range's own start
      {5, 25, "[0,5][25,30]", "[0,30]"},          // a put-back across the gap joins the two
      {10, 20, "[0,10][20,30]", "[0,30]"},        // touching ranges merge
      {12, 15, "[0,10][20,30]", "[0,10][12,15][20,30]"},
      {-10, -5, "[0,10][20,30]", "[0,10][20,30]"},  // before the start nothing comes back
      {-5, 40, "the recipe keeps no footage at all", "[0,30]"},
      {10, 10, "a trim from 10 s to 10 s does not run forwards", "a trim from 10 s to 10 s does not run forwards"},
      {20, 10, "a trim from 20 s to 10 s does not run forwards", "a trim from 20 s to 10 s does not run forwards"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "a number is not finite (the trim)",
       "a number is not finite (the footage put back)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_text(trim_footage(keep, c.from_s, c.to_s)), c.trim) << c.from_s << " " << c.to_s;
    EXPECT_EQ(keep_text(put_back_footage(keep, c.from_s, c.to_s)), c.put_back) << c.from_s << " " << c.to_s;
  }
  // A put-back outside the kept footage still joins kept ranges that touch.
  EXPECT_EQ(keep_text(put_back_footage(Keep{{0, 10}, {10, 20}}, 30, 40)), "[0,20]");
  // An empty list has no first start or last finish to hold the put-back between, so it is refused
  // instead of creating [1,2].
  EXPECT_EQ(keep_text(put_back_footage(Keep{}, 1, 2)), "the recipe keeps no footage at all");
  EXPECT_EQ(keep_text(trim_footage(Keep{}, 1, 2)), "the recipe keeps no footage at all");
}

// The messages and counts below lean on these values. Footage is cut between 10 and 20, so 15
// serves as a cut time, and one boundary sits in each kept range. Three profile edits make 3 both
// the index of the next one and the first index that cannot be removed.
nlohmann::json recipe_value() {
  return nlohmann::json::parse(R"({
    "version": 10,
    "footage": {"source": "a.MP4", "parts": [{"file_name": "a.MP4", "sha256": ""}], "licence": "", "filmer": "",
                "projection": "rectilinear"},
    "keep": [[0, 10], [20, 30]],
    "road": [[0, 0, 2.5], [5, 0.5, 3]],
    "keep_side": "right",
    "lighting": [[0, 180, 30, 2.6, 0.5, 5500, 1.4]],
    "draw_range": [[0, 60, 8]],
    "profile_edits": [[1, 2, "straighten"], [3, 4, "straighten"], [5, 6, "straighten"]],
    "segments": [[5, "a"], [25, "b"]]
  })");
}

// Answers "<ok>" when the edit went through, so an edit taken by surprise shows as a plain text
// mismatch and error() is not called on a success.
std::string edit_error(const nlohmann::json& edit, nlohmann::json recipe = recipe_value()) {
  auto r = edit_recipe_json(recipe, edit);
  return r ? std::string("<ok>") : r.error().message();
}

// GoogleTest's ASSERT macros need a function that returns void, so a refusal is recorded with
// EXPECT and an empty Recipe is returned. The caller's comparison can then run without
// dereferencing an expected that holds an error.
Recipe edited(const nlohmann::json& edit) {
  auto r = edit_recipe_json(recipe_value(), edit);
  EXPECT_TRUE(r.has_value()) << edit.dump() << ": " << (r ? "" : r.error().message());
  return r ? *r : Recipe{};
}

// The recipe sent along is readable, so these failures come from the edit. Tags are matched by
// exact case, hence the refusal of `Trim`. In the array form the reported length leaves out the
// tag: ["trim", 10] counts as 1.
TEST(RecipeEditReading, TheReadersMessages) {
  const std::string tags =
      "one of `finish`, `start`, `trim`, `put_back`, `camera_height`, `measured_camera_height`, `bottom_crop`, "
      "`no_bottom_crop`, `lane`, `lighting`, `draw_range`, `remove_keyframe`, `keep_side`, `add_profile_edit`, "
      "`remove_profile_edit`, `place_boundary`, `rename_boundary`, `remove_boundary`, `thumbnail`";
  struct Case {
    const char* edit;
    std::string message;
  };
  // Number kinds are kept apart: 1.0 is refused for a u64 and 8.0 for a u32, and the string "1"
  // for an f64. A nested key is held to the same strictness, as the extra `note` shows.
  const std::vector<Case> cases = {
      {R"({"at_s": 1})", "missing field `edit`"},
      {R"([])", "missing field `edit`"},
      {R"({"edit": 5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"edit": "Trim"})", "unknown variant `Trim`, expected " + tags},
      {R"({"edit": "trim", "from_s": 1})", "missing field `to_s`"},
      {R"({"edit": "bottom_crop", "share": 0.1, "x": 1})", "unknown field `x`, expected `share`"},
      {R"({"edit": "trim", "from_s": 1, "to_s": 2, "x": 1})", "unknown field `x`, expected `from_s` or `to_s`"},
      {R"({"edit": "thumbnail", "at_s": "1"})", "invalid type: string \"1\", expected f64"},
      {R"({"edit": "keep_side", "side": "up"})", "unknown variant `up`, expected `right` or `left`"},
      {R"({"edit": "remove_keyframe", "track": "road", "at_s": 5})",
       "unknown variant `road`, expected one of `lane`, `lighting`, `draw_range`"},
      {R"(["trim", 10])", "invalid length 1, expected struct variant RecipeEdit::Trim with 2 elements"},
      {R"(["thumbnail"])", "invalid length 0, expected struct variant RecipeEdit::Thumbnail with 1 element"},
      {R"(["trim", 10, 20, 30])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["thumbnail", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["no_bottom_crop", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(null)", "invalid type: null, expected internally tagged enum RecipeEdit"},
      {R"("trim")", "invalid type: string \"trim\", expected internally tagged enum RecipeEdit"},
      {R"({"edit": "remove_boundary", "index": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"edit": "remove_boundary", "index": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"edit": "lane", "key": {"at_s": 1, "centre_offset_m": 0, "width_m": 1, "note": 1}})",
       "unknown field `note`, expected one of `at_s`, `centre_offset_m`, `width_m`"},
      {R"({"edit": "draw_range", "key": {"at_s": 1, "ahead_m": 1, "max_riders": 8.0}})",
       "invalid type: floating point `8.0`, expected u32"},
      {R"({"edit": "add_profile_edit", "profile_edit": [10, 20]})",
       "invalid length 2, expected struct ProfileEdit with 4 elements"},
      {R"({"edit": "lighting", "key": {"at_s": 0, "azimuth_deg": 1, "elevation_deg": 1, "intensity": 1,
                                       "shadow_strength": 1, "temperature_k": "5500", "ambient": 1}})",
       "invalid type: string \"5500\", expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_error(nlohmann::json::parse(c.edit)), "not readable as JSON of this shape: " + c.message) << c.edit;
  }
  // A recipe that does not read answers its own failure before the edit is read.
  EXPECT_EQ(edit_error(nlohmann::json(nullptr), nlohmann::json::object()),
            "not readable as JSON of this shape: missing field `version`");
}

// Different spellings of one edit must give the same recipe: the array and object forms of a trim,
// and a name whose one-member object holds null or {}.
TEST(RecipeEditReading, FormsThatAreTaken) {
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["trim", 4, 6])")).keep, (Keep{{0, 4}, {6, 10}, {20, 30}}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"({"to_s": 6, "edit": "trim", "from_s": 4})")).keep,
            (Keep{{0, 4}, {6, 10}, {20, 30}}));
  // 10 s is the very end of [0,10] and still counts as kept.
  EXPECT_EQ(edited(nlohmann::json::parse(R"({"edit": "thumbnail", "at_s": 10})")).thumbnail, 10.0);
  EXPECT_EQ(edited(nlohmann::json::parse(R"({"edit": "keep_side", "side": {"left": {}}})")).keep_side, KeepSide::Left);
  EXPECT_EQ(edited(nlohmann::json::parse(R"({"edit": "keep_side", "side": {"left": null}})")).keep_side, KeepSide::Left);
  EXPECT_FALSE(edited(nlohmann::json::parse(R"({"edit": "no_bottom_crop", "share": 0.3})")).bottom_crop);
  const Recipe r = edited(nlohmann::json::parse(
      R"({"edit": "add_profile_edit", "profile_edit": {"from_s": 20, "to_s": 30, "op": {"smooth": {}}, "window_m": 31}})"));
  EXPECT_EQ(r.profile_edits.back(), (ProfileEdit{20, 30, ProfileOp::Smooth, 31.0}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"({"edit": "remove_keyframe", "track": {"lane": null}, "at_s": 5})")).road.size(),
            1u);
}

// These edits read correctly and are refused when applied, so the messages carry no reading
// prefix. A new lighting or draw range keyframe is reported as number 0, although the fixture
// already has one at 0 s, because it is checked by itself and not at its place in the list.
TEST(RecipeEditApply, RefusalsAndTheirFields) {
  struct Case {
    const char* edit;
    std::string message;
  };
  // Boundaries and profile edits are reported by their place in the new list: one at 22 s or 15 s
  // lands between those at 5 and 25, hence 1, and a profile edit goes to the end, hence 3.
  // Removing a keyframe needs exactly its time, so 5.000001 does not find 5.
  const std::vector<Case> cases = {
      {R"(["camera_height", 3.5])", "the mount is not usable: the height 3.5 m is not a bike camera's (0.3 to 3 m)"},
      {R"(["camera_height", 4])", "the mount is not usable: the height 4 m is not a bike camera's (0.3 to 3 m)"},
      {R"(["bottom_crop", 0.5])",
       "the bottom crop is not usable: a share of 0.5 of the picture is not a bottom crop's (2% to 40%)"},
      {R"(["thumbnail", 15])", "the thumbnail at 15 s is in cut footage: pick a frame of the route"},
      {R"(["lane", [1, 0, 0]])", "a width must be positive and finite, got 0 m (the lane keyframe)"},
      {R"(["draw_range", [100, 0, 1]])", "draw range keyframe 0 is not usable: the range ahead is not in (0, 500] m"},
      {R"(["draw_range", [100, 60, 0]])", "draw range keyframe 0 is not usable: at least one rider must be drawn"},
      {R"(["lighting", [100, 180, 0, 1, 1, 5500, 1]])",
       "lighting keyframe 0 is not usable: the sun is not above the horizon"},
      {R"(["remove_keyframe", "lane", 0])",
       "the first lane keyframe sets it from the start: change it instead of removing it"},
      {R"(["remove_keyframe", "lane", 5.000001])", "there is no lane keyframe at 5.000001 s"},
      {R"(["remove_keyframe", "draw_range", 7])", "there is no draw range keyframe at 7 s"},
      {R"(["add_profile_edit", [5, 5, "straighten"]])", "profile edit 3 (5 s to 5 s) does not run forwards"},
      {R"(["add_profile_edit", [5, 25, "straighten"]])",
       "profile edit 3 (5 s to 25 s) is not inside one kept range of the footage: edit only what is ridden"},
      {R"(["add_profile_edit", [1, 2, "smooth", 30]])",
       "profile edit 3 smooths over 30 m, which is no wider than the import's own 30 m: an edit may only smooth more"},
      {R"(["add_profile_edit", [1, 2, "smooth"]])",
       "profile edit 3 smooths over 0 m, which is no wider than the import's own 30 m: an edit may only smooth more"},
      {R"(["add_profile_edit", [1, 2, "straighten", 40]])",
       "profile edit 3 gives a window, but only smoothing takes one"},
      {R"(["remove_profile_edit", 3])", "there is no profile edit 3"},
      {R"(["place_boundary", 22, "   "])", "segment boundary 1 has no name"},
      {R"(["place_boundary", 15, "gap"])",
       "segment boundary 1 at 15 s is in cut footage, so it would be lost; move or remove it first"},
      {R"(["rename_boundary", 2, "x"])", "there is no segment boundary 2"},
      {R"(["rename_boundary", 1, " "])", "segment boundary 1 has no name"},
      {R"(["remove_boundary", 2])", "there is no segment boundary 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_error(nlohmann::json::parse(c.edit)), c.message) << c.edit;
}

// Each call starts again from the fixture, so no case sees another's change. The lane list keeps
// two entries after an edit at 5 s, which replaces one, and has three after an edit at 3 s.
TEST(RecipeEditApply, ListsStayInOrderAndEntriesAtOneTimeAreReplaced) {
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["lane", [5, -1, 2]])")).road,
            (std::vector<RoadKeyframe>{{0, 0, 2.5}, {5, -1, 2}}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["lane", [3, 0, 2]])")).road,
            (std::vector<RoadKeyframe>{{0, 0, 2.5}, {3, 0, 2}, {5, 0.5, 3}}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["lane", [-1, 0, 2]])")).road.front(), (RoadKeyframe{-1, 0, 2}));
  // A keyframe in cut footage is taken; saving refuses it later.
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["lane", [15, 0, 2]])")).road.size(), 3u);
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["remove_keyframe", "lane", 5])")).road.size(), 1u);
  // The name is stored with its spaces, since trimming serves only to decide whether a name is
  // blank.
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["place_boundary", 25, " end "])")).segments,
            (std::vector<SegmentBoundary>{{5, "a"}, {25, " end "}}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["place_boundary", 10, "mid"])")).segments.size(), 3u);
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["remove_boundary", 0])")).segments,
            (std::vector<SegmentBoundary>{{25, "b"}}));
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["remove_profile_edit", 1])")).profile_edits.size(), 2u);
  // A second profile edit over the same span is appended, not merged.
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["add_profile_edit", [1, 2, "straighten"]])")).profile_edits.size(), 4u);
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["camera_height", 0.3])")).mount, Mount{0.3});
  EXPECT_FALSE(edited(nlohmann::json::parse(R"(["measured_camera_height"])")).mount);
  EXPECT_EQ(edited(nlohmann::json::parse(R"(["bottom_crop", 0.02])")).bottom_crop, BottomCrop{0.02});
  // A boundary that a trim left in cut footage can be removed but not renamed.
  auto trimmed = edit_recipe_json(recipe_value(), nlohmann::json::parse(R"(["trim", 24, 26])"));
  // The trim leaves [20,24] and [26,30] and does not touch the segments, so boundary 1 at 25 s now
  // lies in a gap. ASSERT ends the test on failure because the lines below dereference the result.
  ASSERT_TRUE(trimmed.has_value());
  auto rename = apply_recipe_edit(*trimmed, RecipeEdit{RecipeEdit::RenameBoundary{1, "c"}});
  EXPECT_EQ(rename.error().message(),
            "segment boundary 1 at 25 s is in cut footage, so it would be lost; move or remove it first");
  EXPECT_TRUE(apply_recipe_edit(*trimmed, RecipeEdit{RecipeEdit::RemoveBoundary{1}}).has_value());
  // The side that saving refuses is taken by the edit, and the recipe given stays as it was.
  const Recipe before = *trimmed;
  auto left = apply_recipe_edit(*trimmed, RecipeEdit{RecipeEdit::KeepSide{KeepSide::Left}});
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(check_recipe(*left).has_value());
  EXPECT_EQ(*trimmed, before);
}

// One Failure anywhere in the rows decides the verdict; its position and the Ok or Warning rows
// around it make no difference.
TEST(SummaryVerdict, FreeOfFailuresUnlessARowFailed) {
  using finish::CheckRow;
  using finish::RowVerdict;
  const auto row = [](RowVerdict v) { return CheckRow{finish::FinishCheck::Name, v, "r", std::nullopt}; };
  struct Case {
    std::vector<CheckRow> summary;
    bool free;
  };
  const Case cases[] = {
      {{}, true},
      {{row(RowVerdict::Ok), row(RowVerdict::Warning)}, true},
      {{row(RowVerdict::Ok), row(RowVerdict::Failure), row(RowVerdict::Warning)}, false},
      {{row(RowVerdict::Failure)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_is_free_of_failures(c.summary), c.free);
  // The checklist of a route with nothing made yet holds failures.
  const auto rows = finish::finish_rows(std::nullopt, std::nullopt, Recipe{}, "", std::nullopt, std::nullopt);
  EXPECT_FALSE(summary_is_free_of_failures(rows));
}

}  // namespace
}  // namespace quillmost::footage
