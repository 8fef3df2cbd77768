#pragma once
// Moving one route's footage to the server: create the route there (or take
// up the upload the state file records), send each missing piece with three
// worker threads in batches of at most 32, declare each part complete, and
// keep the state file current after every confirmed piece. Nothing retries:
// a later upload resumes from the state file.
//
//   auto final_state = upload_footage(identity, base, state_file, prepared, emit);
//   if (!final_state) answer(final_state.error().message());   // one of five sentences

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "online/errors.hpp"
#include "online/request.hpp"
#include "publishing/upload_protocol.hpp"
#include "publishing/upload_state.hpp"

namespace quillmost::publishing {

// Why an upload stopped; the rider sees only its sentence, the cause is for
// the log.
class FootageUploadError {
 public:
  enum class Kind { Directory, PieceFailed, LocalFile };
  static FootageUploadError directory(online::DirectoryError error) {
    return FootageUploadError(Kind::Directory, error.debug(), std::move(error));
  }
  static FootageUploadError piece_failed(std::string cause) { return FootageUploadError(Kind::PieceFailed, std::move(cause), {}); }
  static FootageUploadError local_file(std::string cause) { return FootageUploadError(Kind::LocalFile, std::move(cause), {}); }

  Kind kind() const { return kind_; }
  const std::string& cause() const { return cause_; }
  std::string message() const;

 private:
  FootageUploadError(Kind kind, std::string cause, std::optional<online::DirectoryError> directory)
      : kind_(kind), cause_(std::move(cause)), directory_(std::move(directory)) {}
  Kind kind_;
  std::string cause_;
  std::optional<online::DirectoryError> directory_;
};
static_assert(RiderFacingError<FootageUploadError>);

inline constexpr std::string_view sign_in_to_upload = "Sign in again to upload.";
inline constexpr std::string_view upload_unavailable = "Uploading is unavailable right now. It carries on later.";
inline constexpr std::string_view video_unreadable = "The video could not be read from this computer.";

struct PreparedUpload {
  std::string name;
  nlohmann::json recipe;
  std::vector<std::filesystem::path> camera_files;
  std::vector<std::string> part_hashes;
};

struct FootageUploadAnswer {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool uploaded = false;
  std::string route_id;
  friend bool operator==(const FootageUploadAnswer&, const FootageUploadAnswer&) = default;
};
constexpr auto json_record(json::Tag<FootageUploadAnswer>) {
  using A = FootageUploadAnswer;
  return json::record<A>("FootageUploadAnswer", {},  //
                         json::field("done_bytes", &A::done_bytes), json::field("total_bytes", &A::total_bytes),
                         json::field("uploaded", &A::uploaded), json::field("route_id", &A::route_id));
}
FootageUploadAnswer upload_answer(const UploadState& state);

inline constexpr std::string_view footage_upload_progress_event = "footage-upload-progress";
// Sends "footage-upload-progress"; a failure to deliver is ignored.
using UploadEvents = std::function<void(const FootageProgress&)>;

// Pieces asked for at once, and the PUTs in flight at once.
inline constexpr std::uint32_t batch_pieces = 32;
inline constexpr std::size_t piece_workers = 3;

// The piece's bytes from the camera file, or LocalFile "{path}: {error}".
std::expected<std::string, FootageUploadError> read_piece(const std::filesystem::path& file, std::uint64_t piece_bytes,
                                                          std::uint32_t number, std::uint64_t length);

// Each piece goes through a client made for it alone.
using PieceClient = std::function<transport::HttpClient()>;

std::expected<UploadState, FootageUploadError> upload_footage(online::DirectoryIdentity& identity,
                                                              std::string_view base,
                                                              const std::filesystem::path& state_file,
                                                              const PreparedUpload& prepared,
                                                              const UploadEvents& emit, const PieceClient& client);

}  // namespace quillmost::publishing
