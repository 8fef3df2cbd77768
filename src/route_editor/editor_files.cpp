#include "route_editor/editor_files.hpp"

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "common/state_file.hpp"
#include "footage_bake/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace quillmost::route_editor {

namespace fs = std::filesystem;

namespace {

std::optional<std::map<std::string, std::string>> footage_map(const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& member : node.members()) {
    if (member.value.kind() != json::Kind::String) return std::nullopt;
    // A repeated key keeps its later value, as every map of ours does.
    map[member.key] = member.value.string();
  }
  return map;
}

// One lock for every read-modify-write of route-editor.json in the process.
std::mutex& editor_settings_lock() {
  static std::mutex lock;
  return lock;
}

std::string system_text(const std::error_code& error) { return error.message(); }

}  // namespace

std::string path_text(const fs::path& path) { return bytes::utf8_lossy(path.native()); }

FootageFile footage_file(const fs::path& path) { return FootageFile{.path = path_text(path), .url = asset_url(path)}; }

std::optional<RouteEditorSettings> parse_route_editor_settings(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  RouteEditorSettings settings;
  if (document->kind() == json::Kind::Array) {
    // The array form of a record with one field: just the footage map.
    if (document->items().size() != 1) return std::nullopt;
    auto map = footage_map(document->items().front());
    if (!map) return std::nullopt;
    settings.footage = std::move(*map);
    return settings;
  }
  if (document->kind() != json::Kind::Object) return std::nullopt;
  bool seen = false;
  for (const auto& member : document->members()) {
    if (member.key != "footage") continue;
    if (seen) return std::nullopt;
    seen = true;
    auto map = footage_map(member.value);
    if (!map) return std::nullopt;
    settings.footage = std::move(*map);
  }
  return settings;
}

std::string write_route_editor_settings(const RouteEditorSettings& settings) {
  return json::write_pretty(settings);
}

RouteEditorSettings read_route_editor_settings(const fs::path& data) {
  // Never through a link at its name, never a FIFO or a device, and only up
  // to a state file's bound: the file lives in the data folder, where
  // another local process may have planted something in its place.
  auto text = json::read_state_text(data / editor_settings_file);
  if (!text) return {};
  return parse_route_editor_settings(*text).value_or(RouteEditorSettings{});
}

std::expected<void, RouteEditorError> write_editor_file(const fs::path& target, std::string_view bytes) {
  fs::path temporary = target;
  temporary.replace_extension("json.saving");
  // The temporary file is created new, never through a link planted at its
  // name, and the rename replaces whatever holds the target's name.
  auto replaced = json::replace_file_in_steps(target, bytes, temporary, json::Sync::No);
  if (!replaced) {
    const bool writing = replaced.error().step == json::ReplaceStep::Write;
    return editor_failure(fmt::format("{} {}: {}", writing ? "writing" : "replacing",
                                      (writing ? temporary : target).string(), replaced.error().error.message()));
  }
  return {};
}

std::expected<FootageFile, RouteEditorError> remember_footage_file(const fs::path& data, std::string_view key,
                                                                  const fs::path& video) {
  std::error_code error;
  if (!fs::is_regular_file(video, error)) return editor_failure(fmt::format("\"{}\" is not a file", path_text(video)));
  std::lock_guard held(editor_settings_lock());
  auto settings = read_route_editor_settings(data);
  settings.footage[std::string(key)] = path_text(video);
  auto written = write_editor_file(data / editor_settings_file, write_route_editor_settings(settings));
  if (!written) return std::unexpected(written.error());
  return footage_file(video);
}

std::expected<fs::path, RouteEditorError> ensure_bake_runner_config(const fs::path& data) {
  const fs::path path = data / bake_runner_file;
  std::error_code error;
  if (fs::is_regular_file(path, error)) return path;
  auto config = footage_bake::default_bake_config(data / "footage-bake");
  fs::create_directories(data, error);
  if (error) return editor_failure(system_text(error));
  auto text = footage_bake::bake_config_to_json(config);
  if (!text) return editor_failure(text.error().message());
  auto written = write_editor_file(path, *text);
  if (!written) return std::unexpected(written.error());
  return path;
}

}  // namespace quillmost::route_editor
