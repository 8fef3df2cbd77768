/*
 * Runs the finish checklist on recipes, bake states and light reports built in memory and compares
 * the verdicts and the exact sentences it gives. Most tests walk a table of cases: the case's
 * inputs go through row_of, which asks finish_rows for the whole list and keeps the one row under
 * test. The picture height and clock text tests call their helpers directly. The recipe and the
 * report share one digest, so a report counts as made from the current recipe until a case says
 * otherwise.
 */
#include "footage/report/finish_checklist.hpp"

#include "common/json_write.hpp"
#include "footage/testing/bake_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::footage::finish {
namespace {

// Handed to finish_rows as the current recipe's digest and also stamped into the reports below, so
// the two agree unless a case replaces one of them.
const std::string recipe_digest(64, 'a');

// A recipe whose lane, name and thumbnail rows all pass as it stands, so a case that changes one
// member sees only that change in its row. It keeps the footage from 0 to 100 s.
Recipe sample_recipe() {
  Recipe r;
  r.keep = {{0, 100}};
  r.road = {RoadKeyframe{0, 0, 3}};
  r.name = "Col du Test";
  r.thumbnail = 12;
  return r;
}

// A report of the given gradient check and profile, made from the recipe above.
LightReport report_with(std::optional<GradientCheck> check, std::optional<HeightProfile> profile) {
  LightReport r;
  r.inputs.recipe_sha256 = recipe_digest;
  r.distance_m = 1000;
  r.gradient_check = std::move(check);
  r.profile = std::move(profile);
  return r;
}

// Picks the row by using the check's numeric value as an index, so the enumerators have to be
// numbered from zero in the order of the rows. The other rows are computed too and dropped, which
// is why a case may pass nullopt for whatever its own row does not read.
CheckRow row_of(FinishCheck check, std::optional<std::uint32_t> lines, const std::optional<std::vector<TimeRange>>& stops,
                const Recipe& recipe, const std::optional<BakeState>& state, const std::optional<LightReport>& report) {
  return finish_rows(lines, stops, recipe, recipe_digest, state, report)[static_cast<std::size_t>(check)];
}

// Pins the order of the rows, which row_of leans on, and the editor section each one points to.
TEST(FinishRows, SevenRowsInOrderWithTheirSections) {
  const auto rows = finish_rows(2160, std::nullopt, sample_recipe(), recipe_digest, std::nullopt, std::nullopt);
  const FinishCheck order[] = {FinishCheck::Footage, FinishCheck::Trims,   FinishCheck::Gradient, FinishCheck::Lane,
                               FinishCheck::Package, FinishCheck::Name,    FinishCheck::Thumbnail};
  const std::optional<EditorSection> sections[] = {std::nullopt,         EditorSection::StartFinish,
                                                   EditorSection::HeightProfile, EditorSection::Lane,
                                                   std::nullopt,         EditorSection::Summary,
                                                   EditorSection::Summary};
  // The loop runs to rows.size(), so both lists above need an entry for each row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].check, order[i]);
    EXPECT_EQ(rows[i].section, sections[i]);
  }
  // A row without a section still writes the member, as null, while a row with one writes its name
  // in lower case with underscores.
  EXPECT_EQ(json::write_compact(check_row_to_json(rows[0])),
            R"({"check":"footage","verdict":"ok","reason":"2160 lines high","section":null})");
  EXPECT_EQ(json::write_compact(check_row_to_json(rows[1])),
            R"({"check":"trims","verdict":"ok","reason":"the footage's stops have not been looked for: no stops to check","section":"start_finish"})");
}

TEST(FinishRows, PictureHeight) {
  struct Case {
    std::optional<std::uint32_t> lines;
    RowVerdict verdict;
    std::string reason;
  };
  // The heights sit on both sides of the two limits: 1439 fails and 1440 only warns, 2159 still
  // warns and 2160 passes. An unknown height is a failure, not a pass.
  const Case cases[] = {
      {std::nullopt, RowVerdict::Failure, "the footage file is not on this machine, so its picture cannot be measured"},
      {1439, RowVerdict::Failure, "1439 lines high: at least 1440 are needed"},
      {1440, RowVerdict::Warning, "1440 lines high: 2160 (4K) would be sharper"},
      {2159, RowVerdict::Warning, "2159 lines high: 2160 (4K) would be sharper"},
      {2160, RowVerdict::Ok, "2160 lines high"},
  };
  for (const Case& c : cases) {
    const CheckRow r = picture_row(c.lines, minimum_picture_lines);
    EXPECT_EQ(r.verdict, c.verdict) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(FinishRows, ClockText) {
  // Seconds are rounded to the nearest whole one before they are split, so 3599.6 becomes 3600 and
  // shows as 60:00, never as 59:60. A half goes up: 0.5 gives 0:01. There is no hours part, so
  // 7200 s is 120:00. Negative times and NaN show as 0:00, and huge or infinite ones stop at the
  // same cap of 9e15 s, which is 150000000000000 minutes.
  const std::pair<double, const char*> cases[] = {{75.4, "1:15"},  {3599.5, "60:00"}, {89.5, "1:30"}, {3599.6, "60:00"},
                                                  {-2, "0:00"},    {0.49, "0:00"},    {0.5, "0:01"},  {7200, "120:00"},
                                                  {1e300, "150000000000000:00"},
                                                  {std::numeric_limits<double>::infinity(), "150000000000000:00"},
                                                  {std::numeric_limits<double>::quiet_NaN(), "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

// A stop is judged by how much of it the recipe keeps, not by its full length.
TEST(FinishRows, KeptStops) {
  const std::string ok = "no stop over 10 s is kept";
  struct Case {
    std::optional<std::vector<TimeRange>> stops;
    std::vector<TimeRange> keep;
    RowVerdict verdict;
    std::string reason;
  };
  // The stop from 30 to 45 s lasts 15 s and fails when all of it is kept. With 35 to 40 s cut out,
  // 5 s remain on each side, 10 s together, which is not over the limit. The stop of 10.4 s fails
  // although its sentence shows 10, because the comparison uses the unrounded length. With nothing
  // kept there is no stop to trim.
  const Case cases[] = {
      {std::nullopt, {{0, 100}}, RowVerdict::Ok, "the footage's stops have not been looked for: no stops to check"},
      {std::vector<TimeRange>{}, {{0, 100}}, RowVerdict::Ok, ok},
      {std::vector<TimeRange>{{30, 45}}, {}, RowVerdict::Ok, ok},
      {std::vector<TimeRange>{{30, 45}},
       {{0, 100}},
       RowVerdict::Failure,
       "the stop at 0:30 keeps 15 s standing still: trim it to 10 s or less"},
      {std::vector<TimeRange>{{30, 45}}, {{0, 35}, {40, 100}}, RowVerdict::Ok, ok},
      {std::vector<TimeRange>{{30, 40.4}},
       {{0, 100}},
       RowVerdict::Failure,
       "the stop at 0:30 keeps 10 s standing still: trim it to 10 s or less"},
      // Only the first long stop is named; a kept time of exactly 30.5 s shows
      // as 30 (a tie goes to the even digit).
      {std::vector<TimeRange>{{5, 8}, {89.5, 120}, {200, 300}},
       {{0, 1000}},
       RowVerdict::Failure,
       "the stop at 1:30 keeps 30 s standing still: trim it to 10 s or less"},
      {std::vector<TimeRange>{{3599.6, 3700}},
       {{0, 4000}},
       RowVerdict::Failure,
       "the stop at 60:00 keeps 100 s standing still: trim it to 10 s or less"},
  };
  for (const Case& c : cases) {
    Recipe recipe = sample_recipe();
    // The kept ranges are the only part of the recipe that differs between these cases.
    recipe.keep = c.keep;
    const CheckRow r = row_of(FinishCheck::Trims, 2160, c.stops, recipe, std::nullopt, std::nullopt);
    // The expected sentence is printed with a mismatch, since it is what tells the cases of the
    // table apart.
    EXPECT_EQ(r.verdict, c.verdict) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(FinishRows, Heights) {
  // The figures are shown to one decimal and are chosen near a tie: 1.25 is exact in binary and
  // goes to the even 1.2, while 3.05 is stored slightly below its written value and shows as 3.0.
  const GradientCheck agree{GradientCompared{"survey", 1.25, true, 3.05, 120, {}}};
  // Typical difference within bounds, but one stretch over 4 points. The next one is the reverse:
  // no such stretch, but a typical difference out of bounds. The places 1234.5 and 99.4 show as
  // 1234 m and 99 m.
  const GradientCheck stretch{GradientCompared{"survey", 1.25, true, 5.5, 1234.5, {{100, 200}}}};
  const GradientCheck outside{GradientCompared{"survey", 2.5, false, 5.5, 99.4, {}}};
  const GradientCheck skipped{GradientSkipped{"no survey here"}};
  // Raw and edited heights are equal here, so no point counts as changed by a profile edit.
  HeightProfile flat;
  flat.distance_m = {0, 50, 100};
  flat.raw_m = {10, 11, 12};
  flat.edited_m = {10, 11, 12};
  // Adds one band from 40 to 60 m, which the point at 50 m lies inside. Nothing explains it yet.
  HeightProfile steep = flat;
  steep.ridden.steep = {SteepBand{40, 60, 23.45}};
  HeightProfile edited = steep;
  // Raw 11 against edited 10.5 is a change inside the band, and that is enough to explain it.
  edited.edited_m = {10, 10.5, 12};  // the point at 50 m was changed
  LightReport bridged = report_with(std::nullopt, steep);
  // The bridge begins at 60 m, just where the band ends, and a shared end counts as touching. The
  // bridge at 60.5 m further down leaves a gap of half a metre and explains nothing.
  bridged.bridges_m = {{60, 70}};  // touches the band's end
  LightReport far_bridge = report_with(std::nullopt, steep);
  far_bridge.bridges_m = {{60.5, 70}};
  const std::string unexplained =
      "the heights were not checked against a terrain survey, and a gradient of 23.4% from 40 m to 60 m that "
      "nothing explains: over 20% needs a bridge or a profile edit";
  const std::string unchecked =
      "the heights were not checked against a terrain survey, and no unexplained gradient over 20%";
  struct Case {
    std::optional<LightReport> report;
    RowVerdict verdict;
    std::string reason;
  };
  // A comparison with the survey settles the row alone: agreeing heights pass without any profile,
  // and disagreeing ones are told even when a steep band is there too. Without a comparison,
  // absent or skipped alike, the row falls back to the steep bands and therefore needs a profile.
  const Case cases[] = {
      {std::nullopt, RowVerdict::Failure, "not processed yet: the gradient is measured while it is processed"},
      {report_with(agree, std::nullopt),
       RowVerdict::Ok,
       "the heights agree with the terrain survey: 1.2 points typical, 3.0 at worst over 100 m"},
      {report_with(stretch, steep),
       RowVerdict::Failure,
       "the heights disagree with the terrain survey: 1.2 points typical, 5.5 over 100 m at 1234 m"},
      {report_with(outside, std::nullopt),
       RowVerdict::Failure,
       "the heights disagree with the terrain survey: 2.5 points typical, 5.5 over 100 m at 99 m"},
      {report_with(std::nullopt, std::nullopt), RowVerdict::Failure, "the route has no height profile: process the route again"},
      {report_with(skipped, std::nullopt), RowVerdict::Failure, "the route has no height profile: process the route again"},
      {report_with(skipped, flat), RowVerdict::Ok, unchecked},
      {report_with(std::nullopt, steep), RowVerdict::Failure, unexplained},
      {report_with(std::nullopt, edited), RowVerdict::Ok, unchecked},
      {bridged, RowVerdict::Ok, unchecked},
      {far_bridge, RowVerdict::Failure, unexplained},
  };
  for (const Case& c : cases) {
    const CheckRow r = row_of(FinishCheck::Gradient, 2160, std::nullopt, sample_recipe(), std::nullopt, c.report);
    EXPECT_EQ(r.verdict, c.verdict) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }

  // Only the points the three lists share are looked at; every band is
  // considered whatever its gradient, and the first unexplained one is named.
  HeightProfile ragged = steep;
  // With one edited height, only the point at 0 m is shared by the three lists, and it is
  // unchanged at 10 m. So neither band is explained, and the 2% band is named because it comes
  // first.
  ragged.edited_m = {10};
  ragged.ridden.steep = {SteepBand{0, 5, 2}, SteepBand{40, 60, 23.45}};
  const CheckRow r =
      row_of(FinishCheck::Gradient, 2160, std::nullopt, sample_recipe(), std::nullopt, report_with(skipped, ragged));
  EXPECT_EQ(r.reason,
            "the heights were not checked against a terrain survey, and a gradient of 2.0% from 0 m to 5 m that "
            "nothing explains: over 20% needs a bridge or a profile edit");
}

TEST(FinishRows, LaneNameAndThumbnail) {
  struct Case {
    FinishCheck check;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(Recipe&);
    RowVerdict verdict;
    std::string reason;
  };
  // Names are trimmed at both ends, of the no-break space and the ideographic space as well as of
  // blanks and tabs, so a name made only of those counts as none. Keep-left fails even though a
  // lane keyframe is set. A thumbnail before the start still passes and shows as 0:00.
  const Case cases[] = {
      {FinishCheck::Lane, [](Recipe&) {}, RowVerdict::Ok, "set over the whole kept footage"},
      {FinishCheck::Lane, [](Recipe& r) { r.road.clear(); }, RowVerdict::Failure, "no lane is set"},
      {FinishCheck::Lane, [](Recipe& r) { r.keep_side = KeepSide::Left; }, RowVerdict::Failure,
       "keep-left is not ridden yet: riders keep right"},
      {FinishCheck::Name, [](Recipe&) {}, RowVerdict::Ok, "\"Col du Test\""},
      {FinishCheck::Name, [](Recipe& r) { r.name = "  \t Col \u00a0"; }, RowVerdict::Ok, "\"Col\""},
      {FinishCheck::Name, [](Recipe& r) { r.name = "   "; }, RowVerdict::Failure, "the route has no name"},
      {FinishCheck::Name, [](Recipe& r) { r.name = "\u3000"; }, RowVerdict::Failure, "the route has no name"},
      {FinishCheck::Thumbnail, [](Recipe&) {}, RowVerdict::Ok, "the frame at 0:12"},
      {FinishCheck::Thumbnail, [](Recipe& r) { r.thumbnail = -2; }, RowVerdict::Ok, "the frame at 0:00"},
      {FinishCheck::Thumbnail, [](Recipe& r) { r.thumbnail.reset(); }, RowVerdict::Failure,
       "no thumbnail: pick a frame at the playhead"},
  };
  for (const Case& c : cases) {
    // A fresh recipe for each case, so one change cannot leak into the next.
    Recipe recipe = sample_recipe();
    c.change(recipe);
    const CheckRow r = row_of(c.check, 2160, std::nullopt, recipe, std::nullopt, std::nullopt);
    EXPECT_EQ(r.verdict, c.verdict) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

// The package row weighs the bake state against the report: whether there is a package at all, and
// whether it was made from the recipe as it is now.
TEST(FinishRows, Package) {
  BakeState done = testing::sample_bake_state(0);
  for (BakeStage stage : bake_stages) finish_stage(done, stage, 1);
  BakeState failed = testing::sample_bake_state(0);
  fail_stage(failed, BakeStage::Fuse, "out of memory", 1);
  BakeState done_but_failed = done;
  // Written straight into a copy of the finished state, so the heavy key stays the one the current
  // report carries.
  done_but_failed.stages[2].state = StageFailed{"late"};
  LightReport current = report_with(std::nullopt, std::nullopt);
  // The report has to name the same heavy key as the bake state and the same recipe digest as the
  // one given to finish_rows; report_with has already set the digest.
  current.inputs.heavy_key = done.heavy_key;
  LightReport changed = current;
  // Only the recipe digest differs, so this case shows the recipe check by itself.
  changed.inputs.recipe_sha256 = std::string(64, 'b');
  struct Case {
    std::optional<BakeState> state;
    std::optional<LightReport> report;
    RowVerdict verdict;
    std::string reason;
  };
  // No state at all and a state whose bake stopped at a failed stage both fail, but with different
  // sentences.
  const Case cases[] = {
      {std::nullopt, std::nullopt, RowVerdict::Failure, "not processed yet: there is no package"},
      {done, current, RowVerdict::Ok, "made from this recipe"},
      {done, changed, RowVerdict::Failure, "the recipe changed after the package was made: Update to make it again"},
      {failed, std::nullopt, RowVerdict::Failure, "processing stopped before it was done: process the route again"},
      // A failed stage does not count against a package that is current.
      {done_but_failed, current, RowVerdict::Ok, "made from this recipe"},
  };
  for (const Case& c : cases) {
    const CheckRow r = row_of(FinishCheck::Package, 2160, std::nullopt, sample_recipe(), c.state, c.report);
    EXPECT_EQ(r.verdict, c.verdict) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

}  // namespace
}  // namespace quillmost::footage::finish
