/*
 * Checks the readers against small files in a temporary folder, adding one piece at a time so that
 * each stage of a half-finished bake is seen: no state, a broken state, a state without video,
 * then the video. The light outputs are checked through their error messages alone.
 */
#include "footage_bake/baked_route.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "footage/testing/bake_fixtures.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;

TEST(HlsHeights, DistinctLargestFirst) {
  EXPECT_EQ(hls_heights("#EXTM3U\n#X:RESOLUTION=1920x1080\n#X:RESOLUTION=3840x2160\n#X:RESOLUTION=2560x1440\n"
                        "#X:RESOLUTION=1920x1080,CODECS=x\n"),
            (std::vector<std::uint32_t>{2160, 1440, 1080}));
  EXPECT_TRUE(hls_heights("#EXTM3U\n#X:BANDWIDTH=1\n").empty());
  // The first entry has no x, the second no digits after it, and the third a height past 32 bits,
  // so only 720 is left.
  EXPECT_EQ(hls_heights("RESOLUTION=1920 RESOLUTION=1x RESOLUTION=1x99999999999 RESOLUTION=2x720"),
            (std::vector<std::uint32_t>{720}));
}

TEST(BakedRoute, TheStateBesideTheRecipeAndItsVideoFacts) {
  quillmost::testing::TempDir dir("baked");
  const RecipePaths paths{dir / "hill.recipe.json", dir.path(), "hill"};
  auto none = read_bake_state_beside(paths);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(baked_video_files(paths), BakedVideoFiles{});

  // The unnamed stream closes at the end of its statement, so the text is in the file before the
  // next line reads it.
  std::ofstream(dir / "hill.bake.json") << "{not json";
  auto broken = read_bake_state_beside(paths);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("The bake state beside the recipe: ")) << broken.error().message();
  // The same broken file is an error to the state reader but merely no video here.
  EXPECT_EQ(baked_video_files(paths), BakedVideoFiles{});

  footage::BakeState state = footage::testing::sample_bake_state(1'800'000'000);
  state.heavy_root = (dir / "heavy").string();
  ASSERT_TRUE(write_json_atomically(dir / "hill.bake.json", footage::write_bake_state(state)));
  EXPECT_EQ(baked_video_files(paths), BakedVideoFiles{});  // no video folder yet

  fs::create_directories(dir / "heavy" / "video");
  std::ofstream(dir / "heavy" / "video" / "master.m3u8") << "#X:RESOLUTION=1280x720\n";
  // One byte is enough, because the layers file is tested for being a regular file and is not
  // opened.
  std::ofstream(dir / "heavy" / "video" / "layers.mp4") << "m";
  EXPECT_EQ(baked_video_files(paths), (BakedVideoFiles{{720}, dir / "heavy" / "video" / "master.m3u8",
                                                       dir / "heavy" / "video" / "layers.mp4"}));
}

}  // namespace
}  // namespace quillmost::footage_bake

namespace quillmost::footage_bake {
namespace {

TEST(BakedRoute, RouteStepsNeedTheLightOutputs) {
  quillmost::testing::TempDir dir("steps");
  const fs::path recipe = dir / "hill.recipe.json";
  const RecipePaths paths{recipe, dir.path(), "hill"};
  // The light outputs are missing too, so this also shows that the recipe's error comes first.
  std::ofstream(recipe) << "{";
  EXPECT_TRUE(
      read_route_steps(recipe, baked_output_paths(paths)).error().message().starts_with(recipe.string() + ": "));
  // An empty object is valid JSON, which moves the failure on to the camera file, the first light
  // output read.
  std::ofstream(recipe, std::ios::trunc) << "{}";
  auto missing = read_route_steps(recipe, baked_output_paths(paths));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with((dir / "hill.camera.json").string() + ": "))
      << missing.error().message();
  EXPECT_TRUE(missing.error().message().ends_with("; the light stage has not made the package yet"));
  // The error must come through word for word, although this call works out the paths by itself.
  EXPECT_EQ(baked_video_info(recipe).error().message(), missing.error().message());
}

}  // namespace
}  // namespace quillmost::footage_bake
