/*
 * Pins down the rules and exact error sentences of the keyframe records: their checks, their JSON
 * readers and their writers. The check and read tests turn a result into one string, the error
 * sentence or a marker for success, so accepted and refused inputs sit in the same table and are
 * compared alike. Where an input breaks two rules at once, the expected sentence fixes which rule
 * is tested first. Because whole sentences are compared, a change of wording in the footage errors
 * or the JSON reader shows up here too.
 */
#include "footage/recipe/keyframes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// The gap from 10 to 20 s is the cut footage. Cases below use 15 for a time inside it, and 10, 20
// and 30 for the ends, which count as kept.
const std::vector<TimeRange> kept_ranges = {{0, 10}, {20, 30}};

template <class T>
std::string message_of(const std::expected<T, FootageError>& r) {
  // Works for std::expected<void, ...> as well, since only the success flag and the error are
  // touched, never the value.
  return r ? std::string("<ok>") : r.error().message();
}

template <class T>
std::string read_error(const char* text) {
  // The text must be well-formed JSON: a parse failure throws here, before the record reader under
  // test is reached.
  auto node = json::from_value(nlohmann::json::parse(text));
  auto r = json::read<T>(*node);
  return r ? std::string("<read>") : r.error().message();
}

// Each value lies inside its own range, so a case that changes one field can fail only on that
// field.
LightingKeyframe good_light() { return {0, 180, 30, 2.6, 0.5, 5500, 1.4}; }

TEST(KeyframeCheck, LightingValuesAndTheirEdges) {
  struct Case {
    // A plain function pointer, so the lambdas in the table can't capture anything; each changes
    // the keyframe it is handed.
    void (*change)(LightingKeyframe&);
    std::string message;
  };
  const std::string pre = "lighting keyframe 3 is not usable: ";
  // The limits are tried from both sides. Azimuth is half open, so 0 passes and 360 is refused;
  // elevation leaves out 0 but takes 90; temperature takes both 1500 and 12000.
  const std::vector<Case> cases = {
      {[](LightingKeyframe&) {}, "<ok>"},
      {[](LightingKeyframe& k) { k.elevation_deg = 90; }, "<ok>"},
      {[](LightingKeyframe& k) { k.azimuth_deg = 0; }, "<ok>"},
      {[](LightingKeyframe& k) { k.temperature_k = 1500; }, "<ok>"},
      {[](LightingKeyframe& k) { k.temperature_k = 12000; }, "<ok>"},
      {[](LightingKeyframe& k) {
         // Two upper limits in one case, as both 1 for the shadow and 5 for the ambient light are
         // still allowed.
         k.shadow_strength = 1;
         k.ambient = 5;
       },
       "<ok>"},
      {[](LightingKeyframe& k) { k.azimuth_deg = 360; }, pre + "the sun's azimuth is not in [0, 360) degrees"},
      {[](LightingKeyframe& k) { k.elevation_deg = 0; }, pre + "the sun is not above the horizon"},
      {[](LightingKeyframe& k) { k.elevation_deg = 90.5; }, pre + "the sun is not above the horizon"},
      {[](LightingKeyframe& k) { k.intensity = 10.5; }, pre + "the intensity is not in [0, 10]"},
      {[](LightingKeyframe& k) { k.shadow_strength = -0.1; }, pre + "the shadow strength is not in [0, 1]"},
      {[](LightingKeyframe& k) { k.temperature_k = 1499; }, pre + "the temperature is not in [1500, 12000] K"},
      {[](LightingKeyframe& k) { k.ambient = 5.5; }, pre + "the ambient light is not in [0, 5]"},
      // A value that is not finite is told as such, before any range.
      {[](LightingKeyframe& k) {
         // Breaks two rules, the infinite time and the azimuth of 400, to show that the finite
         // test wins.
         k.at_s = inf;
         k.azimuth_deg = 400;
       },
       "a number is not finite (lighting)"},
      {[](LightingKeyframe& k) { k.ambient = nan; }, "a number is not finite (lighting)"},
  };
  for (const auto& c : cases) {
    LightingKeyframe k = good_light();
    c.change(k);
    // The index passed in, 3, is the number the sentence must carry.
    EXPECT_EQ(message_of(check_lighting(k, 3)), c.message);
  }
}

