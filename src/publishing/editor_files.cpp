/*
 * Keeps two JSON files in the data folder and turns local video paths into addresses for the page.
 * Remembering a video reads the stored map, sets one entry and writes the map back, while the
 * runner configuration is written only when its file is absent. Both writes go through
 * write_editor_file, which fills a sibling file and then renames it over the target. Reading the
 * settings falls back to empty ones instead of reporting an error; the two writing calls return a
 * PublishingError.
 */
#include "publishing/editor_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/json.hpp"
#include "footage_bake/config.hpp"

namespace quillmost::publishing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view settings_name = "route-editor.json";

// Whole, through "<name>.json.saving" and a rename.
std::expected<void, PublishingError> write_editor_file(const fs::path& target, std::string_view bytes) {
  fs::path saving = target;
  // Only the last extension is swapped, so route-editor.json becomes route-editor.json.saving in
  // the same folder, and the rename stays within that folder.
  saving.replace_extension(".json.saving");
  {
    std::ofstream out(saving, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream state tested next, before the rename can replace the old file.
    out.close();
    if (!out)
      return publishing_failure("writing " + saving.string() + ": " +
                                std::error_code(errno, std::generic_category()).message());
  }
  std::error_code error;
  fs::rename(saving, target, error);
  if (error) return publishing_failure("replacing " + target.string() + ": " + error.message());
  return {};
}

}  // namespace

std::optional<RouteEditorSettings> parse_route_editor_settings(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  const json::Node* footage = nullptr;
  if (document->kind() == json::Kind::Object) {
    for (const auto& member : document->members()) {
      if (member.key != "footage") continue;
      // Two footage keys leave it unclear which map counts, so the whole document is refused.
      if (footage != nullptr) return std::nullopt;
      footage = &member.value;
    }
    // An object without the key is valid and empty, unlike one whose footage is null, which fails
    // the map read below.
    if (footage == nullptr) return RouteEditorSettings{};
  } else if (document->kind() == json::Kind::Array && document->items().size() == 1) {
    footage = &document->items()[0];
  } else {
    return std::nullopt;
  }
  auto map = json::read<std::map<std::string, std::string>>(*footage);
  if (!map) return std::nullopt;
  return RouteEditorSettings{std::move(*map)};
}

RouteEditorSettings read_route_editor_settings(const fs::path& data) {
  std::ifstream in(data / settings_name, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_route_editor_settings(text).value_or(RouteEditorSettings{});
}

std::string asset_url(const fs::path& path) {
  constexpr std::string_view marks = "!'()*-._~";
  constexpr std::string_view digits = "0123456789ABCDEF";
  constexpr unsigned nibble_bits = 4;
  constexpr unsigned nibble_mask = 0xF;
  std::string out = "http://asset.localhost/";
  const std::string text = path.string();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char would shift to an index outside the digits.
    const auto byte = static_cast<unsigned char>(text[i]);
    // The 0x80 test runs first, so isalnum never sees the bytes of a multi-byte character,
    // whatever the locale.
    const bool plain = (byte < 0x80 && std::isalnum(byte) != 0) || marks.find(static_cast<char>(byte)) != std::string_view::npos ||
                       (byte == '/' && i != 0);
    if (plain) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      // High half first: a space, 0x20, gives 2 and then 0, so %20.
      out += digits[byte >> nibble_bits];
      out += digits[byte & nibble_mask];
    }
  }
  return out;
}

FootageFile footage_file(const fs::path& path) { return FootageFile{path.string(), asset_url(path)}; }

std::expected<FootageFile, PublishingError> remember_footage_file(const fs::path& data, const std::string& key,
                                                                  const fs::path& video) {
  std::error_code error;
  if (!fs::is_regular_file(video, error)) return publishing_failure("\"" + video.string() + "\" is not a file");
  auto settings = read_route_editor_settings(data);
  settings.footage[key] = video.string();
  nlohmann::ordered_json document{{"footage", nlohmann::ordered_json(settings.footage)}};
  constexpr int indent = 2;
  if (auto written = write_editor_file(data / settings_name, document.dump(indent)); !written)
    return std::unexpected(written.error());
  return footage_file(video);
}

std::expected<fs::path, PublishingError> ensure_bake_runner_config(const fs::path& data) {
  const fs::path file = data / "bake-runner.json";
  std::error_code error;
  // An existing file is returned without being read, which keeps edits made to it.
  if (fs::is_regular_file(file, error)) return file;
  auto text = footage_bake::bake_config_to_json(footage_bake::default_bake_config(data / "footage-bake"));
  if (!text) return publishing_failure(text.error().message());
  fs::create_directories(data, error);
  if (error) return publishing_failure(error.message());
  if (auto written = write_editor_file(file, *text); !written) return std::unexpected(written.error());
  return file;
}

}  // namespace quillmost::publishing
