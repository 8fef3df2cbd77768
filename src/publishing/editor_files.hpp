#pragma once
// What publishing needs of the route editor's own files until the editor's
// module carries them: where the rider's videos were last found
// ("route-editor.json"), a local file's address for the page, and the bake
// runner's configuration file made on first use.
//
//   auto settings = read_route_editor_settings(data);            // never fails
//   auto video = remember_footage_file(data, sha256, "/v/GX010042.MP4");

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "publishing/errors.hpp"

namespace quillmost::publishing {

struct RouteEditorSettings {
  // The first footage part's sha256 to the video file found for it.
  std::map<std::string, std::string> footage;
};

// The file's text: the object (other keys skipped) or an array holding only
// the footage map; none when it is not such a document.
std::optional<RouteEditorSettings> parse_route_editor_settings(std::string_view text);
// Empty settings for a missing, unreadable or invalid file.
RouteEditorSettings read_route_editor_settings(const std::filesystem::path& data);

// A local file as the page receives it.
struct FootageFile {
  std::string path;
  std::string url;
};
constexpr auto json_record(json::Tag<FootageFile>) {
  return json::record<FootageFile>("FootageFile", {}, json::field("path", &FootageFile::path),
                                   json::field("url", &FootageFile::url));
}

// "http://asset.localhost/" and the path's UTF-8 bytes percent-encoded
// (letters, digits, !'()*-._~ and every '/' but a first one kept).
std::string asset_url(const std::filesystem::path& path);
FootageFile footage_file(const std::filesystem::path& path);

// Records the video under the key in "route-editor.json"; "\"{path}\" is not
// a file" when it names no file.
std::expected<FootageFile, PublishingError> remember_footage_file(const std::filesystem::path& data,
                                                                  const std::string& key,
                                                                  const std::filesystem::path& video);

// "<data>/bake-runner.json", written with the default configuration (its
// store in "<data>/footage-bake") when missing.
std::expected<std::filesystem::path, PublishingError> ensure_bake_runner_config(const std::filesystem::path& data);

}  // namespace quillmost::publishing