TEST(KeyframeCheck, DrawRangeAndLaneValues) {
  // 500 m is the largest range ahead and one rider the smallest count; 0 m and 500.5 m fall just
  // outside.
  EXPECT_EQ(message_of(check_draw_range({0, 500, 1}, 0)), "<ok>");
  EXPECT_EQ(message_of(check_draw_range({0, 0, 1}, 2)),
            "draw range keyframe 2 is not usable: the range ahead is not in (0, 500] m");
  EXPECT_EQ(message_of(check_draw_range({0, 500.5, 1}, 0)),
            "draw range keyframe 0 is not usable: the range ahead is not in (0, 500] m");
  EXPECT_EQ(message_of(check_draw_range({0, 60, 0}, 0)),
            "draw range keyframe 0 is not usable: at least one rider must be drawn");
  // Zero riders would be refused as well, but the time that is not finite is reported first.
  EXPECT_EQ(message_of(check_draw_range({nan, 60, 0}, 0)), "a number is not finite (draw range)");

  // The smallest positive double: a width needs only to be above zero, with no practical minimum.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(message_of(check_lane_keyframes(std::vector<RoadKeyframe>{{0, -1, tiny}})), "<ok>");
  EXPECT_EQ(message_of(check_lane_keyframes(std::vector<RoadKeyframe>{{0, 0, 0}})),
            "a width must be positive and finite, got 0 m (lane keyframe 0)");
  // Negative zero equals zero, so it is not positive either, and the sentence keeps its sign. The
  // sound first keyframe shows that the index is that of the failing entry.
  EXPECT_EQ(message_of(check_lane_keyframes(std::vector<RoadKeyframe>{{0, 0, 1}, {1, 0, -0.0}})),
            "a width must be positive and finite, got -0 m (lane keyframe 1)");
  // A NaN width gets the width sentence with its index, whereas a centre offset that is not
  // finite, tried next, gets the general one.
  EXPECT_EQ(message_of(check_lane_keyframes(std::vector<RoadKeyframe>{{0, 0, nan}})),
            "a width must be positive and finite, got NaN m (lane keyframe 0)");
  EXPECT_EQ(message_of(check_lane_keyframes(std::vector<RoadKeyframe>{{0, inf, 1}})), "a number is not finite (road)");
}

