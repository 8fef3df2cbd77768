#pragma once
// What a bake has left of a route for the editor, the routes listing and the
// package copy: the bake state beside the recipe, and the video facts of its
// heavy outputs (the HLS master playlist with its rung heights, and the
// layers video). Nothing here writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "footage/bake/bake_state.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/report/route_steps.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

// None when <stem>.bake.json cannot be read; "The bake state beside the
// recipe: {error}" when it is there but not a bake state.
std::expected<std::optional<footage::BakeState>, FootageBakeError> read_bake_state_beside(const RecipePaths& paths);

// The heights of a master playlist's RESOLUTION=WxH attributes, distinct,
// largest first.
std::vector<std::uint32_t> hls_heights(std::string_view playlist);

struct BakedVideoFiles {
  std::vector<std::uint32_t> heights;
  std::optional<std::filesystem::path> hls_playlist;
  std::optional<std::filesystem::path> layers_video;
  friend bool operator==(const BakedVideoFiles&, const BakedVideoFiles&) = default;
};

// From the heavy outputs the bake state beside the recipe names; all absent
// when there is no readable state, no heavy root or no video yet.
BakedVideoFiles baked_video_files(const RecipePaths& paths);

// The route steps of the light outputs beside a recipe and its camera track.
struct BakedRouteSteps {
  footage::RouteSteps report;
  footage::CameraTrack camera_track;
};

// A missing light output reads "{path}: {error}; the light stage has not
// made the package yet"; a recipe that is not JSON "{path}: {error}".
std::expected<BakedRouteSteps, FootageBakeError> read_route_steps(const std::filesystem::path& recipe,
                                                                  const BakedOutputPaths& outputs);

struct BakedVideoInfo {
  BakedRouteSteps steps;
  BakedVideoFiles video;
};

// The route steps (their errors are its errors) and the video facts, which
// are simply absent while there are none.
std::expected<BakedVideoInfo, FootageBakeError> baked_video_info(const std::filesystem::path& recipe);

}  // namespace quillmost::footage_bake
