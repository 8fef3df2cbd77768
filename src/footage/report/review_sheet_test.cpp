/*
 * Checks which review sheet texts are accepted, how the refused ones are told apart, and how the
 * parts of a sheet are written as compact JSON. The reading tests mostly start from one sample
 * sheet: edited() changes a single member by JSON pointer, and outcome() reduces the result to a
 * string that a table can compare. Where acceptance alone says too little, the sheet is read again
 * and the value itself is checked.
 */
#include "footage/report/review_sheet.hpp"

#include "common/json_write.hpp"
#include "footage/testing/report_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::footage {
namespace {

using testing::edited_document;
using testing::sample_review_sheet;

// The value is JSON text, so "1" is a number and "\"1\"" a string. No value takes the member out,
// which is a different case from the text "null".
std::string edited(std::string_view pointer, std::optional<std::string_view> value) {
  return edited_document(sample_review_sheet, pointer, value);
}

// "read", the sentence of a version fault, or "unreadable".
std::string outcome(std::string_view text) {
  auto sheet = read_review_sheet(text);
  if (sheet) return "read";
  // Must be asked before the message is returned: unreadable texts are compared by this one word,
  // so their detailed messages are not pinned by the tables.
  if (sheet.error().is<FootageError::Unreadable>()) return "unreadable";
  return sheet.error().message();
}

TEST(ReviewSheet, TheSampleReadsWhole) {
  auto sheet = read_review_sheet(sample_review_sheet);
  ASSERT_TRUE(sheet) << sheet.error().message();
  EXPECT_EQ(sheet->inputs, nlohmann::json::parse(R"({"anything": [1, 2]})"));
  EXPECT_EQ(sheet->riders, (std::vector<ReviewRider>{{10, -1.5}}));
  // Stops the test here if the count is wrong, since front() of an empty list is undefined.
  ASSERT_EQ(sheet->frames.size(), 1u);
  const ReviewFrame& f = sheet->frames.front();
  EXPECT_EQ(f.why, FrameWhy::Spread);
  EXPECT_EQ(f.layer_frame, 300u);
  EXPECT_EQ(f.verdict, RoadVerdict::OnTheRoad);
  EXPECT_EQ(f.riders, (std::vector<FrameRider>{{10, true, false, 0.25, 12, std::array<double, 2>{640, 700}}}));
  EXPECT_EQ(sheet->road_check.off_frames, 0u);
  EXPECT_EQ(sheet->clip, (ReviewClip{"clip.mp4", 10, 20, "the busiest stretch"}));

  // Empty lists, empty strings and zeros are all valid, and so is a count that contradicts
  // another: 9 off frames out of 0 still reads. The reader checks kinds and presence, not whether
  // the numbers agree.
  const std::string empty = R"({"version": 1, "inputs": null, "riders": [], "frames": [],
    "road_check": {"tolerance_m": 0, "tolerance_grows_from_m": 0, "by_distance": [], "frames": 0, "off_frames": 9},
    "sheet": "", "clip": {"file": "", "from_s": 0, "to_s": 0, "why": ""}})";
  EXPECT_EQ(outcome(empty), "read");
}

TEST(ReviewSheet, OnlyVersionOneIsRead) {
  // Version 0 stands for every version that is missing or not an unsigned whole number, so such a
  // sheet gets a version fault rather than "unreadable".
  const std::string v0 = "format version 0 is not the one this build reads (1)";
  struct Case {
    std::optional<std::string_view> version;
    std::string outcome;
  };
  // 5000000000 does not fit 32 bits and is reported as the largest 32-bit value, 4294967295;
  // wrapping would give 705032704 instead. "1.0" is refused although it equals 1, because it is
  // written as a real.
  const Case cases[] = {{"2", "format version 2 is not the one this build reads (1)"},
                        {"5000000000", "format version 4294967295 is not the one this build reads (1)"},
                        {std::nullopt, v0},
                        {"1.0", v0},
                        {"\"1\"", v0},
                        {"-1", v0},
                        {"1", "read"}};
  for (const Case& c : cases) EXPECT_EQ(outcome(edited("/version", c.version)), c.outcome);
  // Valid JSON that is not an object has no version and counts as 0, while text that is not one
  // complete JSON value, as in the two checks below, is unreadable.
  EXPECT_EQ(outcome("[1]"), v0);
  EXPECT_EQ(outcome(std::string(sample_review_sheet) + " {}"), "unreadable");
  EXPECT_EQ(outcome("{"), "unreadable");
}

