/*
 * Sends recorded rides, pending ride deletes and unsent felt efforts to the directory on detached
 * threads. Session and ride notices start the work: the shared states are taken from the app,
 * bound into closures and handed to a new thread. Nothing joins those threads, so each closure
 * owns the states it uses through shared pointers.
 */
#include "app/uploads.hpp"

#include "app/logging.hpp"
#include "common/async/clock.hpp"
#include "common/errors.hpp"
#include "identity/commands.hpp"
#include "identity/identity_state.hpp"
#include "ride/notices.hpp"
#include "online/request.hpp"
#include "plan/felt_effort.hpp"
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
  // The catch covers only the making of the thread: what the body throws is thrown on the other
  // thread and does not come back here.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    QUILLMOST_INVARIANT(false, "failed to spawn thread");
  }
}

}  // namespace

store::UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context,
                                          std::shared_ptr<identity::IdentityState> identity) {
  auto call = store::directory_call(*identity, online::directory_base_url());
  return store::UploadCalls{
      // The call holds the identity by reference: the lambda keeps it alive.
      .post = [identity, post = store::upload_post(call)](const nlohmann::json& upload) { return post(upload); },
      .keep_answer = [context](std::string_view uid,
                               const store::UploadAnswer& answer) {
        plan::keep_upload_answer(*context->answers, std::string(uid), answer);
      },
      .now_unix_s =
          [] {
            auto since = std::chrono::system_clock::now().time_since_epoch();
            // Whole seconds, cut towards zero, and a clock set before 1970 gives 0: 1.9 s becomes
            // 1, -5 s becomes 0.
            return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
          },
  };
}

void start_upload_thread(std::shared_ptr<UploadContext> context, store::UploadCalls calls,
                         std::function<void()> after_pass) {
  spawn_detached([context = std::move(context), calls = std::move(calls), after_pass = std::move(after_pass)] {
    store::run_upload_worker(context->shared(), context->worker, calls, async::SteadyClock::instance());
    // An empty std::function throws when called, and the default argument is an empty one.
    if (after_pass) after_pass();
  });
}

void start_upload_thread(shell::AppHandle& app) {
  auto context = app.states().take<UploadContext>("uploads", "start_upload_thread");
  auto identity = app.states().take<identity::IdentityState>("identity", "start_upload_thread");
  if (!context || !identity) {
    logger(LogTarget::Uploads).warn("the ride uploads cannot start before set-up has built their states");
    return;
  }
  // Stays empty without the felt state: the rides are then still uploaded, with nothing to follow
  // the pass.
  std::function<void()> after_pass;
  if (auto felt = app.states().take<plan::PendingFelt>("felt", "start_upload_thread")) {
    after_pass = [context = *context, identity = *identity, felt = *felt] {
      // The account is read once the pass has ended, so it is the one signed in then, not the one
      // at the start.
      plan::flush_pending_felt(identity::signed_in_account(*identity), *felt, context->shared(),
                               plan::directory_post_felt(*identity, online::directory_base_url()));
    };
  }
  start_upload_thread(*context, directory_upload_calls(*context, *identity), std::move(after_pass));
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
    // A result here means that the flush stopped early; it is logged as information and not tried
    // again on this thread.
    if (auto stopped = store::flush_pending_deletes(directory, *pending, account.value_or(""))) {
      logger(LogTarget::Uploads).info("the pending ride deletes wait for a later session",
                                      {{"reason", stopped->message()}});
    }
  });
}

void start_uploads_on_sessions(shell::AppHandle& app) {
  // Both listeners keep a reference to the app, so it must outlive them. The two starts below
  // return at once and their threads run side by side, in no fixed order.
  app.notices().listen<identity::SessionOpened>([&app](const identity::SessionOpened&) {
    start_upload_thread(app);
    start_pending_deletes_flush(app);
  });
  app.notices().listen<ride::RideRecorded>([&app](const ride::RideRecorded&) { start_upload_thread(app); });
}

}  // namespace quillmost::app
