/*
 * Fetches a route's three package files into a folder of their own and answers later requests from
 * disk. A request's address is split into route id and version, which name the folder; under that
 * route's lock the folder is either found complete or downloaded beside its final place and
 * renamed into it. After a successful fetch the route's other entries are deleted. The lookup
 * without network reads the same folders and picks one by write time.
 */
#include "route_editor/server_packages.hpp"

#include "route_editor/errors.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace quillmost::route_editor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t longest_package_name = 64;
// A package name cannot contain a dot, so no version can collide with the folder of a fetch in
// progress.
constexpr std::string_view partial_suffix = ".partial";
// The order matters: package_paths takes the camera, light and ride paths by index, and download
// fetches in this order.
constexpr std::array<std::string_view, 3> package_file_names = {"camera.json", "light.json", "ride.json"};

fs::path cache_folder(const fs::path& data) { return data / "server-packages"; }

// The lock of one route's cache folder; locks live as long as the process
// (one per route fetched, a few bytes each).
std::mutex& route_lock(const std::string& route_id) {
  // Guards only the map and is released on return, so a long fetch of one route does not hold up
  // another. Nothing is erased from the map, so the returned reference stays valid.
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard held(table_lock);
  auto& slot = locks[route_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::expected<void, RouteEditorError> write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream buffers its output. Flushing here brings a failed write to light before the check
  // below; in the destructor it would go unreported.
  if (out) out.flush();
  if (!out) return std::unexpected(RouteEditorError(std::error_code(errno, std::generic_category()).message()));
  return {};
}

// Starts from an empty folder, since an interrupted fetch may have left files there, and stops at
// the first file that fails. It leaves what it wrote in place: route_package removes the folder on
// failure.
std::expected<void, RouteEditorError> download(const fs::path& partial, std::string_view url, const VideoHostFetch& fetch) {
  std::error_code error;
  fs::remove_all(partial, error);
  fs::create_directories(partial, error);
  if (error) return std::unexpected(RouteEditorError(error.message()));
  for (const auto name : package_file_names) {
    auto text = fetch(sibling_url(url, name), package_file_largest(name), editor_fetch_limit);
    if (!text) return std::unexpected(RouteEditorError(fmt::format("{}: {}", name, text.error().message())));
    if (auto written = write_file(partial / name, *text); !written) {
      return std::unexpected(RouteEditorError(fmt::format("{}: {}", name, written.error().message())));
    }
  }
  return {};
}

}  // namespace

std::uint64_t package_file_largest(std::string_view name) {
  if (name == "camera.json") return camera_json_largest;
  if (name == "light.json") return light_json_largest;
  if (name == "ride.json") return ride_json_largest;
  return 0;
}

bool is_package_name(std::string_view name) {
  if (name.empty() || name.size() > longest_package_name) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

PackageFiles package_paths(const fs::path& folder) {
  return PackageFiles{folder / package_file_names[0], folder / package_file_names[1], folder / package_file_names[2]};
}

bool has_package(const fs::path& folder) {
  std::error_code error;
  for (const auto name : package_file_names) {
    if (!fs::is_regular_file(folder / name, error)) return false;
  }
  return true;
}

std::expected<PackageAddress, RouteEditorError> package_address(std::string_view url) {
  std::string_view path = url.substr(0, url.find('?'));
  constexpr std::string_view playlist = "hls/master.m3u8";
  if (!path.ends_with(playlist)) return editor_failure(std::string(preview_unavailable));
  path.remove_suffix(playlist.size());
  while (path.ends_with('/')) path.remove_suffix(1);
  std::array<std::string_view, 3> last{};  // version, route id, family
  for (auto& segment : last) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return editor_failure(std::string(preview_unavailable));
    segment = path.substr(slash + 1);
    path = path.substr(0, slash);
  }
  if (last[2] == "routes") return editor_failure(std::string(preview_published));
  if (last[2] != "package" || !is_package_name(last[1]) || !is_package_name(last[0])) {
    return editor_failure(std::string(preview_unavailable));
  }
  return PackageAddress{std::string(last[1]), std::string(last[0])};
}

std::expected<PackageFiles, RouteEditorError> route_package(const fs::path& data, std::string_view route_id,
                                                           std::string_view url, const VideoHostFetch& fetch) {
  auto address = package_address(url);
  if (!address) return std::unexpected(address.error());
  // The caller's id must agree with the address, or one route's package would be answered for
  // another.
  if (address->route_id != route_id) return editor_failure(std::string(preview_unavailable));
  const fs::path route_folder = cache_folder(data) / address->route_id;
  const fs::path package = route_folder / address->version;
  // Taken before the cache is tested, so a caller that waited for another's fetch finds the
  // finished package and downloads nothing.
  std::lock_guard held(route_lock(address->route_id));
  if (has_package(package)) return package_paths(package);

  const fs::path partial = route_folder / (address->version + std::string(partial_suffix));
  std::error_code error;
  auto fetched = download(partial, url, fetch);
  if (fetched) {
    // A damaged package may still occupy the name, and a rename does not replace a folder that has
    // files in it.
    fs::remove_all(package, error);
    fs::rename(partial, package, error);
    if (error) fetched = std::unexpected(RouteEditorError(error.message()));
  }
  if (!fetched) {
    fs::remove_all(partial, error);
    std::fprintf(stderr, "quillmost: the route's package could not be fetched: %s\n", fetched.error().message().c_str());
    return editor_failure(std::string(preview_unavailable));
  }
  // Older versions and leftovers of this route go.
  std::vector<fs::path> others;
  // The names are gathered first and deleted afterwards, because changing a folder while iterating
  // over it gives unspecified results.
  for (fs::directory_iterator it(route_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != package.filename()) others.push_back(it->path());
  }
  for (const auto& other : others) fs::remove_all(other, error);
  return package_paths(package);
}

std::optional<PackageFiles> find_server_package(const fs::path& data, std::string_view route_id) {
  if (!is_package_name(route_id)) return std::nullopt;
  std::error_code error;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (fs::directory_iterator it(cache_folder(data) / std::string(route_id), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path folder = it->path();
    std::error_code entry_error;
    if (folder.filename().string().ends_with(partial_suffix) || !fs::is_directory(folder, entry_error) ||
        !has_package(folder)) {
      continue;
    }
    const auto written = fs::last_write_time(folder, entry_error);
    if (entry_error) {
      if (!best_time) best = folder;  // ranks below every package with a time
      continue;
    }
    // On equal times the entry listed later wins. The first package with a readable time also
    // displaces one kept without a time.
    if (!best_time || written >= *best_time) {
      best = folder;
      best_time = written;
    }
  }
  if (!best) return std::nullopt;
  return package_paths(*best);
}

}  // namespace quillmost::route_editor
