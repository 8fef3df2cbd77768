/*
 * Reads the upload state kept beside a recipe. The recipe's path gives the state file's path, its
 * text is read and then decoded through the JSON records, and a failure at either step ends as
 * none, so a caller cannot tell a missing file from a damaged one.
 */
#include "route_editor/upload_state.hpp"

#include "common/json.hpp"
#include "common/state_file.hpp"

namespace quillmost::route_editor {

namespace fs = std::filesystem;

namespace detail {

// The set drops order and repeats, so [3, 1, 3] reads as {1, 3}; the numbers are not compared with
// the part's piece count.
std::expected<std::set<std::uint32_t>, json::Error> read_piece_set(const json::Node& node) {
  auto numbers = json::read<std::vector<std::uint32_t>>(node);
  if (!numbers) return std::unexpected(numbers.error());
  return std::set<std::uint32_t>(numbers->begin(), numbers->end());
}

void write_piece_set(json::ValueWriter& w, const std::set<std::uint32_t>& done) {
  w.write(std::vector<std::uint32_t>(done.begin(), done.end()));
}

}  // namespace detail

fs::path upload_state_file(const fs::path& recipe) {
  constexpr std::string_view recipe_suffix = ".recipe.json";
  std::string name = recipe.filename().string();
  // "lake.recipe.json" gives "lake.upload.json", while "lake.json" gives "lake.json.upload.json".
  if (name.ends_with(recipe_suffix)) name.resize(name.size() - recipe_suffix.size());
  return recipe.parent_path() / (name + ".upload.json");
}

std::optional<UploadState> parse_upload_state(std::string_view text) {
  auto state = json::read_text<UploadState>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<UploadState> read_upload_state(const fs::path& file) {
  // Never through a link at its name, never a FIFO or a device: a route
  // folder's state file is read like the data folder's.
  auto text = json::read_state_text(file);
  if (!text) return std::nullopt;
  return parse_upload_state(*text);
}

std::optional<std::string> upload_state_route_id(const fs::path& recipe) {
  auto state = read_upload_state(upload_state_file(recipe));
  if (!state) return std::nullopt;
  return std::move(state->route_id);
}

}  // namespace quillmost::route_editor
