#pragma once
// Opening a route in the editor: its recipe, the video this machine has of it
// (from the hashing record while the footage waits to be hashed, else the
// file remembered for its first part in route-editor.json), whether hashing
// is pending, and the server's id once its upload was created.
//
//   auto route = load_route_for_editor(data, "/data/routes/ride/ride.recipe.json");
//   if (route) answer = loaded_route_json(*route);
//
// It writes nothing; a missing or moved video is no failure (null fields).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "footage/camera/video.hpp"
#include "footage/recipe/recipe.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/errors.hpp"

namespace quillmost::route_editor {

inline constexpr std::string_view recipe_suffix = ".recipe.json";

// The refusal of a path whose text does not end in ".recipe.json" (bytes,
// exact case): "\"{path}\" is not a recipe: a recipe file's name ends in .recipe.json".
std::expected<void, RouteEditorError> check_recipe_path(std::string_view path);

struct LoadedRoute {
  std::string path;
  footage::Recipe recipe;
  std::optional<FootageFile> footage;
  std::optional<footage::VideoReading> video;  // present exactly with `footage`
  bool hashing = false;
  std::optional<std::string> route_id;
};

// Errors: the recipe path refusal, or "{path}: {reader's text}".
std::expected<LoadedRoute, RouteEditorError> load_route_for_editor(const std::filesystem::path& data,
                                                                  std::string_view recipe_path);

constexpr auto json_record(json::Tag<LoadedRoute>) {
  using L = LoadedRoute;
  return json::record<L>("LoadedRoute", {}, json::field("path", &L::path), json::field("recipe", &L::recipe),
                         json::field("footage", &L::footage), json::field("video", &L::video),
                         json::field("hashing", &L::hashing), json::field("route_id", &L::route_id));
}
// path, recipe, footage, video, hashing, route_id in this order.
nlohmann::ordered_json loaded_route_json(const LoadedRoute& route);

}  // namespace quillmost::route_editor
