/*
 * Runs the distance-to-time conversion on a real track file and recipe made for each test. The
 * fixture writes a small valid track into a folder of its own and keeps a recipe with a cut in the
 * middle, so kept time and video time differ after the cut. The tests then vary the distances, the
 * recipe or the file and compare the times or the exact error text.
 */
#include "footage/profile_range.hpp"

#include "footage/camera_track.hpp"
#include "footage/recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace quillmost::footage {
namespace {

class ProfileRange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number in the name keeps test runs at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("quillmost-profile-range-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    // Kept time 150 s lies at 1000 m.
    CameraTrack t;
    // The track must pass check_camera_track when it is read back, so the focal length has to suit
    // the image width and the principal point must lie inside the image.
    t.lens = {1920, 1080, 1400, 1400, 960, 540, 0, 0, 0, 0};
    t.layer_size = {1920, 1080};
    t.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
    t.draw_range = {{0, 60, 8}};
    for (auto [time, distance] : {std::pair{0.0, 0.0}, {150.0, 1000.0}, {200.0, 1500.0}}) {
      TrackedFrame f;
      f.t_s = time;
      f.distance_m = distance;
      // A unit quaternion; any length more than 0.001 away from 1 would be refused on reading.
      f.rotation = {0, 0, 0, 1};
      f.road_width_m = 6;
      t.frames.push_back(f);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test opens it.
    std::ofstream(folder_ / "r1.camera.json") << serialize_camera_track(t);
    recipe_ = nlohmann::json::parse(R"({"version": 10, "footage": {"source": "", "parts": [], "licence": "", "filmer": "",
      "projection": "rectilinear"}, "keep": [[0, 100], [200, 300]], "road": [], "keep_side": "right", "lighting": [],
      "draw_range": []})");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  nlohmann::json recipe_;
};

TEST_F(ProfileRange, DistancesBecomeVideoTimesInEitherOrder) {
  auto range = recipe_profile_range(folder_ / "r1.camera.json", recipe_, 1000, 0);
  ASSERT_TRUE(range.has_value()) << range.error();
  // 1000 m lies at 150 s of kept time. The first range uses up 100 s of that and the other 50 s
  // run from 200 s, which gives 250 s of video.
  EXPECT_EQ(*range, (std::pair{0.0, 250.0}));
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1000), *range);
  // Beyond the last frame: its kept time, here past all kept footage.
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 5000, -10)->second, 300.0);
  // The NaN takes the value of the other end, so both ends are the time at 1000 m.
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, NAN, 1000), (std::pair{250.0, 250.0}));
  // Without kept ranges the kept time comes back unchanged: 150 s rather than 250 s.
  recipe_["keep"] = nlohmann::json::array();
  EXPECT_EQ(*recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1000), (std::pair{0.0, 150.0}));
}

TEST_F(ProfileRange, FailuresSayWhat) {
  auto missing = recipe_profile_range(folder_ / "r2.camera.json", recipe_, 0, 1);
  EXPECT_EQ(missing.error(), (folder_ / "r2.camera.json").string() +
                                 ": No such file or directory; the light stage has not made the package yet");
  recipe_.erase("keep");
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1).error(),
            "the recipe: missing field `keep`");
  // The recipe can be parsed again, so the call gets as far as the track and the error is now the
  // track's own.
  recipe_["keep"] = nlohmann::json::array();
  std::ofstream(folder_ / "r1.camera.json") << "{}";
  EXPECT_EQ(recipe_profile_range(folder_ / "r1.camera.json", recipe_, 0, 1).error(),
            "not readable as JSON of this shape: missing field `version` at line 1 column 2");
}

}  // namespace
}  // namespace quillmost::footage
