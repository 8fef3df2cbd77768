#pragma once
// The ride database shared by the ride and the ride history, and the
// background work that sends the ride history to the account: the upload
// thread (the upload worker on an unnamed, detached thread of its own) and
// the flush of ride deletes that did not reach the account yet. Both start
// after the directory has admitted the rider and after a ride was recorded;
// neither reports to its caller.

#include "common/state_file.hpp"
#include "ride/ride_start.hpp"
#include "store/commands.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_report.hpp"
#include "store/upload.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmost::shell {
class AppHandle;
}
namespace quillmost::identity {
class IdentityState;
}

namespace quillmost::app {

// What the directory answered to the latest uploads, by ride uid, newest
// kept; the ride's progress view reads them. Kept in "ride-answers.json"
// once loaded from it, rewritten whole after each answer.
class KeptRideAnswers {
 public:
  // As many as the interface may still ask about after a session of rides.
  static constexpr std::size_t limit = 20;

  // Reads the data folder's file once; a missing file is empty, a bad one is
  // logged and treated as empty.
  void load(const std::filesystem::path& data_dir);
  void keep(std::string_view uid, const store::UploadAnswer& answer);
  std::optional<store::KeptRideAnswer> find(std::string_view uid) const;

 private:
  void save_locked() const;

  mutable std::mutex mutex_;
  std::optional<json::StateFile> file_;
  std::deque<std::pair<std::string, store::KeptRideAnswer>> answers_;  // oldest first
};

// The ride database with the lock every user of it takes, the upload
// worker's shared state and the kept answers: one per process.
struct UploadContext final : store::SharedRides {
  UploadContext(std::shared_ptr<store::RideStore> store, std::shared_ptr<ride::RideSessionState> session)
      : store(std::move(store)), session(std::move(session)) {}

  std::shared_ptr<store::RideStore> store;
  // Its database lock guards the store for the ride's recorder and for the
  // ride history's commands alike.
  std::shared_ptr<ride::RideSessionState> session;
  store::UploadWorker worker;
  KeptRideAnswers answers;

  store::SharedStore shared() const override { return {session->database_mutex, *store}; }
};

// The worker's calls over the rider's identity and the directory's address.
store::UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context,
                                          std::shared_ptr<identity::IdentityState> identity);

// Runs one pass of the upload worker on a detached thread and returns at
// once; a worker already running is only asked to look again.
void start_upload_thread(std::shared_ptr<UploadContext> context, store::UploadCalls calls);
// The same with the program's managed states; nothing without them.
void start_upload_thread(shell::AppHandle& app);

// Sends the signed-in account's pending ride deletes on a detached thread;
// nothing without the managed states.
void start_pending_deletes_flush(shell::AppHandle& app);

// Starts both whenever the sign-in tells that a session was opened, and the
// upload whenever a ride was recorded.
void start_uploads_on_sessions(shell::AppHandle& app);

}  // namespace quillmost::app
