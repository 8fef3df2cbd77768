#pragma once
// The route editor's own files in the data folder and the way local files
// reach the page:
//
// - `route-editor.json` remembers, per footage (the sha256 of its first
//   part), which video file holds it on this machine;
// - `bake-runner.json` is created with the default bake configuration the
//   first time a route is checked for processing, then left to the rider;
// - a local file travels to the page as a `FootageFile`: its path and its
//   address under the asset protocol (`shell::asset_url`), which the page may
//   read once a command has permitted the file in the shell's asset scope.
//
//   auto video = remember_footage_file(data, recipe.footage.parts[0].sha256, "/rides/GX010042.MP4");
//   // video->url == "/local-file/%2Frides/GX010042.MP4"
//
// Both files are written whole to "<name>.json.saving" and renamed over the
// target. Every update of `route-editor.json` is a read-modify-write under one
// process-wide lock, so two footage files remembered at the same moment never
// lose each other.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "route_editor/errors.hpp"
#include "shell/asset_scope.hpp"

namespace quillmost::route_editor {

inline constexpr std::string_view editor_settings_file = "route-editor.json";
inline constexpr std::string_view bake_runner_file = "bake-runner.json";

// A local video file as the page receives it.
struct FootageFile {
  std::string path;  // the path as text, bytes that are not UTF-8 replaced by U+FFFD
  std::string url;   // asset_url of the same path
  friend bool operator==(const FootageFile&, const FootageFile&) = default;
};
constexpr auto json_record(json::Tag<FootageFile>) {
  return json::record<FootageFile>("FootageFile", {},  //
                                   json::field("path", &FootageFile::path), json::field("url", &FootageFile::url));
}

using shell::asset_url;
// The path as text with bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
FootageFile footage_file(const std::filesystem::path& path);

// The footage map of `route-editor.json`, ordered by the bytes of its keys.
struct RouteEditorSettings {
  std::map<std::string, std::string> footage;
  friend bool operator==(const RouteEditorSettings&, const RouteEditorSettings&) = default;
};
// Written from this declaration; read by parse_route_editor_settings, whose
// rules (either form, `footage` once) are its own.
constexpr auto json_record(json::Tag<RouteEditorSettings>) {
  return json::record<RouteEditorSettings>("RouteEditorSettings", {},
                                           json::field("footage", &RouteEditorSettings::footage));
}

// The object {"footage": {...}}, or an array holding just the footage map;
// other keys skipped. None for anything else (`footage` twice, not an
// object, a value that is not a text, not JSON).
std::optional<RouteEditorSettings> parse_route_editor_settings(std::string_view text);
// Two-space indentation, keys in map order, no final newline.
std::string write_route_editor_settings(const RouteEditorSettings& settings);

// Empty settings for a missing or unreadable file, or a name holding no
// regular file (a link is not followed); never reports, never creates.
RouteEditorSettings read_route_editor_settings(const std::filesystem::path& data);

// Records `video` under `key` and answers its FootageFile. The video must be
// an existing file: "\"{path}\" is not a file". Serialized with every other
// update of the file in this process.
std::expected<FootageFile, RouteEditorError> remember_footage_file(const std::filesystem::path& data,
                                                                  std::string_view key,
                                                                  const std::filesystem::path& video);

// Writes `bytes` to the target with its last extension replaced by
// "json.saving" (created new, never through a link at that name), then
// renames it over the target: "writing {temporary}: {error}" / "replacing
// {target}: {error}" (the temporary file is then removed).
std::expected<void, RouteEditorError> write_editor_file(const std::filesystem::path& target, std::string_view bytes);

// `<data>/bake-runner.json`, first written with the default configuration
// (out = `<data>/footage-bake`) when nothing is there; an existing file is
// neither read nor checked.
std::expected<std::filesystem::path, RouteEditorError> ensure_bake_runner_config(const std::filesystem::path& data);

}  // namespace quillmost::route_editor
