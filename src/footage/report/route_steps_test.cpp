/*
 * Checks the route steps at three levels: the values route_steps() computes, the JSON text they
 * are written as, and the errors route_step_report() passes on. The small builders below supply a
 * recipe with a cut in the middle, a track of steady speed and a report with chosen findings, so
 * every expected distance can be worked out by hand. Most expectations compare whole structures or
 * whole strings, so a change in wording, order or rounding shows up here.
 */
#include "footage/report/route_steps.hpp"

#include "footage/testing/report_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

// Kept footage [0, 100] and [200, 300] s of video; the camera moved 10 m a
// second of kept footage, so video 250 s is kept 150 s and 1500 m.
Recipe recipe() {
  Recipe r;
  r.keep = {{0, 100}, {200, 300}};
  return r;
}

// Frame times count kept seconds, not video seconds. The frame at 100 s therefore sits on the cut:
// video 100 s and video 200 s both fall at 1000 m.
CameraTrack track() {
  CameraTrack t;
  for (const auto& [time, distance] : {std::pair{0.0, 0.0}, {100.0, 1000.0}, {200.0, 2000.0}}) {
    TrackedFrame f;
    f.t_s = time;
    f.distance_m = distance;
    t.frames.push_back(f);
  }
  return t;
}

// Without steep stretches the report has no profile at all, rather than an empty one, which lets
// tests check the missing case too.
LightReport report_with(std::vector<TrackGap> gaps, std::optional<GradientCheck> check,
                        std::vector<SteepBand> steep = {}) {
  LightReport report;
  report.distance_m = 2000;
  report.gaps = std::move(gaps);
  report.gradient_check = std::move(check);
  if (!steep.empty()) {
    HeightProfile profile;
    profile.ridden.steep = std::move(steep);
    report.profile = std::move(profile);
  }
  return report;
}

// The worst place is given apart from the bands, so a case can put it inside a band or outside all
// of them.
GradientCheck compared(std::vector<NumberPair> over_4_pts, double worst_pts, double worst_at_m) {
  return GradientCheck{GradientCompared{"survey", 1.0, true, worst_pts, worst_at_m, std::move(over_4_pts)}};
}

// Spelled out here instead of taken from the code under test, so a change to the offered fixes or
// their order fails these tests.
const std::vector<ProfileOp> expected_fixes = {ProfileOp::Straighten, ProfileOp::Smooth};

TEST(RouteSteps, BandsFromGapsDisagreementsAndSteepStretches) {
  // The 120.0 is the full gap, 210 - 90, although only 20 s of it are kept.
  const std::string gap_reason =
      "The pictures could not carry the camera for 120.0 s (fog): GPS, speed, the gyro and gravity did, and riders "
      "are drawn only a short way ahead here";
  struct Case {
    const char* name;
    LightReport report;
    std::vector<RouteStep> bands;
  };
  // In the first case video 90 s is 900 m, and 210 s is 110 kept seconds, so 1100 m; the bands
  // meet at the cut. 5.25 is exact in binary, a true tie that rounds to the even 5.2, while
  // measured keeps 5.25. In the last case the gap at 290 s lands on 1900 m, where the steep
  // stretch also starts, so the order of the two rests on the tie-break. Its worst place, 0 m,
  // lies outside 100-200, so that disagreement has no measure.
  const Case cases[] = {
      {"a gap over cut footage gives a band per kept range, each measuring the whole gap",
       report_with({{90, 210, "fog"}}, std::nullopt),
       {{StepKind::Gap, 900, 1000, 120.0, gap_reason, EditorSection::TrackReport, {}},
        {StepKind::Gap, 1000, 1100, 120.0, gap_reason, EditorSection::TrackReport, {}}}},
      {"a gap wholly in cut footage gives none", report_with({{120, 180, "fog"}}, std::nullopt), {}},
      {"a disagreement holding the worst place measures it, one decimal with ties to even",
       report_with({}, compared({{400, 600}}, 5.25, 500)),
       {{StepKind::GradientDisagrees, 400, 600, 5.25,
         "The heights differ from the terrain survey's by 5.2 points over 100 m", EditorSection::HeightProfile,
         expected_fixes}}},
      {"a disagreement elsewhere says over 4 and measures nothing",
       report_with({}, compared({{700, 800}}, 5.25, 500)),
       {{StepKind::GradientDisagrees, 700, 800, std::nullopt,
         "The heights differ from the terrain survey's by over 4 points over 100 m", EditorSection::HeightProfile,
         expected_fixes}}},
      {"a skipped comparison gives none", report_with({}, GradientCheck{GradientSkipped{"no survey"}}), {}},
      {"steep stretches, written with one decimal",
       report_with({}, std::nullopt, {{1200, 1300, 3}}),
       {{StepKind::Steep, 1200, 1300, 3.0, "The ridden gradient reaches 3.0%: review the height profile here",
         EditorSection::HeightProfile, expected_fixes}}},
      {"bands come by from_m, a gap before a steep stretch at the same place",
       report_with({{290, 295, "glare"}}, compared({{100, 200}}, 6, 0), {{1900, 1950, 12.34}}),
       {{StepKind::GradientDisagrees, 100, 200, std::nullopt,
         "The heights differ from the terrain survey's by over 4 points over 100 m", EditorSection::HeightProfile,
         expected_fixes},
        {StepKind::Gap, 1900, 1950, 5.0,
         "The pictures could not carry the camera for 5.0 s (glare): GPS, speed, the gyro and gravity did, and "
         "riders are drawn only a short way ahead here",
         EditorSection::TrackReport, {}},
        {StepKind::Steep, 1900, 1950, 12.34, "The ridden gradient reaches 12.3%: review the height profile here",
         EditorSection::HeightProfile, expected_fixes}}},
  };
  for (const Case& c : cases) {
    const RouteSteps steps = route_steps(recipe(), track(), c.report);
    EXPECT_EQ(steps.bands, c.bands) << c.name;
    // The fixes are offered in every case, even those without a band.
    EXPECT_EQ(steps.height_fixes, expected_fixes) << c.name;
    // Comes from the last track frame; the report's own distance_m is not used for it.
    EXPECT_EQ(steps.length_m, 2000) << c.name;
  }
}

