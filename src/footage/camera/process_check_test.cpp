/*
 * Runs the checklist on small hand-made recipes and readings, each test bending one or two inputs
 * away from a video that passes every row. The expected texts are written out in full, so a change
 * in wording, rounding or row order shows up here. The last test goes through JSON instead,
 * covering the parsing, the estimate and the shape of the answer.
 */
#include "footage/camera/process_check.hpp"

#include <gtest/gtest.h>

namespace quillmost::footage {
namespace {

// An empty digest stands for a part not hashed yet, which the recipe reader accepts; the JSON test
// depends on that.
Recipe recipe_keeping(std::vector<TimeRange> keep) {
  Recipe r;
  r.footage.parts = {{"GX010001.MP4", ""}};
  r.keep = std::move(keep);
  return r;
}

// A reading that passes whenever the height is sufficient and something is kept: no gaps, no
// stops, GPS and orientation present. Tests then spoil single fields.
VideoReading reading_of(std::uint16_t width, std::uint16_t height) {
  VideoReading v;
  v.parts = {{"GX010001.MP4", 700}};
  v.duration_s = 700;
  v.width = width;
  v.height = height;
  v.frame_rate = 30;
  v.gps = true;
  v.orientation = true;
  v.gps_coverage.covered = 1;
  return v;
}

// Uses the enum value as the index, so it finds the right row only while rows follow the order of
// CheckItem; `at` throws if one is missing.
const CheckRow& row(const ProcessChecklist& list, CheckItem item) { return list.rows.at(static_cast<std::size_t>(item)); }

TEST(ProcessCheck, AllGoodVideo) {
  // 95.4 s rounds to 95, shown as 1:35, and the reading's 700 s is 11:40.
  const auto list = process_checklist(recipe_keeping({{0, 95.4}}), reading_of(3840, 2160), 1440);
  ASSERT_EQ(list.rows.size(), 6U);
  // Proves the order that the `row` helper relies on in every other lookup.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<std::size_t>(list.rows[i].check), i);
  EXPECT_EQ(row(list, CheckItem::Resolution), (CheckRow{CheckItem::Resolution, Verdict::Ok, "3840 \u00D7 2160 \u00B7 at least 1440 lines", std::nullopt, std::nullopt}));
  EXPECT_EQ(row(list, CheckItem::KeptLength).reason, "1:35 of 11:40 kept");
  EXPECT_EQ(row(list, CheckItem::Gps).reason, "95 of 95 seconds kept have a position");
  EXPECT_EQ(row(list, CheckItem::Gps).verdict, Verdict::Ok);
  EXPECT_EQ(row(list, CheckItem::CameraMotion).reason, "found for the whole video");
  EXPECT_EQ(row(list, CheckItem::Stops).reason, "none longer than 10 s");
  EXPECT_EQ(row(list, CheckItem::BottomCrop),
            (CheckRow{CheckItem::BottomCrop, Verdict::Ok, "nothing cropped",
                      "If your bonnet or handlebars are in the picture, crop them out so riders see only the road. It "
                      "can't be changed after processing.",
                      RowFix::BottomCrop}));
  EXPECT_FALSE(list.blocked);
}

TEST(ProcessCheck, ResolutionFailsFirst) {
  auto low = reading_of(1920, 1080);
  low.gps = false;
  // Resolution, kept length and GPS all fail here, and the earliest row must supply the blocking
  // sentence.
  const auto list = process_checklist(recipe_keeping({}), low, 1440);
  EXPECT_EQ(row(list, CheckItem::Resolution).reason, "1920 \u00D7 1080: a route needs at least 1440 lines");
  EXPECT_EQ(row(list, CheckItem::Resolution).fix, RowFix::Video);
  EXPECT_EQ(row(list, CheckItem::Gps).reason, "the video has no GPS");
  EXPECT_EQ(list.blocked, "This video's resolution is too low");
  // A height equal to the minimum passes, as only fewer lines fail.
  EXPECT_EQ(row(process_checklist(recipe_keeping({{0, 10}}), reading_of(1920, 1440), 1440), CheckItem::Resolution).reason,
            "1920 \u00D7 1440 \u00B7 at least 1440 lines");
}

TEST(ProcessCheck, NothingKept) {
  auto reading = reading_of(3840, 2160);
  // With no keep ranges this 30 s stop overlaps nothing, so it must stay out of the lists despite
  // its length.
  reading.stops = {{10, 40}};
  const auto list = process_checklist(recipe_keeping({}), reading, 1440);
  EXPECT_EQ(row(list, CheckItem::KeptLength), (CheckRow{CheckItem::KeptLength, Verdict::Failure, "nothing is kept", std::nullopt, RowFix::Trim}));
  // Takes the branch for zero kept seconds, where no ratio can be formed.
  EXPECT_EQ(row(list, CheckItem::Gps).reason, "0 of 0 seconds kept have a position: a route needs 90%");
  EXPECT_TRUE(list.kept_stops.empty());
  EXPECT_EQ(list.blocked, "Keep some of the video first");
}

TEST(ProcessCheck, GpsOfTheKeptSeconds) {
  struct Case {
    std::vector<TimeRange> gaps;
    Verdict verdict;
    const char* reason;
  };
  // Around the 90% limit: a 55 s gap leaves 545 / 600, about 0.908, and only warns; a 61 s gap
  // leaves 539 / 600, about 0.898, and fails. The last gap starts where the keep range ends, so
  // its overlap is 0.
  const Case cases[] = {
      {{{100, 155}}, Verdict::Warning, "545 of 600 seconds kept have a position"},
      {{{100, 161}}, Verdict::Failure, "539 of 600 seconds kept have a position: a route needs 90%"},
      {{{600, 700}}, Verdict::Ok, "600 of 600 seconds kept have a position"},  // only in cut footage
  };
  for (const auto& c : cases) {
    auto reading = reading_of(3840, 2160);
    reading.gps_coverage.gaps = c.gaps;
    const auto list = process_checklist(recipe_keeping({{0, 600}}), reading, 1440);
    EXPECT_EQ(row(list, CheckItem::Gps).verdict, c.verdict) << c.reason;
    EXPECT_EQ(row(list, CheckItem::Gps).reason, c.reason);
    // Only a failure blocks; a warning leaves `blocked` empty.
    EXPECT_EQ(list.blocked.has_value(), c.verdict == Verdict::Failure);
  }
}

TEST(ProcessCheck, StopsInKeptFootage) {
  auto reading = reading_of(3840, 2160);
  reading.stops = {{0, 30}, {100, 112.4}, {300, 310}, {650, 690}};
  // Keep 22 to 200 and 300 to 310: the first stop has 8 s kept, the second
  // 12.4 s, the third exactly 10 s, the fourth none.
  const auto one = process_checklist(recipe_keeping({{22, 200}, {300, 310}}), reading, 1440);
  // Listed with the full range 0 to 30, though just 22 to 30 is kept.
  EXPECT_EQ(one.kept_stops, (std::vector<TimeRange>{{0, 30}, {100, 112.4}, {300, 310}}));
  EXPECT_EQ(one.long_stops, (std::vector<TimeRange>{{100, 112.4}}));
  EXPECT_EQ(row(one, CheckItem::Stops).reason, "1 longer than 10 s");
  // The sentence gives the kept length, 12.4 s, rounded to a whole number.
  EXPECT_EQ(one.blocked, "Cut the 12 s stop first");
  // The new stop lies wholly inside the wider keep range, 20 s of it. The one from 300 to 310
  // still has exactly 10 s and doesn't count, which leaves two long stops.
  reading.stops.push_back({400, 420});
  const auto two = process_checklist(recipe_keeping({{22, 200}, {300, 500}}), reading, 1440);
  EXPECT_EQ(two.blocked, "Cut the 2 stops first");
  // A tie rounds to the even neighbour.
  reading.stops = {{0, 12.5}};
  // The GPS and length texts round halves away from zero and would show 13 here; the stop sentence
  // uses a different formatter.
  EXPECT_EQ(process_checklist(recipe_keeping({{0, 100}}), reading, 1440).blocked, "Cut the 12 s stop first");
}

TEST(ProcessCheck, BottomCropAndCameraMotion) {
  Recipe recipe = recipe_keeping({{0, 100}});
  // Leaves 0.88 × 2160 = 1900.8 lines; half of that, 950.4, rounds to 950 and doubles to the 1900
  // expected below.
  recipe.bottom_crop = BottomCrop{0.12};
  auto reading = reading_of(1920, 2160);
  reading.orientation = false;
  const auto list = process_checklist(recipe, reading, 1440);
  EXPECT_EQ(row(list, CheckItem::BottomCrop).reason, "cropped 12%");
  EXPECT_EQ(row(list, CheckItem::BottomCrop).detail,
            "Riders see 1920 \u00D7 1900, without the bonnet. It can't be changed after processing.");
  EXPECT_EQ(row(list, CheckItem::CameraMotion).verdict, Verdict::Warning);
  EXPECT_EQ(row(list, CheckItem::CameraMotion).reason, "not found: the route's direction stands in for it");
  // A missing camera motion is just a warning, so processing stays open.
  EXPECT_FALSE(list.blocked);
}

TEST(ProcessCheck, CommandReadsBothDocumentsAndEstimates) {
  const Recipe recipe = recipe_keeping({{0, 100}, {200, 250}});
  // Both documents come from the real serializers, so this also checks that what they write can be
  // read back.
  const auto recipe_value = nlohmann::json::parse(serialize_recipe(recipe));
  const auto reading_value = nlohmann::json::parse(serialize_video_reading(reading_of(3840, 2160)));
  StageTimes times;
  // Stages left out keep zero times. With 100 + 50 = 150 s kept, the three set here give 10, 305
  // and 75, together 390.
  times.plan = {10, 0};
  times.encode = {5, 2};
  times.light = {0, 0.5};
  auto check = check_recipe_for_processing(recipe_value, reading_value, 1440, times);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_DOUBLE_EQ(check->estimate_s, 10 + 5 + 2 * 150 + 0.5 * 150);
  EXPECT_EQ(check->rows.size(), 6U);
  const auto json = process_check_json(*check);
  EXPECT_EQ(json["rows"][0]["check"], "resolution");
  // An absent fix is written as null, while an absent detail drops its key; readers of the JSON
  // meet both forms.
  EXPECT_TRUE(json["rows"][0]["fix"].is_null());
  // A row without a second sentence leaves the key out; one with it writes it.
  EXPECT_FALSE(json["rows"][0].contains("detail")) << json["rows"][0].dump();
  EXPECT_TRUE(json["rows"][5]["detail"].is_string()) << json["rows"][5].dump();
  EXPECT_TRUE(json["blocked"].is_null());
  // The recipe is still good, so the error has to come from the reading, an object without any
  // fields.
  auto bad = check_recipe_for_processing(recipe_value, nlohmann::json::object(), 1440, times);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not readable as JSON of this shape: missing field `parts`");
}

}  // namespace
}  // namespace quillmost::footage
