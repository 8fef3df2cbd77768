#pragma once
// The open-file dialog the page asks for: through the desktop portal
// (org.freedesktop.portal.FileChooser on the session bus); where no portal
// answers, GTK's file chooser as Debian's zenity shows it (a program run from
// an argument vector, so that GTK is never linked into ours); or, for tests
// and scripted runs, the answer QUILLMOST_FILE_DIALOG_ANSWER gives (a path,
// or empty for a rider who cancels).

#include "app/browser.hpp"
#include "shell/call.hpp"
#include "shell/errors.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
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

// What a dialog that is not on this desktop answers; the next one is tried.
inline constexpr std::string_view no_file_dialog = "no file dialog is available on this desktop";

// The chosen path, or none when the rider cancelled.
using DialogAnswer = std::expected<std::optional<std::string>, shell::ShellError>;

// Asks the portal on the bus at `bus_address` (the session bus when empty)
// and waits up to `limit` for the rider.
DialogAnswer portal_open_file(const OpenFileRequest& request, const std::string& bus_address,
                              std::chrono::milliseconds limit);

// zenity's arguments for the request: one file, the title, each filter as
// "name | *.ext …" (a "|" in a name would end it early, so it becomes "/").
std::vector<std::string> zenity_arguments(const OpenFileRequest& request);

// Runs the GTK dialog `program` (zenity) and waits up to `limit` for the
// rider; a dialog still open then is closed and the call fails.
DialogAnswer gtk_open_file(const OpenFileRequest& request, const std::filesystem::path& program,
                           std::chrono::milliseconds limit);

struct DialogPlaces {
  std::string bus_address;  // the session bus when empty
  Environment env;          // QUILLMOST_FILE_DIALOG_ANSWER, DISPLAY, WAYLAND_DISPLAY
  std::chrono::milliseconds limit;
};

// The scripted answer, else the portal, else the GTK dialog (zenity on PATH,
// with a display); no_file_dialog when none of them is here.
DialogAnswer choose_file(const OpenFileRequest& request, const DialogPlaces& places);

// The page's dialog:open: the chosen path as JSON, or null.
shell::Outcome open_file_dialog(const nlohmann::json& options);

}  // namespace quillmost::app