TEST(RouteSteps, PlacesWhatLiesInKeptFootage) {
  Recipe r = recipe();
  // The middle keyframe, at 150 s, lies in the cut and must vanish. The one at 250 s is 150 kept
  // seconds in, so 1500 m.
  r.road = {{0, 0, 6}, {150, 0, 6}, {250, 0.5, 6}};
  r.lighting = {{50, 180, 30, 2.6, 0.5, 5500, 1.4}, {150, 180, 30, 2.6, 0.5, 5500, 1.4}};
  // Sits exactly on the end of the last keep range, which still counts as kept and gives the full
  // 2000 m.
  r.draw_range = {{300, 60, 8}};
  // The second edit starts in kept footage but ends in the cut, and one lost end is enough to drop
  // it.
  r.profile_edits = {{10, 20, ProfileOp::Smooth, 30.0}, {90, 150, ProfileOp::Straighten, std::nullopt},
                     {250, 260, ProfileOp::Straighten, std::nullopt}};
  r.segments = {{10, "start"}, {150, "cut"}, {250, "climb"}};
  const RouteSteps steps = route_steps(r, track(), report_with({}, std::nullopt));
  EXPECT_EQ(steps.lane, (std::vector<KeyframePlace>{{0, 0}, {250, 1500}}));
  EXPECT_EQ(steps.lighting, (std::vector<KeyframePlace>{{50, 500}}));
  EXPECT_EQ(steps.draw_range, (std::vector<KeyframePlace>{{300, 2000}}));
  // The third edit keeps index 2 although it is now second in the list, because the index refers
  // to the recipe.
  EXPECT_EQ(steps.profile_edits, (std::vector<ProfileEditPlace>{{0, 100, 200, r.profile_edits[0]},
                                                                 {2, 1500, 1600, r.profile_edits[2]}}));
  // The segment in the cut leaves no hole: "start" runs on from 100 m to the next placed segment
  // at 1500 m, and the last one runs to the end of the route at 2000 m. The indexes are again the
  // recipe's.
  EXPECT_EQ(steps.segments, (std::vector<SegmentSpan>{{0, "start", 10, 100, 1500}, {2, "climb", 250, 1500, 2000}}));
  EXPECT_TRUE(steps.bands.empty());
  EXPECT_EQ(steps.profile, std::nullopt);
}

TEST(RouteSteps, WrittenForTheInterface) {
  LightReport report = report_with({{10, 12, "dark"}}, std::nullopt);
  Recipe r = recipe();
  // Has no window, and the written edit simply lacks that member, whereas the missing profile is
  // written as null.
  r.profile_edits = {{10, 20, ProfileOp::Smooth, std::nullopt}};
  // Comparing the dumped text, not parsed values, pins the order of the keys as well.
  const auto written = to_json(route_steps(r, track(), report)).dump();
  EXPECT_EQ(written,
            R"({"length_m":2000.0,"bands":[{"kind":"gap","from_m":100.0,"to_m":120.0,"measured":2.0,)"
            R"("reason":"The pictures could not carry the camera for 2.0 s (dark): GPS, speed, the gyro and gravity )"
            R"(did, and riders are drawn only a short way ahead here","section":"track_report","fixes":[]}],)"
            R"("lane":[],"lighting":[],"draw_range":[],"profile_edits":[{"index":0,"from_m":100.0,"to_m":200.0,)"
            R"("edit":{"from_s":10.0,"to_s":20.0,"op":"smooth"}}],"profile":null,"segments":[],)"
            R"("height_fixes":["straighten","smooth"]})");
  // The worst place at 50 m is outside the band from 1 to 2 m, so measured must be null. The steep
  // stretch starts at 5 m and sorts second, which leaves the disagreement at index 0.
  report = report_with({}, compared({{1, 2}}, 9, 50), {{5, 6, 7}});
  const auto band = to_json(route_steps(recipe(), track(), report)).at("bands").at(0);
  EXPECT_EQ(band.dump(), R"({"kind":"gradient_disagrees","from_m":1.0,"to_m":2.0,"measured":null,)"
                         R"("reason":"The heights differ from the terrain survey's by over 4 points over 100 m",)"
                         R"("section":"height_profile","fixes":["straighten","smooth"]})");
}

