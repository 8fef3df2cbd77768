#pragma once
// The upload state file `<stem>.upload.json` beside a route's recipe, as every
// reader of it takes it: the server's route id, its piece size and, per camera
// file, which pieces the server has confirmed. The uploader resumes from it and
// the editor finds a route's server id in it; both read it here, so a damaged
// file is no route for either (the uploader then starts a new one).
//
//   auto state = read_upload_state(upload_state_file(recipe));   // none: never uploaded
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"

namespace quillmost::route_editor {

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

// `<stem>.upload.json` in the recipe's folder; a name that does not end in
// ".recipe.json" keeps its whole name before ".upload.json".
std::filesystem::path upload_state_file(const std::filesystem::path& recipe);

// The file's text as a state: every member required, others ignored, a key
// twice, a wrong type, a number out of range or trailing text refused.
std::optional<UploadState> parse_upload_state(std::string_view text);
// None for a missing, unreadable or unparsable file; nothing is logged.
std::optional<UploadState> read_upload_state(const std::filesystem::path& file);

// The route id of the upload state beside the recipe, or none.
std::optional<std::string> upload_state_route_id(const std::filesystem::path& recipe);

}  // namespace quillmost::route_editor
