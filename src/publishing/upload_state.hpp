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
#include "publishing/errors.hpp"

namespace quillmost::publishing {

struct PartState {
  std::uint32_t part = 0;
  std::string path;  // the camera file the pieces are read from
  std::uint64_t bytes = 0;
  std::uint32_t pieces = 0;
  std::set<std::uint32_t> done;  // confirmed piece numbers
  bool uploaded = false;
  friend bool operator==(const PartState&, const PartState&) = default;
};

namespace detail {
std::expected<std::set<std::uint32_t>, json::Error> read_piece_set(const json::Node& node);
void write_piece_set(json::ValueWriter& w, const std::set<std::uint32_t>& done);
}  // namespace detail
constexpr auto json_record(json::Tag<PartState>) {
  using P = PartState;
  return json::record<P>("PartState", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                         json::field("part", &P::part), json::field("path", &P::path),
                         json::field("bytes", &P::bytes), json::field("pieces", &P::pieces),
                         json::field("done", &P::done)
                             .reading(detail::read_piece_set)
                             .writing(detail::write_piece_set)
                             .typed("number[]"),
                         json::field("uploaded", &P::uploaded));
}

struct UploadState {
  std::string route_id;
  std::uint64_t piece_bytes = 0;
  std::vector<PartState> parts;
  friend bool operator==(const UploadState&, const UploadState&) = default;
};

constexpr auto json_record(json::Tag<UploadState>) {
  using U = UploadState;
  return json::record<U>("UploadState", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                         json::field("route_id", &U::route_id), json::field("piece_bytes", &U::piece_bytes),
                         json::field("parts", &U::parts));
}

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

// `<stem>.upload.json` in the recipe's folder; a name that does not end in
// ".recipe.json" keeps its whole name before ".upload.json".
std::filesystem::path upload_state_file(const std::filesystem::path& recipe);

// The file's text as a state: every member required, others ignored, a key
// twice, a wrong type, a number out of range or trailing text refused.
std::optional<UploadState> parse_upload_state(std::string_view text);
// None for a missing, unreadable or unparsable file; nothing is logged.
std::optional<UploadState> read_upload_state(const std::filesystem::path& file);

// Two-space indent, one member and one array element a line, "[]" for an
// empty array, no final line end.
std::string upload_state_text(const UploadState& state);
// Through `<file>.saving` and a rename: "keeping the upload's progress: {error}".
std::expected<void, PublishingError> write_upload_state(const std::filesystem::path& file, const UploadState& state);

FootageProgress measure_upload_progress(const UploadState& state);

// The route id recorded beside the recipe, or none.
std::optional<std::string> upload_progress_of_route(const std::filesystem::path& recipe);

}  // namespace quillmost::publishing
