#pragma once
// The cache of server route packages under `<data>/server-packages`: for a
// route uploaded and processed on the server, its camera track, light report
// and ride profile on disk, so the editor reads them as it reads a local
// bake's outputs.
//
//   server-packages/<route id>/<version>/{camera,light,ride}.json   complete
//   server-packages/<route id>/<version>.partial/                    being fetched
//
//   auto files = route_package(data, "r-17", signed_playlist, fetch);
//   auto kept = find_server_package(data, "r-17");   // no network
//
// Route ids and versions are checked (1 to 64 of A-Z a-z 0-9 - _) before
// they name a folder, so no id reaches outside the cache. Two fetches of one
// route are serialized by a lock of that route, so each has the one
// `.partial` folder to itself.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "route_editor/video_host.hpp"

namespace quillmost::route_editor {

inline constexpr std::string_view preview_unavailable = "preview_unavailable";
inline constexpr std::string_view preview_published = "preview_published";

// The largest package files the video host may send.
inline constexpr std::uint64_t camera_json_largest = 64ull * 1024 * 1024;
inline constexpr std::uint64_t light_json_largest = 4ull * 1024 * 1024;
inline constexpr std::uint64_t ride_json_largest = 8ull * 1024 * 1024;
// 0 for a name that is not a package file.
std::uint64_t package_file_largest(std::string_view name);

struct PackageFiles {
  std::filesystem::path camera;
  std::filesystem::path light;
  std::filesystem::path ride;
  friend bool operator==(const PackageFiles&, const PackageFiles&) = default;
};

// 1 to 64 ASCII letters, digits, '-' and '_'.
bool is_package_name(std::string_view name);

PackageFiles package_paths(const std::filesystem::path& folder);
// camera.json, light.json and ride.json are files (tested in that order).
bool has_package(const std::filesystem::path& folder);

// The route id and version of a signed package playlist address
// (".../package/<route id>/<version>/hls/master.m3u8?..."); the code
// "preview_published" for one under "routes", "preview_unavailable" else.
struct PackageAddress {
  std::string route_id;
  std::string version;
  friend bool operator==(const PackageAddress&, const PackageAddress&) = default;
};
std::expected<PackageAddress, RouteEditorError> package_address(std::string_view url);

// The package of the signed playlist address in the cache, fetched when it
// is not there yet; every failure is "preview_unavailable" (its reason on
// standard error) or "preview_published".
std::expected<PackageFiles, RouteEditorError> route_package(const std::filesystem::path& data,
                                                           std::string_view route_id, std::string_view url,
                                                           const VideoHostFetch& fetch);

// The newest complete package of the route in the cache; none otherwise.
std::optional<PackageFiles> find_server_package(const std::filesystem::path& data, std::string_view route_id);

}  // namespace quillmost::route_editor
