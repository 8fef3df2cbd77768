#include "publishing/upload_state.hpp"

#include "common/json.hpp"
#include "common/state_file.hpp"

namespace quillmost::publishing {

namespace fs = std::filesystem;

std::string upload_state_text(const UploadState& state) { return json::write_pretty(state); }

std::expected<void, PublishingError> write_upload_state(const fs::path& file, const UploadState& state) {
  const auto failed = [](const std::string& why) { return publishing_failure("keeping the upload's progress: " + why); };
  // The temporary file beside the state is created new, never through a
  // link planted at its name.
  fs::path saving = file;
  saving += ".saving";
  auto written = json::replace_file(file, upload_state_text(state), saving, json::Sync::No);
  if (!written) return failed(written.error().message());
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
  return route_editor::upload_state_route_id(recipe);
}

}  // namespace quillmost::publishing
