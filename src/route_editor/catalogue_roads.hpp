#pragma once
// Filmed roads of the installed world catalogue for a ride: what the
// filmed-road player needs of one (its camera track, checked against the
// catalogue's SHA-256, and the addresses of its video and layers), and its
// still picture.
//
//   auto road = catalogue_filmed_route(catalogue, "lake-loop", video_host_base());
//   if (road && *road) answer = filmed_route_json(**road);
//
// A road made on this machine names its files by absolute path; the page may
// read the folder holding them only when that folder lies inside the rider's
// routes folder (`local_road_folder`), so a catalogue that names some other
// path opens nothing else of the disk to the page.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/errors.hpp"
#include "catalogue/world_catalogue.hpp"
#include "route_editor/filmed_route.hpp"

namespace quillmost::route_editor {

// None when the road is not in the catalogue or is not filmed.
std::expected<std::optional<FilmedRoute>, catalogue::CatalogueError> catalogue_filmed_route(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id, std::string_view base);

// The still's bytes; none when the road is not in the catalogue or is not
// filmed; "the catalogue names a world for {id}, but {still} is not there"
// when the file cannot be read.
std::expected<std::optional<std::string>, catalogue::CatalogueError> catalogue_still(
    const catalogue::WorldCatalogue& catalogue, std::string_view route_id);

// The folder holding a local road's file, when the path is absolute and its
// folder lies inside `routes` (both made canonical); none otherwise.
std::optional<std::filesystem::path> local_road_folder(const std::filesystem::path& routes,
                                                       std::string_view path);

}  // namespace quillmost::route_editor
