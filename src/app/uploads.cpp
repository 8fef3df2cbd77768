#include "app/uploads.hpp"

#include "app/logging.hpp"
#include "common/async/clock.hpp"
#include "common/errors.hpp"
#include "identity/commands.hpp"
#include "identity/identity_state.hpp"
#include "ride/notices.hpp"
#include "online/request.hpp"
#include "shell/dispatcher.hpp"
#include "store/directory_wiring.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <thread>

namespace quillmost::app {

namespace {

// A thread that cannot be made leaves the ride history unsent with no way
// to tell the rider: the process stops instead.
template <class Body>
void spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    QUILLMOST_INVARIANT(false, "failed to spawn thread");
  }
}

}  // namespace

void KeptRideAnswers::load(const std::filesystem::path& data_dir) {
  json::StateFile file{.path = data_dir / "ride-answers.json",
                       .target = "quillmost_app::uploads",
                       .texts = {.unreadable = "kept answers unreadable; none are kept",
                                 .corrupt = "kept answers corrupt or in another format; none are kept",
                                 .other_version = std::nullopt,
                                 .write_failed = "could not keep an answer"}};
  using Entries = std::vector<std::array<nlohmann::json, 2>>;
  auto loaded = json::load_state_file<Entries>(file, [](json::RecordReader& r) { return r.required<Entries>("entries"); });
  std::deque<std::pair<std::string, store::KeptRideAnswer>> answers;
  for (const auto& [uid, answer] : loaded.value_or(Entries{})) {
    // Each entry is [uid, {progress, ftp_update, analysis}]; a file with any
    // other entry is not ours to trust.
    if (!uid.is_string() || !answer.is_object()) {
      logger(LogTarget::Uploads).warn(file.texts.corrupt, {{"path", file.path.string()}});
      answers.clear();
      break;
    }
    answers.emplace_back(uid.get<std::string>(),
                         store::KeptRideAnswer{.progress = answer.value("progress", nlohmann::json()),
                                               .ftp_update = answer.value("ftp_update", nlohmann::json()),
                                               .analysis = answer.value("analysis", nlohmann::json())});
  }
  while (answers.size() > limit) answers.pop_front();
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  answers_ = std::move(answers);
}

void KeptRideAnswers::save_locked() const {
  if (!file_) return;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& [uid, answer] : answers_) {
    entries.push_back({uid, nlohmann::ordered_json{{"progress", answer.progress},
                                                   {"ftp_update", answer.ftp_update},
                                                   {"analysis", answer.analysis}}});
  }
  nlohmann::ordered_json doc = json::state_document(*file_);
  doc["entries"] = std::move(entries);
  (void)json::save_state_file(*file_, doc);  // logs its own failure
}

void KeptRideAnswers::keep(std::string_view uid, const store::UploadAnswer& answer) {
  store::KeptRideAnswer kept{.progress = answer.progress.value_or(nullptr),
                             .ftp_update = answer.ftp_update.value_or(nullptr),
                             .analysis = answer.analysis};
  std::lock_guard lock(mutex_);
  std::erase_if(answers_, [uid](const auto& entry) { return entry.first == uid; });
  answers_.emplace_back(std::string(uid), std::move(kept));
  while (answers_.size() > limit) answers_.pop_front();
  save_locked();
}

std::optional<store::KeptRideAnswer> KeptRideAnswers::find(std::string_view uid) const {
  std::lock_guard lock(mutex_);
  for (const auto& [kept_uid, answer] : answers_) {
    if (kept_uid == uid) return answer;
  }
  return std::nullopt;
}

store::UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context,
                                          std::shared_ptr<identity::IdentityState> identity) {
  auto call = store::directory_call(*identity, online::directory_base_url());
  return store::UploadCalls{
      // The call holds the identity by reference: the lambda keeps it alive.
      .post = [identity, post = store::upload_post(call)](const nlohmann::json& upload) { return post(upload); },
      .keep_answer = [context](std::string_view uid,
                               const store::UploadAnswer& answer) { context->answers.keep(uid, answer); },
      .now_unix_s =
          [] {
            auto since = std::chrono::system_clock::now().time_since_epoch();
            return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
          },
  };
}

void start_upload_thread(std::shared_ptr<UploadContext> context, store::UploadCalls calls) {
  spawn_detached([context = std::move(context), calls = std::move(calls)] {
    store::run_upload_worker(context->shared(), context->worker, calls, async::SteadyClock::instance());
  });
}

void start_upload_thread(shell::AppHandle& app) {
  auto context = app.states().take<UploadContext>("uploads", "start_upload_thread");
  auto identity = app.states().take<identity::IdentityState>("identity", "start_upload_thread");
  if (!context || !identity) {
    logger(LogTarget::Uploads).warn("the ride uploads cannot start before set-up has built their states");
    return;
  }
  start_upload_thread(*context, directory_upload_calls(*context, *identity));
}

void start_pending_deletes_flush(shell::AppHandle& app) {
  auto pending = app.states().take<store::PendingDeletes>("pendingDeletes", "start_pending_deletes_flush");
  auto identity = app.states().take<identity::IdentityState>("identity", "start_pending_deletes_flush");
  if (!pending || !identity) {
    logger(LogTarget::Uploads).warn("the pending ride deletes cannot be sent before set-up has built their states");
    return;
  }
  spawn_detached([pending = *pending, identity = *identity] {
    auto account = identity::signed_in_account(*identity);
    store::DirectoryRides directory(store::directory_call(*identity, online::directory_base_url()));
    if (auto stopped = store::flush_pending_deletes(directory, *pending, account.value_or(""))) {
      logger(LogTarget::Uploads).info("the pending ride deletes wait for a later session",
                                      {{"reason", stopped->message()}});
    }
  });
}

void start_uploads_on_sessions(shell::AppHandle& app) {
  app.notices().listen<identity::SessionOpened>([&app](const identity::SessionOpened&) {
    start_upload_thread(app);
    start_pending_deletes_flush(app);
  });
  app.notices().listen<ride::RideRecorded>([&app](const ride::RideRecorded&) { start_upload_thread(app); });
}

}  // namespace quillmost::app
