/*
 * Builds a catalogue with one filmed route in a temporary folder and tells two outcomes apart: an
 * unknown route gives an empty answer, a refused track an error.
 */
#include "footage/recipe/catalogue_camera_track.hpp"

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::footage {
namespace {

// The checksum is taken from the very text written, so it matches and the text gets as far as the
// reader.
catalogue::WorldCatalogue with_track(const std::filesystem::path& folder, const std::string& text) {
  quillmost::testing::write_text(folder / "f.camera.json", text);
  catalogue::WorldCatalogue c{folder, {}};
  catalogue::Entry entry;
  entry.route_id = "f";
  entry.scenery = catalogue::FootageScenery{.camera_track = "f.camera.json",
                                            .camera_track_sha256 = digest::sha256_hex(text),
                                            .still = "s.jpg", .video = "v", .layers = "l", .levels = {}, .credits = {}};
  c.manifest.worlds.push_back(entry);
  return c;
}

TEST(CatalogueCameraTrack, ACheckedTrackThatTheReaderRefusesIsUnusable) {
  quillmost::testing::TempDir dir;
  // Readable JSON, but with the wrong version and no other field, so the reader refuses it.
  auto c = with_track(dir.path(), R"({"version":3})");
  EXPECT_EQ(load_camera_track(c, "g").value(), std::nullopt);
  auto refused = load_camera_track(c, "f");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<catalogue::CatalogueError::CameraTrackUnusable>());
  EXPECT_TRUE(refused.error().message().starts_with("the camera track for f is not usable: ")) << refused.error().message();
}

}  // namespace
}  // namespace quillmost::footage