TEST(KeyframeCheck, SequencesStartByTheKeptStartAndStayInKeptFootage) {
  struct Case {
    std::vector<double> times;
    std::string message;
  };
  // With the kept start at 0 s, a first key at -5 passes although no range holds it, because only
  // later keys must lie in kept footage. A first key at 0.5 would leave the opening half second
  // unset. Equal times are refused too, as the order is strict.
  const std::vector<Case> cases = {
      {{0}, "<ok>"},
      {{-5, 10, 20, 30}, "<ok>"},  // before the start, then at both ends of ranges
      {{}, "the recipe sets no lighting keyframe"},
      {{0.5}, "the lighting starts at 0.5 s, after the kept footage starts at 0 s: the lighting must be set from the start"},
      {{0, 5, 5}, "lighting keyframe 2 at 5 s does not come after the one before it, at 5 s"},
      {{0, 15}, "lighting keyframe 1 at 15 s is in cut footage, so it would be lost; move or remove it first"},
      {{0, inf}, "a number is not finite (lighting)"},
      {{nan}, "a number is not finite (lighting)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(check_keyframe_sequence(c.times, KeyframeList::Lighting, 0, kept_ranges)), c.message);
  }
  // The same check serves the other lists; the kind passed in only picks the words.
  EXPECT_EQ(message_of(check_keyframe_sequence({}, KeyframeList::Lane, 0, kept_ranges)), "the recipe sets no lane keyframe");
  // The element type is spelled out because bare braces would fit both overloads, times and
  // keyframes.
  EXPECT_EQ(message_of(check_draw_range_times(std::vector<double>{})), "the recipe sets no draw range keyframe");
  // With no keep ranges to compare against, neither an early start nor a very late time is
  // refused; only order and finiteness count.
  EXPECT_EQ(message_of(check_draw_range_times(std::vector<double>{-100, 1e9})), "<ok>");
  EXPECT_EQ(message_of(check_draw_range_times(std::vector<double>{3, 2})),
            "draw range keyframe 1 at 2 s does not come after the one before it, at 3 s");
}

TEST(KeyframeCheck, ProfileEditsLieInOneKeptRange) {
  struct Case {
    ProfileEdit edit;
    std::string message;
  };
  // Both ends of a kept range may be used. From 5 to 25 s fails although each end is in kept
  // footage, since the cut lies between them. A smoothing window must be above 30 m, so 30.5
  // passes and 30 does not, and a missing window is reported as 0 m.
  const std::vector<Case> cases = {
      {{0, 10, ProfileOp::Straighten, std::nullopt}, "<ok>"},
      {{20, 30, ProfileOp::Smooth, 30.5}, "<ok>"},
      {{5, 5, ProfileOp::Straighten, std::nullopt}, "profile edit 4 (5 s to 5 s) does not run forwards"},
      {{5, 25, ProfileOp::Straighten, std::nullopt},
       "profile edit 4 (5 s to 25 s) is not inside one kept range of the footage: edit only what is ridden"},
      {{1, 2, ProfileOp::Straighten, 40.0}, "profile edit 4 gives a window, but only smoothing takes one"},
      {{1, 2, ProfileOp::Smooth, std::nullopt},
       "profile edit 4 smooths over 0 m, which is no wider than the import's own 30 m: an edit may only smooth more"},
      {{1, 2, ProfileOp::Smooth, 30.0},
       "profile edit 4 smooths over 30 m, which is no wider than the import's own 30 m: an edit may only smooth more"},
      {{1, 2, ProfileOp::Smooth, inf},
       "profile edit 4 smooths over inf m, which is no wider than the import's own 30 m: an edit may only smooth more"},
      {{nan, 2, ProfileOp::Smooth, 40.0}, "a number is not finite (a profile edit)"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(check_profile_edit(c.edit, 4, kept_ranges)), c.message);
  // Two ranges that touch are still two.
  const std::vector<TimeRange> touching = {{0, 10}, {10, 20}};
  // From 5 to 15 s crosses the shared border at 10 and fails, though no footage is missing there.
  EXPECT_FALSE(check_profile_edit({5, 15, ProfileOp::Straighten, std::nullopt}, 0, touching).has_value());
  // Starting exactly on the border fits, because the second range holds both of its ends.
  EXPECT_TRUE(check_profile_edit({10, 20, ProfileOp::Straighten, std::nullopt}, 0, touching).has_value());
}

TEST(KeyframeCheck, SegmentBoundaries) {
  struct Case {
    std::vector<SegmentBoundary> segments;
    std::string message;
  };
  // No boundaries at all is fine, unlike an empty keyframe list. Spaces around a real name do no
  // harm, but a name made only of white space, including the wide U+3000 space, counts as none. In
  // the last case the time is reported before the empty name.
  const std::vector<Case> cases = {
      {{}, "<ok>"},
      {{{0, "start"}, {10, " top "}, {30, "end"}}, "<ok>"},
      {{{10, "a"}, {5, "b"}}, "segment boundary 1 at 5 s does not come after the one before it, at 10 s"},
      {{{5, "a"}, {5, "b"}}, "segment boundary 1 at 5 s does not come after the one before it, at 5 s"},
      {{{5, " \t\u3000"}}, "segment boundary 0 has no name"},
      {{{15, "gap"}}, "segment boundary 0 at 15 s is in cut footage, so it would be lost; move or remove it first"},
      {{{nan, ""}}, "a number is not finite (a segment boundary)"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(check_segment_boundaries(c.segments, kept_ranges)), c.message);
}

TEST(KeyframeReading, RecordsAndTheirForms) {
  EXPECT_EQ(read_error<RoadKeyframe>(R"({"at_s": 12, "centre_offset_m": -0.5, "width_m": 3, "note": 1})"),
            "unknown field `note`, expected one of `at_s`, `centre_offset_m`, `width_m`");
  EXPECT_EQ(read_error<RoadKeyframe>(R"("x")"), "invalid type: string \"x\", expected struct RoadKeyframe");
  EXPECT_EQ(read_error<DrawRangeKeyframe>(R"({"at_s": 1, "max_riders": 1})"), "missing field `ahead_m`");
  EXPECT_EQ(read_error<DrawRangeKeyframe>(R"({"at_s": 1, "ahead_m": 1, "max_riders": 8.5})"),
            "invalid type: floating point `8.5`, expected u32");
  // The largest value 32 unsigned bits hold, 2^32 - 1, is still read.
  EXPECT_EQ(read_error<DrawRangeKeyframe>(R"([1, 1, 4294967295])"), "<read>");
  // A short array names the record and its full length, while one that is too long gets a
  // different sentence.
  EXPECT_EQ(read_error<LightingKeyframe>(R"([1, 2, 3, 4, 5, 6])"),
            "invalid length 6, expected struct LightingKeyframe with 7 elements");
  EXPECT_EQ(read_error<LightingKeyframe>(R"([1, 2, 3, 4, 5, 6, 7, 8])"),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(read_error<SegmentBoundary>(R"({"at_s": 1, "name": null})"), "invalid type: null, expected a string");

  // Profile edits: the window is optional and only at the array's end.
  EXPECT_EQ(read_error<ProfileEdit>(R"([10, 20])"), "invalid length 2, expected struct ProfileEdit with 4 elements");
  EXPECT_EQ(read_error<ProfileEdit>(R"([10, 20, "smooth", 40, 1])"), "invalid length 5, expected fewer elements in array");
  // Names match by exact case.
  EXPECT_EQ(read_error<ProfileEdit>(R"({"from_s": 1, "to_s": 2, "op": "Smooth"})"),
            "unknown variant `Smooth`, expected `smooth` or `straighten`");
  auto node = json::from_value(nlohmann::json::parse(R"([10, 20, "smooth"])"));
  auto e = json::read<ProfileEdit>(*node);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (ProfileEdit{10, 20, ProfileOp::Smooth, std::nullopt}));
  // An explicit null window reads the same as one left out.
  node = json::from_value(nlohmann::json::parse(R"({"from_s": 1, "to_s": 2, "op": {"straighten": null}, "window_m": null})"));
  e = json::read<ProfileEdit>(*node);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (ProfileEdit{1, 2, ProfileOp::Straighten, std::nullopt}));
  // A recipe takes only null under the name; an edit takes {} as well.
  node = json::from_value(nlohmann::json::parse(R"({"from_s": 1, "to_s": 2, "op": {"smooth": {}}, "window_m": 40})"));
  // The same node goes through both readers, so the form of the name is the only thing that
  // decides the outcome.
  EXPECT_EQ(json::read<ProfileEdit>(*node).error().message(), "invalid type: map, expected unit");
  e = read_edit_profile_edit(*node);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (ProfileEdit{1, 2, ProfileOp::Smooth, 40.0}));
}

TEST(KeyframeWriting, ListsAndOperations) {
  nlohmann::ordered_json o;
  serialize_lighting_keyframes(o, "lighting", std::vector<LightingKeyframe>{good_light()});
  // An empty list still writes its key, with an empty array.
  serialize_draw_range_keyframes(o, "draw_range", std::vector<DrawRangeKeyframe>{});
  serialize_profile_ops(o, "fixes", std::vector<ProfileOp>{ProfileOp::Straighten, ProfileOp::Smooth});
  // Keys come out in the order they were added, and whole numbers keep their ".0" because the
  // fields are doubles.
  EXPECT_EQ(o.dump(),
            R"({"lighting":[{"at_s":0.0,"azimuth_deg":180.0,"elevation_deg":30.0,"intensity":2.6,"shadow_strength":0.5,)"
            R"("temperature_k":5500.0,"ambient":1.4}],"draw_range":[],"fixes":["straighten","smooth"]})");
  // The absent window leaves no key behind, not even a null.
  EXPECT_EQ(to_json(ProfileEdit{1, 2, ProfileOp::Smooth, std::nullopt}).dump(), R"({"from_s":1.0,"to_s":2.0,"op":"smooth"})");
  EXPECT_EQ(serialize_profile_op(ProfileOp::Smooth), "smooth");
}

}  // namespace
}  // namespace quillmost::footage
