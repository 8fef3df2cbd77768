#pragma once
// The shape of the names a recipe carries that paths and comparisons are
// built from: a footage part's file name and its SHA-256 digest.
//
// A recipe comes from a file, from the interface or from the server, so its
// names are outside input. They are checked here, once, before any path is
// built from them: the recipe readers refuse a part whose name or digest is
// not of this shape, and every caller that joins a recipe's file name to a
// folder goes through `path_in_folder`, which refuses the same names, so a
// recipe never names a file outside its route's folder.
//
//   if (auto path = footage::path_in_folder(route_folder, part.file_name)) open(*path);

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmost::footage {

// One path component: not empty, not "." or "..", and without "/", "\" or
// NUL. (A camera's chapter files never have those; on any system they would
// lead out of the route's folder.) Dots inside a name ("ride..mp4") are fine.
bool is_plain_file_name(std::string_view name);

// A SHA-256 digest as 64 lower-case hexadecimal digits, or the empty text of
// a part not hashed yet.
bool is_sha256_text_or_empty(std::string_view digest);

// A relative path of forward-slash separated names, as the heavy tool's plan
// names files under its store folder: not empty, not absolute, no "\" or NUL,
// and no empty or ".." name. Such a path, joined under the store folder here
// or on another machine, stays inside that folder.
bool is_relative_store_path(std::string_view path);

// `folder` / `file_name` when the name is plain; none otherwise.
std::optional<std::filesystem::path> path_in_folder(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace quillmost::footage
