#pragma once
// The background work that sends the ride history to the account: the upload
// thread (the upload worker on an unnamed, detached thread of its own) and the
// flush of ride deletes that did not reach the account yet. Both start when
// the sign-in tells that a session was opened (identity::SessionOpened), the
// upload also when a ride was recorded (store::RideRecorded); neither reports
// to its caller. Others follow the uploads through the context's hooks: each
// answer the directory gave to an upload, and the end of each pass.

#include "common/guarded.hpp"
#include "store/commands.hpp"
#include "store/ride_database.hpp"
#include "store/upload.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::shell {
class AppHandle;
}

namespace quillmost::store {

// The ride database, the upload worker's shared state and the hooks: one per
// process.
class UploadContext {
 public:
  explicit UploadContext(std::shared_ptr<RideDatabase> rides) : rides(std::move(rides)) {}

  std::shared_ptr<RideDatabase> rides;
  UploadWorker worker;

  SharedStore shared() const { return rides->shared(); }

  // Called on the upload thread with the directory's answer to each upload.
  using AnswerHook = std::function<void(std::string_view uid, const UploadAnswer& answer)>;
  // Called on the upload thread once a pass has returned (also one that
  // returned at once because another was under way); it may make directory
  // calls of its own: the thread is the uploads' and nothing waits for it.
  using PassHook = std::function<void()>;
  void on_answer(AnswerHook hook);
  void on_pass_done(PassHook hook);
  void tell_answer(std::string_view uid, const UploadAnswer& answer) const;
  void tell_pass_done() const;

 private:
  struct Hooks {
    std::vector<AnswerHook> answer;
    std::vector<PassHook> pass_done;
  };
  Guarded<Hooks> hooks_;
};

// The worker's calls over the rider's identity and the directory's address;
// each answer goes to the context's answer hooks.
UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context, const RiderDirectory& rider);

// Runs one pass of the upload worker on a detached thread and returns at
// once (a worker already running is only asked to look again), then tells
// the context's pass hooks on that thread.
void start_upload_thread(std::shared_ptr<UploadContext> context, UploadCalls calls);
// The same with the program's managed states; nothing without them.
void start_upload_thread(shell::AppHandle& app);

// Sends the signed-in account's pending ride deletes on a detached thread;
// nothing without the managed states.
void start_pending_deletes_flush(shell::AppHandle& app);

// Starts both whenever the sign-in tells that a session was opened, and the
// upload whenever a ride was recorded.
void start_uploads_on_sessions(shell::AppHandle& app);

}  // namespace quillmost::store
