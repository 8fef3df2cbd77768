// The camera clip the browser runs choose: ffmpeg's picture with our
// telemetry must be a video the program accepts, with the stop where it was
// asked for, the picture's bytes where they were, and the same bytes on every
// run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/camera/video.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/recipe/recipe_draft.hpp"
#include "footage/recipe/profile_range.hpp"
#include "footage/report/route_steps.hpp"
#include "footage_bake/route_finish.hpp"
#include "route_editor/preview.hpp"

#include <nlohmann/json.hpp>

namespace quillmost::camera_clip {
namespace {

namespace fs = std::filesystem;

std::optional<int> run(const std::string& program, std::vector<std::string> args) {
  auto done = process::run({.program = program, .args = std::move(args)}, std::chrono::minutes(2));
  if (!done) return std::nullopt;
  return done->status.success() ? 0 : 1;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CameraClip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::find_in_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // A picture of `seconds` at 960 × 540, moov last unless `fast_start`.
  fs::path picture(const std::string& name, int seconds, bool fast_start = false) {
    const fs::path p = dir.path() / name;
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=960x540:rate=30", "-t", std::to_string(seconds), "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (fast_start) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(p.string());
    EXPECT_EQ(run("ffmpeg", args), 0);
    return p;
  }
  testing::TempDir dir{"quillmost-camera-clip"};
};

TEST_F(CameraClip, IsACameraVideoTheProgramAcceptsWithItsStop) {
  const fs::path pic = picture("pic.mp4", 12);
  const fs::path clip = dir.path() / "GX010042.MP4";
  ASSERT_EQ(run(CAMERA_CLIP_PATH, {pic.string(), clip.string(), "--stop", "4-8"}), 0);

  const footage::VideoReading reading = footage::read_camera_video(clip, 500);
  EXPECT_TRUE(reading.refusals.empty()) << reading.refusals.front().reason;
  EXPECT_EQ(reading.model, "HERO12");
  EXPECT_EQ(reading.width, 960);
  EXPECT_EQ(reading.height, 540);
  EXPECT_NEAR(reading.duration_s, 12, 0.05);
  EXPECT_TRUE(reading.gps && reading.orientation);
  ASSERT_EQ(reading.stops.size(), 1u);
  EXPECT_NEAR(reading.stops[0].from_s, 4, 0.11);
  EXPECT_NEAR(reading.stops[0].to_s, 8, 0.11);

  // The picture's boxes before its movie box are kept byte for byte, so its
  // sample offsets still hold.
  const std::string before = read(pic);
  const std::string after = read(clip);
  const auto moov = before.rfind("moov") - 4;
  EXPECT_EQ(after.substr(0, moov), before.substr(0, moov));

  const fs::path again = dir.path() / "again.MP4";
  ASSERT_EQ(run(CAMERA_CLIP_PATH, {pic.string(), again.string(), "--stop", "4-8"}), 0);
  EXPECT_EQ(read(again), after);
}

TEST_F(CameraClip, RefusesWhatItCannotUse) {
  const fs::path fast = picture("fast.mp4", 2, true);
  const fs::path pic = picture("pic.mp4", 2);
  const fs::path out = dir.path() / "out.MP4";
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const Case cases[] = {
      {{fast.string(), out.string()}, "a movie box before the media data"},
      {{(dir.path() / "none.mp4").string(), out.string()}, "no such picture"},
      {{pic.string(), out.string(), "--stop", "5-3"}, "a stop that ends before it starts"},
      {{pic.string(), out.string(), "--stop"}, "a switch without its value"},
      {{pic.string(), out.string(), "--speed", "0"}, "a speed of nothing"},
      {{pic.string()}, "no output"},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    EXPECT_EQ(run(CAMERA_CLIP_PATH, c.args), 1) << c.why;
    EXPECT_FALSE(fs::exists(out)) << c.why;
  }
}

// What the stand-in server hands the editor for a processed route: files the
// editor reads as a package, along the recipe's kept time.
TEST_F(CameraClip, PackageOfARecipeReadsAsTheRoutesSteps) {
  const fs::path pic = picture("pic.mp4", 12);
  const fs::path clip = dir.path() / "GX010042.MP4";
  ASSERT_EQ(run(CAMERA_CLIP_PATH, {pic.string(), clip.string()}), 0);
  auto recipe = footage::make_draft_recipe(footage::read_camera_video(clip, 0));
  ASSERT_TRUE(recipe) << recipe.error().message();
  recipe->keep = {{0, 4}, {8, 12}};
  for (auto& part : recipe->footage.parts) part.sha256 = std::string(64, 'a');  // as hashing leaves it
  const fs::path recipe_path = dir.path() / "r.recipe.json";
  {
    std::ofstream o(recipe_path);
    o << footage::write_recipe(*recipe);
  }
  const fs::path folder = dir.path() / "package";
  ASSERT_EQ(run(CAMERA_CLIP_PATH, {"package", recipe_path.string(), folder.string(), "--speed", "5"}), 0);

  const std::string camera = read(folder / "camera.json");
  const auto steps = footage::route_step_report(nlohmann::json::parse(read(recipe_path)), camera, read(folder / "light.json"));
  ASSERT_TRUE(steps) << steps.error().message();
  EXPECT_DOUBLE_EQ(steps->length_m, 40);  // 8 s kept at 5 m/s
  // The height profile, and the bridge's hump in the middle fifth as the
  // one stretch offered for a height fix.
  ASSERT_TRUE(steps->profile);
  EXPECT_EQ(steps->profile->distance_m.size(), 9u);
  EXPECT_EQ(steps->profile->ridden.gradient_pct.size(), 9u);
  EXPECT_DOUBLE_EQ(steps->profile->edited_m.back(), 200.4);
  ASSERT_EQ(steps->bands.size(), 1u);
  EXPECT_EQ(steps->bands[0].section, footage::EditorSection::HeightProfile);
  EXPECT_DOUBLE_EQ(steps->bands[0].from_m, 16);
  EXPECT_DOUBLE_EQ(steps->bands[0].to_m, 24);
  EXPECT_EQ(steps->bands[0].fixes.size(), 2u);
  EXPECT_FALSE(steps->height_fixes.empty());
  // Read as the finish state reads a server's package: the bridge explains
  // the hump, and the package names the recipe it was made from.
  auto finish = footage_bake::route_finish_state(recipe_path, std::nullopt,
                                                 footage_bake::FetchedPackage{folder / "light.json", folder / "ride.json"});
  ASSERT_TRUE(finish) << finish.error().message();
  EXPECT_EQ(finish->summary.rows[2].verdict, footage::finish::RowVerdict::Ok) << finish->summary.rows[2].reason;
  EXPECT_EQ(finish->summary.rows[4].verdict, footage::finish::RowVerdict::Ok) << finish->summary.rows[4].reason;
  EXPECT_DOUBLE_EQ(finish->summary.ascent_m.value_or(0), 2.4);
  const auto track = footage::read_camera_track(camera);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->frames.size(), 9u);
  const auto ride = nlohmann::json::parse(read(folder / "ride.json"), nullptr, false);
  ASSERT_TRUE(ride.is_object() && ride["points"].is_array());
  EXPECT_EQ(ride["points"].size(), 9u);  // every 5 m over 40 m
  EXPECT_DOUBLE_EQ(ride["points"].back()["distance_m"].get<double>(), 40);
  const auto route = route_editor::preview_route_profile(folder / "ride.json");
  EXPECT_TRUE(route) << route.error().message();
  // The footage under a stretch of the road, as the finish page asks for a height fix.
  const auto times = footage::recipe_profile_range(folder / "camera.json", nlohmann::json::parse(read(recipe_path)), 16, 24);
  ASSERT_TRUE(times) << times.error().message();
  EXPECT_LT(times->first, times->second);

  for (const auto& bad : {std::string("{}"), std::string("not json"), std::string(R"({"keep": [{"from_s": 3, "to_s": 3}]})")}) {
    {
      std::ofstream o(recipe_path);
      o << bad;
    }
    EXPECT_EQ(run(CAMERA_CLIP_PATH, {"package", recipe_path.string(), (dir.path() / "other").string()}), 1) << bad;
  }
}

}  // namespace
}  // namespace quillmost::camera_clip
