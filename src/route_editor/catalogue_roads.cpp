/*
 * Looks a road up in the loaded catalogue and keeps three outcomes apart: a value, an empty
 * optional when there is no such filmed road, and an error when a file it names cannot be used.
 * `local_road_folder` needs no catalogue: it tests on canonical paths whether a file's folder lies
 * beneath the routes folder.
 */
#include "route_editor/catalogue_roads.hpp"

#include "common/state_file.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/camera_track.hpp"

#include <algorithm>

#include <system_error>

namespace quillmost::route_editor {

namespace fs = std::filesystem;

std::expected<std::optional<FilmedRoute>, catalogue::CatalogueError> catalogue_filmed_route(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id, std::string_view base) {
  const auto* entry = catalogue::find_entry(catalogue, route_id);
  if (entry == nullptr || entry->footage() == nullptr) return std::nullopt;
  const auto& scenery = *entry->footage();
  auto text = catalogue::camera_track_text(catalogue, route_id);
  if (!text) return std::unexpected(text.error());
  // A successful read can still hold no track, which counts as no filmed road and not as an error.
  if (!*text) return std::nullopt;
  auto track = footage::read_camera_track(**text);
  if (!track) {
    return std::unexpected(catalogue::CatalogueError(catalogue::CatalogueKinds::CameraTrackUnusable{
        std::string(route_id), footage::describe_footage_error(track.error())}));
  }
  return FilmedRoute{.route_id = std::string(route_id),
                     .camera_track = std::move(*track),
                     .video_url = catalogue_video_url(base, scenery.video),
                     .layers_url = catalogue_video_url(base, scenery.layers),
                     .levels = scenery.levels};
}

std::expected<std::optional<std::string>, catalogue::CatalogueError> catalogue_still(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id) {
  const auto* entry = catalogue::find_entry(catalogue, route_id);
  if (entry == nullptr || entry->footage() == nullptr) return std::nullopt;
  const auto& still = entry->footage()->still;
  auto bytes = json::read_whole_file(catalogue::catalogue_file(catalogue, still));
  if (!bytes) {
    return std::unexpected(
        catalogue::CatalogueError(catalogue::CatalogueKinds::FileMissing{std::string(route_id), still}));
  }
  return std::move(*bytes);
}

std::optional<fs::path> local_road_folder(const fs::path& routes, std::string_view path) {
  const fs::path file(path);
  if (!file.is_absolute() || !file.has_parent_path()) return std::nullopt;
  std::error_code error;
  // Canonical forms resolve links and "..", so `routes/mine/../../a.mp4` is judged by the folder
  // it leads to.
  const auto inside = fs::weakly_canonical(routes, error);
  if (error) return std::nullopt;
  const auto folder = fs::weakly_canonical(file.parent_path(), error);
  if (error) return std::nullopt;
  // Whole path components are compared, not characters: with `inside` at /d/routes,
  // /d/routes/mine/video matches to its end, while /d/routes-old/x differs at the third component.
  // A file directly in the routes folder is refused too.
  auto [end, _] = std::mismatch(inside.begin(), inside.end(), folder.begin(), folder.end());
  if (end != inside.end() || folder == inside) return std::nullopt;
  return folder;
}

}  // namespace quillmost::route_editor