TEST(RouteSteps, DistancesThatAreNotFiniteAreWrittenNull) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, so each becomes null whatever its sign.
  EXPECT_EQ(to_json(KeyframePlace{nan, -inf}).dump(), R"({"at_s":null,"distance_m":null})");
  // Here measured holds a value, but a NaN one; it is written just like an empty one, so a reader
  // of the JSON cannot tell the two apart.
  const RouteStep step{.kind = StepKind::Steep, .from_m = inf, .to_m = 3, .measured = nan, .reason = "r",
                       .section = EditorSection::HeightProfile, .fixes = {ProfileOp::Smooth}};
  EXPECT_EQ(to_json(step).dump(), R"({"kind":"steep","from_m":null,"to_m":3.0,"measured":null,"reason":"r",)"
                                  R"("section":"height_profile","fixes":["smooth"]})");
  // Only the distance that is not finite turns null; its neighbours keep their values, and a
  // window that is set is written.
  EXPECT_EQ(to_json(ProfileEditPlace{7, nan, 2, ProfileEdit{1, 2, ProfileOp::Smooth, 30.0}}).dump(),
            R"({"index":7,"from_m":null,"to_m":2.0,"edit":{"from_s":1.0,"to_s":2.0,"op":"smooth","window_m":30.0}})");
}

TEST(RouteStepReport, AnswersTheFirstReadingFailure) {
  // Goes through text so that the result is a plain json value, the type route_step_report() takes
  // from the interface.
  const nlohmann::json good_recipe = nlohmann::json::parse(recipe_to_json(recipe()).dump());
  // Two frames, 10 m apart and one second apart, keep the speed at 10 m a second as in track().
  const std::string good_track = R"({"version":4,"lens":{"kind":"pinhole","width_px":1920,"height_px":1080,)"
                                 R"("fx":1400,"fy":1400,"cx":960,"cy":540,"k1":0,"k2":0,"p1":0,"p2":0},)"
                                 R"("layer_size":{"width_px":1920,"height_px":1080},"view":{"kind":"fixed"},)"
                                 R"("lighting":[{"at_s":0,"azimuth_deg":180,"elevation_deg":30,"intensity":2.6,"shadow_strength":0.5,)"
                                 R"("temperature_k":5500,"ambient":1.4}],"draw_range":[{"at_s":0,"ahead_m":60,"max_riders":8}],)"
                                 R"("frames":[)"
                                 R"({"t_s":0,"distance_m":0,"position_m":[0,0,0],"rotation":[0,0,0,1],)"
                                 R"("road_height_m":0,"road_centre_offset_m":0,"road_width_m":6},)"
                                 R"({"t_s":1,"distance_m":10,"position_m":[0,0,-10],"rotation":[0,0,0,1],)"
                                 R"("road_height_m":0,"road_centre_offset_m":0,"road_width_m":6}]})";
  // Makes sure the track is good by itself; otherwise the later cases could fail on it and never
  // reach the light report.
  ASSERT_TRUE(read_camera_track(good_track)) << read_camera_track(good_track).error().message();

  // An array is no recipe, and this comes back as an error value rather than an exception.
  auto no_recipe = route_step_report(nlohmann::json::array(), "", "");
  ASSERT_FALSE(no_recipe);
  EXPECT_TRUE(std::holds_alternative<FootageError::Unreadable>(no_recipe.error().value));

  auto no_track = route_step_report(good_recipe, "{", "");
  ASSERT_FALSE(no_track);
  // The track's error must arrive unchanged, so it is compared with what reading the same text
  // directly gives.
  EXPECT_EQ(no_track.error().message(), read_camera_track("{").error().message());

  auto other_report = route_step_report(good_recipe, good_track, R"({"version":5})");
  ASSERT_FALSE(other_report);
  // The version found comes first, then the one that is read. Getting this far needs a good recipe
  // and a good track.
  EXPECT_EQ(other_report.error(), FootageError(FootageError::Version{5, 4}));

  // The gap lies inside the track's single second: 0.25 s and 0.5 s at 10 m a second give the 2.5
  // m and 5 m expected below.
  const std::string report = testing::edited_document(testing::minimal_light_report, "/gaps",
                                                      R"([{"from_s":0.25,"to_s":0.5,"why":"dark"}])");
  auto steps = route_step_report(good_recipe, good_track, report);
  ASSERT_TRUE(steps) << steps.error().message();
  EXPECT_EQ(steps->length_m, 10);
  // Stops before bands[0] is used if the gap gave no band.
  ASSERT_EQ(steps->bands.size(), 1u);
  EXPECT_EQ(steps->bands[0].from_m, 2.5);
  EXPECT_EQ(steps->bands[0].to_m, 5);
}

}  // namespace
}  // namespace quillmost::footage
