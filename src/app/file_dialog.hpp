#pragma once
// The open-file dialog the page asks for: through the desktop portal
// (org.freedesktop.portal.FileChooser on the session bus), or, for tests and
// scripted runs, the answer QUILLMOST_FILE_DIALOG_ANSWER gives (a path, or
// empty for a rider who cancels).

#include "shell/call.hpp"
#include "shell/errors.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::app {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenFileRequest {
  std::string title;
  std::vector<FileFilter> filters;
};

// The page's options: {title, multiple, directory, filters: [{name,
// extensions}]}. One file, never a folder.
std::expected<OpenFileRequest, shell::CommandError> read_open_file_request(const nlohmann::json& options);

// The local path of a file:// URI, percent-decoded; none for anything else.
std::optional<std::string> path_from_file_uri(std::string_view uri);

// Asks the portal on the bus at `bus_address` (the session bus when empty)
// and waits up to `limit` for the rider: the chosen path, or none when the
// rider cancelled.
std::expected<std::optional<std::string>, shell::ShellError> portal_open_file(const OpenFileRequest& request,
                                                                              const std::string& bus_address,
                                                                              std::chrono::milliseconds limit);

// The page's dialog:open: the chosen path as JSON, or null.
shell::Outcome open_file_dialog(const nlohmann::json& options);

}  // namespace quillmost::app
