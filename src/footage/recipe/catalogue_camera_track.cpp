/*
 * Fetches a route's track text from the catalogue, has it read and checked, and turns a refusal
 * into the catalogue's own error.
 */
#include "footage/recipe/catalogue_camera_track.hpp"

namespace quillmost::footage {

std::expected<std::optional<CameraTrack>, catalogue::CatalogueError> load_camera_track(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id) {
  QUILLMOST_TRY(text, catalogue::camera_track_text(catalogue, route_id));
  // No text means no track to load, which is an empty answer and not an error.
  if (!text) return std::nullopt;
  auto track = read_camera_track(*text);
  if (!track) {
    return std::unexpected(
        catalogue::CatalogueError::CameraTrackUnusable{catalogue::find_entry(catalogue, route_id)->route_id,
                                                         track.error().message()});
  }
  return std::optional<CameraTrack>(std::move(*track));
}

}  // namespace quillmost::footage
