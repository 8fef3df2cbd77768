/*
 * Ties the kept-answers store to rides: upload answers arrive through a callback, are kept by ride
 * uid in "ride-answers.json", and are looked up again for a ride's progress.
 */
#include "plan/ride_answers.hpp"

namespace quillmost::plan {

void load_ride_answers(const std::filesystem::path& data_dir, RideAnswers& answers) {
  answers.load(data_dir / "ride-answers.json");
}

void keep_upload_answer(RideAnswers& answers, std::string uid, store::UploadAnswer answer) {
  answers.keep(std::move(uid), std::move(answer));
}

void keep_upload_answers(store::UploadContext& uploads, std::shared_ptr<RideAnswers> answers) {
  // The callback shares ownership of the store, so the store lives at least as long as the
  // callback.
  uploads.on_answer([answers = std::move(answers)](std::string_view uid, const store::UploadAnswer& answer) {
    keep_upload_answer(*answers, std::string(uid), answer);
  });
}

std::optional<store::KeptRideAnswer> find_kept_answer(const RideAnswers& answers, std::string_view uid) {
  auto found = answers.find(uid);
  if (!found) return std::nullopt;
  // Missing progress or a missing offer becomes JSON null, so an offer that never came and one
  // that was cleared look alike to the caller.
  return store::KeptRideAnswer{.progress = found->progress.value_or(nullptr),
                               .ftp_update = found->ftp_update.value_or(nullptr),
                               .analysis = found->analysis};
}

store::HistoryResult<nlohmann::ordered_json> ride_progress_body(store::SharedStore shared, const RideAnswers& answers,
                                                                std::int64_t ride_id) {
  return store::ride_progress_for(
      shared, [&answers](std::string_view uid) { return find_kept_answer(answers, uid); }, store::RideId{ride_id});
}

}  // namespace quillmost::plan
