#pragma once
// The ride database shared by the ride and the ride history, and the
// background work that sends the ride history to the account: the upload
// thread (the upload worker on an unnamed, detached thread of its own) and
// the flush of ride deletes that did not reach the account yet. Both start
// after the directory has admitted the rider and after a ride was recorded;
// neither reports to its caller.

#include "plan/ride_answers.hpp"
#include "store/commands.hpp"
#include "store/ride_database.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_report.hpp"
#include "store/upload.hpp"

#include <cstddef>
#include <functional>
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

// The ride database, the upload worker's shared state and the kept answers:
// one per process.
struct UploadContext {
  explicit UploadContext(std::shared_ptr<store::RideDatabase> rides) : rides(std::move(rides)) {}

  std::shared_ptr<store::RideDatabase> rides;
  store::UploadWorker worker;
  // The directory's answers to the uploads, kept for the progress view.
  std::shared_ptr<plan::RideAnswers> answers = std::make_shared<plan::RideAnswers>();

  store::SharedStore shared() const { return rides->shared(); }
};

// The worker's calls over the rider's identity and the directory's address.
store::UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context,
                                          std::shared_ptr<identity::IdentityState> identity);

// Runs one pass of the upload worker on a detached thread and returns at
// once; a worker already running is only asked to look again.
// `after_pass` runs on the same thread once the worker returns (also when it
// returned at once because another pass was under way).
void start_upload_thread(std::shared_ptr<UploadContext> context, store::UploadCalls calls,
                         std::function<void()> after_pass = {});
// The same with the program's managed states, sending the unsent felt
// efforts after each pass; nothing without them.
void start_upload_thread(shell::AppHandle& app);

// Sends the signed-in account's pending ride deletes on a detached thread;
// nothing without the managed states.
void start_pending_deletes_flush(shell::AppHandle& app);

// Starts both whenever the sign-in tells that a session was opened, and the
// upload whenever a ride was recorded.
void start_uploads_on_sessions(shell::AppHandle& app);

}  // namespace quillmost::app