TEST(ReviewSheet, MembersByKindPresenceAndName) {
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> value;
    std::string outcome;
  };
  // Unknown members are refused at every depth tried, even when null. Optional members may be null
  // or left out, but inputs may be null and must still be there. Whole numbers are held to their
  // width and notation: layer_frame takes 2^64 - 1, points refuses 2^32 as well as 7.0 and 7e0. A
  // record may also be an array of its members in order, with exactly the full count. Ranges are
  // not checked: a clip may end at -5.
  const Case cases[] = {
      {"/clip/extra", "1", "unreadable"},
      {"/frames/0/riders/0/colour", "\"red\"", "unreadable"},
      {"/extra", "null", "unreadable"},
      {"/inputs", "null", "read"},
      {"/inputs", std::nullopt, "unreadable"},
      {"/sheet", "null", "unreadable"},
      {"/frames/0/layer_frame", std::nullopt, "read"},
      {"/frames/0/layer_frame", "null", "read"},
      {"/frames/0/layer_frame", "18446744073709551615", "read"},
      {"/frames/0/layer_frame", "3.5", "unreadable"},
      {"/frames/0/layer_frame", "-1", "unreadable"},
      {"/frames/0/worst_m", "null", "read"},
      {"/frames/0/riders/0/off_m", std::nullopt, "read"},
      {"/frames/0/riders/0/wheel_px", "null", "read"},
      {"/frames/0/riders/0/wheel_px", "[1]", "unreadable"},
      {"/frames/0/riders/0/wheel_px", "[1, 2, 3]", "unreadable"},
      {"/frames/0/riders/0/points", "4294967296", "unreadable"},
      {"/frames/0/riders/0/points", "7.0", "unreadable"},
      {"/frames/0/riders/0/points", "7e0", "unreadable"},
      {"/frames/0/verdict", "\"On_The_Road\"", "unreadable"},
      {"/frames/0/verdict", R"({"off_the_road": null})", "read"},
      {"/frames/0/verdict", R"({"off_the_road": 1})", "unreadable"},
      {"/frames/0/verdict", "3", "unreadable"},
      {"/frames/0/why", "\"gap\"", "read"},
      {"/frames/0/why", "\"Gap\"", "unreadable"},
      {"/road_check/by_distance/0/median_m", std::nullopt, "read"},
      {"/road_check/by_distance/0/worst_m", "null", "read"},
      {"/road_check/by_distance/0/worst_at_s", std::nullopt, "read"},
      {"/road_check/frames", "-4", "unreadable"},
      {"/clip/why", "\"\"", "read"},
      {"/clip/to_s", "-5", "read"},
      {"/riders/0", "[10, -1.5]", "read"},
      {"/riders/0", "[10, -1.5, 0]", "unreadable"},
      {"/riders/0", "[10]", "unreadable"},
      {"/road_check/by_distance/0", "[10, 4, null, null, null]", "read"},
      {"/road_check/by_distance/0", "[10, 4]", "unreadable"},
  };
  for (const Case& c : cases) {
    // A failure names the pointer and the value put there, with "-" for a member that was taken
    // out.
    EXPECT_EQ(outcome(edited(c.pointer, c.value)), c.outcome) << c.pointer << " " << c.value.value_or("-");
  }
  // The table only shows that this form reads. The sample's own verdict is OnTheRoad, so
  // OffTheRoad here proves that the object form carries its key through.
  auto verdict = read_review_sheet(edited("/frames/0/verdict", R"({"off_the_road": null})"));
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->frames[0].verdict, RoadVerdict::OffTheRoad);
  auto absent = read_review_sheet(edited("/frames/0/layer_frame", "null"));
  ASSERT_TRUE(absent);
  // A null leaves the frame number empty rather than turning it into 0.
  EXPECT_FALSE(absent->frames[0].layer_frame);
}

TEST(ReviewParts, WrittenForTheInterface) {
  EXPECT_EQ(json::write_compact(serialize_frame_why(FrameWhy::Disagreement)), "\"disagreement\"");
  EXPECT_EQ(json::write_compact(serialize_road_verdict(RoadVerdict::NoRiderInView)), "\"no_rider_in_view\"");
  // Reals keep a decimal even when whole (20.0) and counts have none (4), so the exact text also
  // pins the kind of each member.
  EXPECT_EQ(json::write_compact(serialize_road_check(RoadCheck{0.5, 20, {}, 4, 1})),
            R"({"tolerance_m":0.5,"tolerance_grows_from_m":20.0,"by_distance":[],"frames":4,"off_frames":1})");
  // Empty optionals are left out, not written as null; the one that is set keeps its place in the
  // order.
  EXPECT_EQ(json::write_compact(serialize_road_check_at(RoadCheckAt{10, 4, std::nullopt, 0.25, std::nullopt})),
            R"({"ahead_m":10.0,"frames":4,"worst_m":0.25})");
  EXPECT_EQ(json::write_compact(serialize_road_check_at(RoadCheckAt{10, 4, {}, {}, {}})), R"({"ahead_m":10.0,"frames":4})");
  EXPECT_EQ(json::write_compact(serialize_review_clip(ReviewClip{"clip.mp4", 10, 20.5, ""})),
            R"({"file":"clip.mp4","from_s":10.0,"to_s":20.5,"why":""})");
  auto sheet = read_review_sheet(sample_review_sheet);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(json::write_compact(serialize_road_check(sheet->road_check)),
            R"({"tolerance_m":0.5,"tolerance_grows_from_m":20.0,"by_distance":[{"ahead_m":10.0,"frames":4,)"
            R"("median_m":0.1,"worst_m":0.25,"worst_at_s":12.5}],"frames":4,"off_frames":0})");
}

}  // namespace
}  // namespace quillmost::footage
