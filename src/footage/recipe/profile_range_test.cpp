/*
 * Runs the distance-to-time lookup on a real track file in a temporary folder and a recipe held as
 * JSON. Each test starts from the fixture's sound pair, then alters the recipe or the file to
 * reach another result or error.
 */
#include "footage/recipe/profile_range.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/recipe/recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmost::footage {
namespace {

class ProfileRange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept time 150 s lies at 1000 m.
    CameraTrack t;
    t.lens = {1920, 1080, 1400, 1400, 960, 540, 0, 0, 0, 0};
    t.layer_size = {1920, 1080};
    t.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
    t.draw_range = {{0, 60, 8}};
    // Frame times are kept time, which runs on without the cut; the recipe's keep ranges turn them
    // into video time.
    for (auto [time, distance] : {std::pair{0.0, 0.0}, {150.0, 1000.0}, {200.0, 1500.0}}) {
      TrackedFrame f;
      f.t_s = time;
      f.distance_m = distance;
      f.rotation = {0, 0, 0, 1};
      f.road_width_m = 6;
      t.frames.push_back(f);
    }
    quillmost::testing::write_text(folder_ / "r1.camera.json", serialize_camera_track(t));
    // Keeps 0 to 100 s and 200 to 300 s, so 200 s of kept time in all, matching the last frame.
    recipe_ = nlohmann::json::parse(R"({"version": 10, "footage": {"source": "", "parts": [], "licence": "", "filmer": "",
      "projection": "rectilinear"}, "keep": [[0, 100], [200, 300]], "road": [], "keep_side": "right", "lighting": [],
      "draw_range": []})");
  }
  quillmost::testing::TempDir dir_{"quillmost-profile-range"};
  // Refers into dir_, so it must be declared after it.
  const std::filesystem::path& folder_ = dir_.path();
  nlohmann::json recipe_;
};

TEST_F(ProfileRange, DistancesBecomeVideoTimesInEitherOrder) {
  auto range = recipe_profile_range(folder_ / "r1.camera.json", recipe_, 1000, 0);
  ASSERT_TRUE(range.has_value()) << range.error().message();
  // 1000 m is kept time 150 s: the first range uses up 100 s and the other 50 s run from 200,
  // giving 250 s.
  EXPECT_EQ(*range, (std::pair{0.0, 250.0}));
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1000), *range);
  // Beyond the last frame: its kept time, here past all kept footage.
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 5000, -10)->second, 300.0);
  // The NaN takes the other distance, so both ends land on 250 s.
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, NAN, 1000), (std::pair{250.0, 250.0}));
  // With no keep ranges the kept time comes back unchanged, 150 s.
  recipe_["keep"] = nlohmann::json::array();
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1000), (std::pair{0.0, 150.0}));
}

TEST_F(ProfileRange, FailuresSayWhat) {
  auto missing = recipe_profile_range(folder_ / "r2.camera.json", recipe_, 0, 1);
  EXPECT_EQ(missing.error().message(), (folder_ / "r2.camera.json").string() +
                                 ": No such file or directory; the light stage has not made the package yet");
  recipe_.erase("keep");
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1).error().message(),
            "the recipe: missing field `keep`");
  // The recipe must read again, or its error would hide the one from the track.
  recipe_["keep"] = nlohmann::json::array();
  quillmost::testing::write_text(folder_ / "r1.camera.json", "{}");
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1).error().message(),
            "not readable as JSON of this shape: missing field `version` at line 1 column 2");
}

}  // namespace
}  // namespace quillmost::footage
