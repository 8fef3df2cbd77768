/*
 * Reads back what a bake left on disk, without starting any work. The recipe's paths lead to the
 * bake state, the state's heavy root leads to the video folder, and the playlist there gives the
 * rung heights. The light outputs take a separate path into route steps and a camera track.
 * baked_video_info joins the two: a failure in the steps is its error, while a video fact that
 * cannot be had is left absent.
 */
#include "footage_bake/baked_route.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <system_error>

#include "common/json.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;

std::expected<std::optional<footage::BakeState>, FootageBakeError> read_bake_state_beside(const RecipePaths& paths) {
  auto text = read_file_text(bake_state_path(paths));
  // A failed read counts as no state, so callers have three results to tell apart: an error, an
  // empty optional and a state.
  if (!text) return std::optional<footage::BakeState>();
  auto state = footage::read_bake_state(*text);
  if (!state) return bake_failure("The bake state beside the recipe: " + state.error().message());
  return std::optional<footage::BakeState>(std::move(*state));
}

std::vector<std::uint32_t> hls_heights(std::string_view playlist) {
  constexpr std::string_view marker = "RESOLUTION=";
  std::vector<std::uint32_t> heights;
  for (auto at = playlist.find(marker); at != std::string_view::npos;) {
    const auto from = at + marker.size();
    const auto next = playlist.find(marker, from);
    // A part ends where the next marker starts, so an entry without a height cannot borrow the one
    // after it: in "RESOLUTION=1920 RESOLUTION=2x720" the first part has no x and only 720 is
    // kept.
    const std::string_view part = playlist.substr(from, next == std::string_view::npos ? next : next - from);
    if (const auto x = part.find('x'); x != std::string_view::npos) {
      const char* begin = part.data() + x + 1;
      const char* end = part.data() + part.size();
      const char* digits_end = std::find_if_not(begin, end, [](char c) { return c >= '0' && c <= '9'; });
      std::uint32_t height = 0;
      // A height with no digits, or one too large for 32 bits, is dropped and the scan goes on.
      if (digits_end != begin && std::from_chars(begin, digits_end, height).ec == std::errc()) heights.push_back(height);
    }
    at = next;
  }
  // Sorting comes first because std::unique only removes equal neighbours.
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  return heights;
}

BakedVideoFiles baked_video_files(const RecipePaths& paths) {
  BakedVideoFiles out;
  auto state = read_bake_state_beside(paths);
  // A broken state is treated like a missing one here; call read_bake_state_beside to learn the
  // difference.
  if (!state || !*state || !(*state)->heavy_root) return out;
  const fs::path video = fs::path(*(*state)->heavy_root) / "video";
  std::error_code ec;
  if (const fs::path master = video / "master.m3u8"; fs::is_regular_file(master, ec)) {
    out.hls_playlist = master;
    // The playlist path stays set even when its text cannot be read; only the heights are then
    // empty.
    if (auto text = read_file_text(master)) out.heights = hls_heights(*text);
  }
  if (const fs::path layers = video / "layers.mp4"; fs::is_regular_file(layers, ec)) out.layers_video = layers;
  return out;
}

std::expected<BakedRouteSteps, FootageBakeError> read_route_steps(const fs::path& recipe,
                                                                  const BakedOutputPaths& outputs) {
  // The recipe is parsed before the light outputs are opened, so a broken recipe is the error
  // reported when both are at fault.
  QUILLMOST_TRY(recipe_text, read_text_file(recipe));
  auto recipe_value = json::parse_value(recipe_text);
  if (!recipe_value) return bake_failure(recipe.string() + ": " + recipe_value.error().message());
  QUILLMOST_TRY(camera, read_text_file(outputs.camera));
  QUILLMOST_TRY(light, read_text_file(outputs.light));
  auto report = footage::route_step_report(*recipe_value, camera, light);
  if (!report) return bake_failure(report.error().message());
  auto track = footage::read_camera_track(camera);
  if (!track) return bake_failure(track.error().message());
  return BakedRouteSteps{std::move(*report), std::move(*track)};
}

std::expected<BakedVideoInfo, FootageBakeError> baked_video_info(const fs::path& recipe) {
  QUILLMOST_TRY(paths, recipe_paths(recipe));
  QUILLMOST_TRY(steps, read_route_steps(recipe, baked_output_paths(paths)));
  return BakedVideoInfo{std::move(steps), baked_video_files(paths)};
}

}  // namespace quillmost::footage_bake
