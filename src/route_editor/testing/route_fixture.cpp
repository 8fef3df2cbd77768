/*
 * Builds the texts and files of a small route for tests. The three text functions supply the
 * package contents, which write_baked_route puts beside a recipe under a shared stem. The camera
 * track and the ride profile both end at 1500 m, so a change to one distance needs the same change
 * in the other.
 */
#include "route_editor/testing/route_fixture.hpp"

#include "common/testing/files.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/testing/report_fixtures.hpp"
#include "footage_bake/testing/bake.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillmost::route_editor::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  // A bare file name has an empty parent path, which is not a folder that can be created.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  quillmost::testing::write_text(path, text);
}

std::string camera_track_text() {
  footage::CameraTrack t;
  t.lens = {1920, 1080, 1400, 1400, 960, 540, 0, 0, 0, 0};
  t.layer_size = {1920, 1080};
  t.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
  t.draw_range = {{0, 60, 8}};
  // Pairs of video time in seconds and distance in metres, both rising from frame to frame.
  for (auto [time, distance] : {std::pair{0.0, 0.0}, {150.0, 1000.0}, {200.0, 1500.0}}) {
    footage::TrackedFrame f;
    f.t_s = time;
    f.distance_m = distance;
    f.rotation = {0, 0, 0, 1};
    f.road_width_m = 6;
    t.frames.push_back(f);
  }
  return footage::serialize_camera_track(t);
}

std::string ride_profile_text() {
  return R"({"points":[{"distance_m":0,"elevation_m":10,"lat":1,"lon":2,"width_m":5},)"
         R"({"distance_m":1500,"elevation_m":25,"lat":1,"lon":2.01,"width_m":5}],"loops":false})";
}

std::string light_report_text() { return std::string(footage::testing::minimal_light_report); }

fs::path write_recipe_only(const fs::path& folder, const std::string& stem) {
  const fs::path recipe = folder / (stem + ".recipe.json");
  write_file(
      recipe, footage::write_recipe(footage_bake::testing::two_part_recipe("GX01.MP4", "GX02.MP4")));
  return recipe;
}

fs::path write_baked_route(const fs::path& folder, const std::string& stem) {
  const fs::path recipe = write_recipe_only(folder, stem);
  write_file(folder / (stem + ".camera.json"), camera_track_text());
  write_file(folder / (stem + ".light.json"), light_report_text());
  write_file(folder / (stem + ".ride.json"), ride_profile_text());
  return recipe;
}

void write_upload_state(const fs::path& recipe, const std::string& route_id) {
  std::string name = recipe.filename().string();
  // The recipe's name must end in ".recipe.json", since that many characters are cut unchecked:
  // "ride.recipe.json" gives "ride" and then "ride.upload.json".
  name.resize(name.size() - std::string(".recipe.json").size());
  // Doubled braces are fmt's way to print one. The id goes in without JSON escaping, so it must
  // hold no quotes or backslashes.
  write_file(recipe.parent_path() / (name + ".upload.json"),
                                 fmt::format(R"({{"route_id": "{}", "piece_bytes": 8, "parts": []}})", route_id));
}

}  // namespace quillmost::route_editor::testing
