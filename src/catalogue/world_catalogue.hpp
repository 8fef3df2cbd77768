#pragma once
// The installed world catalogue: found in the first of the catalogue folders
// that holds a `manifest.json` (`worlds` beside the program, then
// `../Resources/worlds`), read and checked again at every load, and asked
// about one road at a time by its route id. World files are handed out only
// after their SHA-256 matches the manifest.
//
//   auto catalogue = catalogue::load_catalogue(state.catalogue_dirs);
//   if (!catalogue) return catalogue.error().message();
//   auto bytes = catalogue::world_file_bytes(*catalogue, "harbour-loop");
//
// Nothing is cached and nothing is shared: any thread may call any of these.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/errors.hpp"
#include "catalogue/manifest.hpp"
#include "sim/route.hpp"

namespace quillmost::catalogue {

struct WorldCatalogue {
  std::filesystem::path folder;  // as the search formed it, not made canonical
  Manifest manifest;
};

// The folders searched beside an executable: "<dir>/worlds", then
// "<dir>/../Resources/worlds" (the ".." kept as written).
std::vector<std::filesystem::path> catalogue_dirs_beside(const std::filesystem::path& executable);
// The folders searched beside the running program; empty when its path
// cannot be found out.
std::vector<std::filesystem::path> catalogue_dirs();

std::expected<WorldCatalogue, CatalogueError> load_catalogue(std::span<const std::filesystem::path> dirs);
std::expected<WorldCatalogue, CatalogueError> load_catalogue();

// The rider's finished local routes: every sub-folder <name> of the routes
// folder that holds both `manifest.json` and `<name>.bake.json` adds the
// entries of its manifest after the catalogue's own, their files named from
// that sub-folder. A local manifest that cannot be read is passed over: one
// broken route of the rider's never hides the installed roads.
void add_local_routes(WorldCatalogue& catalogue, const std::filesystem::path& routes_folder);
// The catalogue of `dirs` followed by the local routes of `routes_folder`.
std::expected<WorldCatalogue, CatalogueError> load_catalogue_with_local_routes(
    std::span<const std::filesystem::path> dirs, const std::filesystem::path& routes_folder);

// The first entry with this route id, or none.
const Entry* find_entry(const WorldCatalogue& catalogue, std::string_view route_id);

// A file named by the manifest: joined to the folder unless absolute.
std::filesystem::path catalogue_file(const WorldCatalogue& catalogue, std::string_view name);

// The world file's bytes once their checksum matches; none for an unknown
// route or a filmed road.
std::expected<std::optional<std::string>, CatalogueError> world_file_bytes(const WorldCatalogue& catalogue,
                                                                           std::string_view route_id);
// The checked bytes of a filmed road's camera track, valid UTF-8; none for an
// unknown route or a world road. The footage library reads the track.
std::expected<std::optional<std::string>, CatalogueError> camera_track_text(const WorldCatalogue& catalogue,
                                                                            std::string_view route_id);
std::expected<std::optional<std::filesystem::path>, CatalogueError> entry_gpx_path(const WorldCatalogue& catalogue,
                                                                                   std::string_view route_id);
bool has_world_file(const WorldCatalogue& catalogue, std::string_view route_id);
// The road built from the entry's ride profile; none for an unknown route or
// a world road whose world file is absent.
std::expected<std::optional<sim::RiddenRoad>, CatalogueError> road_of_entry(const WorldCatalogue& catalogue,
                                                                            std::string_view route_id);

}  // namespace quillmost::catalogue
