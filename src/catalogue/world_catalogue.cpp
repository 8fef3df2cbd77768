/*
 * Finds the catalogue's manifest in a list of folders, parses and checks it, then answers
 * questions about one road at a time from the loaded result. A caller loads first, may append the
 * rider's local routes, and passes the resulting WorldCatalogue to the lookups, which find the
 * entry by route id and join its file names to the folder through catalogue_file. Most lookups
 * keep three outcomes apart: an error, an empty optional when there is nothing to give, and the
 * value. Loading checks the names of an entry's files but does not open them, so a loaded
 * catalogue may still name files that are absent.
 */
#include "catalogue/world_catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "catalogue/road.hpp"
#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/path_check.hpp"
#include "common/state_file.hpp"

namespace quillmost::catalogue {

namespace fs = std::filesystem;

namespace {

// A missing path, a folder and a failed query all answer false, because the error code overload
// reports failure without throwing. A link that leads to a regular file counts as one.
bool regular_file_there(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Every file an entry names lies in the manifest's own folder: a name with
// a root or a ".." would read a file of the machine the catalogue's maker
// chose. Why the first such name is refused, if one is.
std::optional<std::string> file_outside_folder(const Entry& entry) {
  // The list points into the entry rather than copying names, and which names join it depends on
  // the scenery the entry holds.
  std::vector<const std::string*> names{&entry.ride};
  if (entry.gpx) names.push_back(&*entry.gpx);
  if (const auto* world = std::get_if<WorldScenery>(&entry.scenery)) names.push_back(&world->file);
  if (const auto* footage = std::get_if<FootageScenery>(&entry.scenery)) {
    names.push_back(&footage->camera_track);
    names.push_back(&footage->still);
  }
  for (const std::string* name : names) {
    if (auto checked = checked_path(*name, PathForm::InsideFolder); !checked) {
      // The refused name may itself be invalid UTF-8, so it is converted before it goes into the
      // message.
      return fmt::format("the road {} names the file \"{}\": {}", entry.route_id, bytes::utf8_lossy(*name),
                         checked.error().message());
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> catalogue_dirs_beside(const fs::path& executable) {
  // A bare program name such as "quillmost" has no folder to search beside, so the list is empty.
  if (!executable.has_parent_path()) return {};
  const fs::path dir = executable.parent_path();
  return {dir / "worlds", dir / "../Resources/worlds"};
}

std::vector<fs::path> catalogue_dirs() {
  std::error_code error;
  // On Linux this link leads to the running program's file, whatever the working folder or the
  // name it was started by.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return catalogue_dirs_beside(exe);
}

std::expected<WorldCatalogue, CatalogueError> load_catalogue(std::span<const fs::path> dirs) {
  for (const fs::path& dir : dirs) {
    const fs::path manifest_path = dir / "manifest.json";
    // Only the absence of a regular manifest file moves the search on. Once one is there, this
    // folder decides the result, and a failure below is returned instead of trying the next
    // folder.
    if (!regular_file_there(manifest_path)) continue;
    auto text = json::read_whole_file(manifest_path);
    if (!text) {
      return std::unexpected(CatalogueError::ManifestUnreadable{
          manifest_path.string(), std::error_code(text.error(), std::generic_category()).message()});
    }
    auto manifest = parse_manifest(*text);
    if (!manifest) {
      return std::unexpected(CatalogueError::ManifestUnreadable{manifest_path.string(), manifest.error().message()});
    }
    // One refused name refuses the whole installed catalogue, whereas add_local_routes drops just
    // the road concerned.
    for (const Entry& entry : manifest->worlds) {
      if (auto refused = file_outside_folder(entry)) {
        return std::unexpected(CatalogueError::ManifestUnreadable{manifest_path.string(), std::move(*refused)});
      }
    }
    if (auto checked = check_pacer_groups(*manifest); !checked) return std::unexpected(checked.error());
    // The manifest is moved out last, after the checks that still read it.
    return WorldCatalogue{dir, std::move(*manifest)};
  }
  // Reached when no folder held a manifest. The error lists the folders in search order, and the
  // list is empty when none were given.
  std::vector<std::string> looked;
  looked.reserve(dirs.size());
  for (const fs::path& dir : dirs) looked.push_back(dir.string());
  return std::unexpected(CatalogueError::NotFound{std::move(looked)});
}

std::expected<WorldCatalogue, CatalogueError> load_catalogue() {
  const auto dirs = catalogue_dirs();
  return load_catalogue(dirs);
}

void add_local_routes(WorldCatalogue& catalogue, const fs::path& routes_folder) {
  std::error_code error;
  std::vector<fs::path> folders;
  // A routes folder that is missing or cannot be opened sets the error at once, so nothing is
  // added. An error part way ends the listing, but the folders collected so far are still loaded.
  for (fs::directory_iterator it(routes_folder, error), end; !error && it != end; it.increment(error)) {
    // This query has its own error code, so that one odd item does not end the loop, which stops
    // on the other one.
    std::error_code kind;
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  // Listed in name order, so that the catalogue is the same on every load.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const fs::path manifest_path = folder / "manifest.json";
    // For a folder gx01 this asks for gx01/gx01.bake.json. Only its presence matters here; its
    // content is not read.
    if (!regular_file_there(manifest_path) || !regular_file_there(folder / (folder.filename().string() + ".bake.json"))) {
      continue;
    }
    auto text = json::read_whole_file(manifest_path);
    if (!text) continue;
    auto manifest = parse_manifest(*text);
    if (!manifest) continue;
    // The entry will live in a catalogue with a different folder, so its names must carry their
    // own. This needs an absolute routes folder, as catalogue_file joins a relative name to the
    // catalogue's folder.
    const auto from_folder = [&](std::string& name) { name = (folder / name).string(); };
    for (Entry& entry : manifest->worlds) {
      // A road naming a file outside its folder is left out; its folder
      // stays as it is.
      if (file_outside_folder(entry)) continue;
      // The rewriting has to follow the check above, which would refuse the absolute names it
      // produces.
      from_folder(entry.ride);
      if (entry.gpx) from_folder(*entry.gpx);
      if (auto* world = std::get_if<WorldScenery>(&entry.scenery)) from_folder(world->file);
      if (auto* footage = std::get_if<FootageScenery>(&entry.scenery)) {
        from_folder(footage->camera_track);
        from_folder(footage->still);
      }
      // Appending keeps installed roads first, so find_entry prefers them when a local route
      // repeats an id. It can also move the vector's storage, which invalidates entry pointers
      // obtained earlier. The local manifest's groups and schedule are not taken over.
      catalogue.manifest.worlds.push_back(std::move(entry));
    }
  }
}

std::expected<WorldCatalogue, CatalogueError> load_catalogue_with_local_routes(std::span<const fs::path> dirs,
                                                                               const fs::path& routes_folder) {
  QUILLMOST_TRY(catalogue, load_catalogue(dirs));
  add_local_routes(catalogue, routes_folder);
  return catalogue;
}

// The pointer leads into the catalogue's own vector and is good only while that catalogue lives
// and its list of worlds is unchanged.
const Entry* find_entry(const WorldCatalogue& catalogue, std::string_view route_id) {
  for (const Entry& entry : catalogue.manifest.worlds) {
    if (entry.route_id == route_id) return &entry;
  }
  return nullptr;
}

fs::path catalogue_file(const WorldCatalogue& catalogue, std::string_view name) {
  const fs::path path(name);
  // Absolute names come from add_local_routes, and leaving them alone is what finds a local
  // route's files in its own folder.
  return path.is_absolute() ? path : catalogue.folder / path;
}

namespace {

// The bytes of a file the manifest names, once they match its checksum.
std::expected<std::string, CatalogueError> checked_file(const WorldCatalogue& catalogue, const Entry& entry,
                                                        const std::string& file, const std::string& sha256) {
  auto bytes = json::read_whole_file(catalogue_file(catalogue, file));
  // Any failure to read is reported as a missing file, whatever its cause.
  if (!bytes) return std::unexpected(CatalogueError::FileMissing{entry.route_id, file});
  std::string found = digest::sha256_hex(*bytes);
  // The comparison is of exact text, so the case of the hex digits matters. The bytes returned
  // below are the very ones that were hashed, not a second reading of the file.
  if (found != sha256) return std::unexpected(CatalogueError::ChecksumMismatch{file, sha256, std::move(found)});
  return std::move(*bytes);
}

}  // namespace

std::expected<std::optional<std::string>, CatalogueError> world_file_bytes(const WorldCatalogue& catalogue,
                                                                           std::string_view route_id) {
  const Entry* entry = find_entry(catalogue, route_id);
  if (entry == nullptr || entry->world() == nullptr) return std::nullopt;
  // The bake version is kept with the world and read by no check: the
  // checksum alone decides whether the bytes are the catalogue's.
  const WorldScenery& world = *entry->world();
  QUILLMOST_TRY(bytes, checked_file(catalogue, *entry, world.file, world.sha256));
  return std::optional<std::string>(std::move(bytes));
}

std::expected<std::optional<std::string>, CatalogueError> camera_track_text(const WorldCatalogue& catalogue,
                                                                            std::string_view route_id) {
  const Entry* entry = find_entry(catalogue, route_id);
  if (entry == nullptr || entry->footage() == nullptr) return std::nullopt;
  const FootageScenery& footage = *entry->footage();
  QUILLMOST_TRY(bytes, checked_file(catalogue, *entry, footage.camera_track, footage.camera_track_sha256));
  // The checksum comes first, so a damaged track is reported as a mismatch, and this error is left
  // for a track that matches its checksum but is not text.
  if (auto utf8 = bytes::validate_utf8(bytes); !utf8) {
    return std::unexpected(CatalogueError::CameraTrackUnusable{entry->route_id, utf8.error().message()});
  }
  return std::optional<std::string>(std::move(bytes));
}

std::expected<std::optional<fs::path>, CatalogueError> entry_gpx_path(const WorldCatalogue& catalogue,
                                                                      std::string_view route_id) {
  const Entry* entry = find_entry(catalogue, route_id);
  if (entry == nullptr || !entry->gpx) return std::nullopt;
  fs::path path = catalogue_file(catalogue, *entry->gpx);
  // The GPX is tested for presence only, with no checksum. An entry that names none gives an empty
  // optional, but one that names an absent file is an error.
  if (!regular_file_there(path)) return std::unexpected(CatalogueError::FileMissing{entry->route_id, *entry->gpx});
  return std::optional<fs::path>(std::move(path));
}

bool has_world_file(const WorldCatalogue& catalogue, std::string_view route_id) {
  const Entry* entry = find_entry(catalogue, route_id);
  // The content is not checked, so true here does not promise that world_file_bytes will succeed.
  return entry != nullptr && entry->world() != nullptr && regular_file_there(catalogue_file(catalogue, entry->world()->file));
}

std::expected<std::optional<sim::RiddenRoad>, CatalogueError> road_of_entry(const WorldCatalogue& catalogue,
                                                                            std::string_view route_id) {
  const Entry* entry = find_entry(catalogue, route_id);
  if (entry == nullptr) return std::nullopt;
  // This comes before the profile is read, so an absent world file gives none even if the profile
  // is broken too. A filmed road has no world file and goes straight to its profile.
  if (entry->world() != nullptr && !has_world_file(catalogue, route_id)) return std::nullopt;
  auto profile = load_ride_profile(catalogue_file(catalogue, entry->ride));
  if (!profile) {
    const auto& e = profile.error();
    // A read failure uses the full message, while the other kinds pass on their bare text.
    return std::unexpected(CatalogueError::RideProfileUnusable{
        entry->route_id, e.kind == RideProfileLoadError::Kind::Read ? e.message() : e.text});
  }
  std::vector<sim::RoutePoint> points;
  points.reserve(profile->points.size());
  for (const auto& p : profile->points) points.push_back({p.distance_m, p.elevation_m, p.lat, p.lon});
  // The route id, not the display name, becomes the road's name.
  auto road = road_from_ride_profile(entry->route_id, points, profile->loops);
  if (!road) return std::unexpected(CatalogueError::RideProfileUnusable{entry->route_id, road.error().message()});
  return std::optional<sim::RiddenRoad>(std::move(*road));
}

}  // namespace quillmost::catalogue
