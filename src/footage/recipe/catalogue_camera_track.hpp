#pragma once
// A filmed road's camera track as the installed catalogue hands it out: the
// file's checksum tested against the manifest, then the text read and
// checked by the camera-track reader.

#include <expected>
#include <optional>
#include <string_view>

#include "catalogue/world_catalogue.hpp"
#include "footage/recipe/camera_track.hpp"

namespace quillmost::footage {

// None for an unknown route or a world road. A track the reader refuses is
// the catalogue's CameraTrackUnusable with the reader's sentence.
std::expected<std::optional<CameraTrack>, catalogue::CatalogueError> load_camera_track(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id);

}  // namespace quillmost::footage
