/*
 * Turns a recipe path into the record the editor shows. The path is checked by its text alone, the
 * recipe is read, and then one candidate video path is chosen, tested on disk and read. Only the
 * first two steps return an error; a video or route id that is not found leaves its fields empty.
 */
#include "route_editor/route_loading.hpp"

#include "common/path_check.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/route_folder.hpp"
#include "footage_bake/route_listing.hpp"
#include "route_editor/upload_state.hpp"

#include <fmt/format.h>

#include <system_error>

namespace quillmost::route_editor {

namespace fs = std::filesystem;

std::expected<void, RouteEditorError> check_recipe_path(std::string_view path) {
  if (path.ends_with(recipe_suffix)) return {};
  return editor_failure(fmt::format("\"{}\" is not a recipe: a recipe file's name ends in {}", path, recipe_suffix));
}

std::expected<LoadedRoute, RouteEditorError> load_route_for_editor(const fs::path& data, std::string_view recipe_path) {
  if (auto checked = check_recipe_path(recipe_path); !checked) return std::unexpected(checked.error());
  const fs::path recipe(recipe_path);
  auto read = footage_bake::read_route_recipe(recipe);
  if (!read) return editor_failure(fmt::format("{}: {}", recipe_path, read.error().message()));

  // Only the recipe member is moved out, so `read->hashing` can still be consulted below.
  LoadedRoute route{.path = std::string(recipe_path), .recipe = std::move(read->recipe), .footage = std::nullopt,
                    .video = std::nullopt, .hashing = read->hashing.has_value(), .route_id = std::nullopt};
  // The video's path comes from a file (the hashing record, route-editor.json),
  // not from the rider's dialog: one the check refuses is not opened, and the
  // route loads without its video as when the file has gone.
  std::optional<std::string> remembered;
  if (read->hashing) {
    // While hashing is pending the record alone decides: if it lists no parts, the settings are
    // not searched instead.
    if (!read->hashing->parts.empty()) remembered = read->hashing->parts.front();
  } else if (!route.recipe.footage.parts.empty()) {
    const auto settings = read_route_editor_settings(data);
    // The key is the first part's sha256, not the recipe's path, so a recipe that was moved or
    // renamed still finds its video.
    if (auto found = settings.footage.find(route.recipe.footage.parts.front().sha256); found != settings.footage.end()) {
      remembered = found->second;
    }
  }
  std::optional<fs::path> candidate;
  if (remembered) {
    if (auto checked = checked_path(*remembered); checked) candidate = std::move(*checked);
  }
  std::error_code error;
  // With an error code this answers false for a path that cannot be examined, where the other
  // overload would throw.
  if (candidate && fs::is_regular_file(*candidate, error)) {
    route.video = footage::read_camera_video(*candidate, 0);
    route.footage = footage_file(*candidate);
  }
  if (footage_bake::recipe_paths(recipe)) route.route_id = upload_state_route_id(recipe);
  return route;
}

nlohmann::ordered_json loaded_route_json(const LoadedRoute& route) { return json::to_ordered_json(route); }

}  // namespace quillmost::route_editor
