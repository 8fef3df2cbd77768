#pragma once
// The upload state file `<stem>.upload.json` beside a route's recipe: the
// server's route id, its piece size and, per camera file, which pieces the
// server has confirmed. It is what an interrupted footage upload resumes
// from, and where the other commands find a route's server id.
//
//   auto state = read_upload_state(upload_state_file(recipe));   // none: never uploaded
//   FootageProgress figures = measure_upload_progress(*state);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "route_editor/upload_state.hpp"
#include "publishing/errors.hpp"

namespace quillmost::publishing {

using route_editor::PartState;
using route_editor::UploadState;
using route_editor::parse_upload_state;
using route_editor::read_upload_state;
using route_editor::upload_state_file;

struct FootageProgress {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool uploaded = false;
  friend bool operator==(const FootageProgress&, const FootageProgress&) = default;
};
constexpr auto json_record(json::Tag<FootageProgress>) {
  return json::record<FootageProgress>("FootageProgress", {},  //
                                       json::field("done_bytes", &FootageProgress::done_bytes),
                                       json::field("total_bytes", &FootageProgress::total_bytes),
                                       json::field("uploaded", &FootageProgress::uploaded));
}

// Two-space indent, one member and one array element a line, "[]" for an
// empty array, no final line end.
std::string upload_state_text(const UploadState& state);
// Through `<file>.saving` and a rename: "keeping the upload's progress: {error}".
std::expected<void, PublishingError> write_upload_state(const std::filesystem::path& file, const UploadState& state);

FootageProgress measure_upload_progress(const UploadState& state);

// The route id recorded beside the recipe, or none.
std::optional<std::string> upload_progress_of_route(const std::filesystem::path& recipe);

}  // namespace quillmost::publishing
