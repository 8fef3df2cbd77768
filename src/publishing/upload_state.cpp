#include "publishing/upload_state.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/json.hpp"

namespace quillmost::publishing {

namespace fs = std::filesystem;

namespace detail {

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
  if (name.ends_with(recipe_suffix)) name.resize(name.size() - recipe_suffix.size());
  return recipe.parent_path() / (name + ".upload.json");
}

std::optional<UploadState> parse_upload_state(std::string_view text) {
  auto state = json::read_text<UploadState>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<UploadState> read_upload_state(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_upload_state(text);
}

std::string upload_state_text(const UploadState& state) { return json::write_pretty(state); }

std::expected<void, PublishingError> write_upload_state(const fs::path& file, const UploadState& state) {
  const auto failed = [](const std::string& why) { return publishing_failure("keeping the upload's progress: " + why); };
  const std::string text = upload_state_text(state);
  fs::path saving = file;
  saving += ".saving";
  {
    std::ofstream out(saving, std::ios::binary | std::ios::trunc);
    if (!out) return failed(std::error_code(errno, std::generic_category()).message());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return failed(std::error_code(errno, std::generic_category()).message());
  }
  std::error_code error;
  fs::rename(saving, file, error);
  if (error) return failed(error.message());
  return {};
}

FootageProgress measure_upload_progress(const UploadState& state) {
  FootageProgress progress{.done_bytes = 0, .total_bytes = 0, .uploaded = true};
  for (const auto& part : state.parts) {
    progress.total_bytes += part.bytes;
    progress.uploaded = progress.uploaded && part.uploaded;
    if (part.uploaded) {
      progress.done_bytes += part.bytes;
      continue;
    }
    for (const std::uint32_t number : part.done) {
      if (number == 0) continue;
      // The last piece counts only what the file has left after the others.
      std::uint64_t start = 0;
      if (__builtin_mul_overflow(state.piece_bytes, std::uint64_t{number} - 1, &start) || start >= part.bytes) continue;
      progress.done_bytes += std::min<std::uint64_t>(state.piece_bytes, part.bytes - start);
    }
  }
  return progress;
}

std::optional<std::string> upload_progress_of_route(const fs::path& recipe) {
  auto state = read_upload_state(upload_state_file(recipe));
  if (!state) return std::nullopt;
  return std::move(state->route_id);
}

}  // namespace quillmost::publishing
