#pragma once
// The directory's answers to ride uploads, kept by ride uid in
// "ride-answers.json" (at most 20), and the progress view of one ride that
// the interface asks for after the ride while its answer is still to come.

#include "plan/kept_answers.hpp"
#include "store/ride_report.hpp"
#include "store/upload.hpp"
#include "store/upload_thread.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quillmost::ride {
struct RideSessionState;
}

namespace quillmost::store {
constexpr auto json_record(json::Tag<UploadAnswer>) {
  return json::record<UploadAnswer>("UploadAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                    json::field("progress", &UploadAnswer::progress),
                                    json::field("ftp_update", &UploadAnswer::ftp_update),
                                    json::field("analysis", &UploadAnswer::analysis));
}
}  // namespace quillmost::store

namespace quillmost::plan {

inline constexpr std::size_t ride_answers_cap = 20;

class RideAnswers : public KeptAnswers<store::UploadAnswer> {
 public:
  RideAnswers() : KeptAnswers(ride_answers_cap) {}
};

// Reads "ride-answers.json" of the data directory into the store once.
void load_ride_answers(const std::filesystem::path& data_dir, RideAnswers& answers);

// The upload worker's keep.
void keep_upload_answer(RideAnswers& answers, std::string uid, store::UploadAnswer answer);
// Keeps every answer the uploads get in `answers`, through the uploads'
// answer hook.
void keep_upload_answers(store::UploadContext& uploads, std::shared_ptr<RideAnswers> answers);
// A copy of the ride's kept answer as the progress view shows it.
std::optional<store::KeptRideAnswer> find_kept_answer(const RideAnswers& answers, std::string_view uid);

// What the progress view reads: the ride database with the lock its users
// take, and the kept answers. The application hands it in.
struct RideProgressSource {
  std::shared_ptr<store::RideDatabase> rides;
  std::shared_ptr<RideAnswers> answers;
};

// {"status": "ready", progress, ftp_update, analysis}, {"status": "pending"}
// or {"status": "none"}; "no ride N" for an unknown id.
store::HistoryResult<nlohmann::ordered_json> ride_progress_body(store::SharedStore shared, const RideAnswers& answers,
                                                                std::int64_t ride_id);

}  // namespace quillmost::plan
