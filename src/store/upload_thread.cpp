/*
 * Turns notices into detached background threads: an opened session starts an upload pass and a
 * flush of pending deletes, a recorded ride starts an upload pass alone. Each start first takes
 * its states from the app, and logs a warning and gives up if one is absent. Nothing joins the
 * threads, so they share ownership of the states they work on. Passes may overlap, since they all
 * go through the one UploadWorker in the context.
 */
#include "store/upload_thread.hpp"

#include "common/async/clock.hpp"
#include "common/errors.hpp"
#include "identity/notices.hpp"
#include "online/request.hpp"
#include "shell/dispatcher.hpp"
#include "store/directory_wiring.hpp"
#include "store/logging.hpp"
#include "store/notices.hpp"
#include "store/pending_deletes.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace quillmost::store {

namespace {

// A thread that cannot be made leaves the ride history unsent with no way
// to tell the rider: the process stops instead.
template <class Body>
void spawn_detached(Body body) {
  try {
    // The catch covers only the creation of the thread: an exception that leaves body on the new
    // thread ends the process through std::terminate.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    QUILLMOST_INVARIANT(false, "failed to spawn thread");
  }
}

}  // namespace

// Hooks are only ever added, so whatever a hook captures must stay valid for as long as passes can
// run.
void UploadContext::on_answer(AnswerHook hook) {
  hooks_.with([&](Hooks& hooks) { hooks.answer.push_back(std::move(hook)); });
}

void UploadContext::on_pass_done(PassHook hook) {
  hooks_.with([&](Hooks& hooks) { hooks.pass_done.push_back(std::move(hook)); });
}

// Hooks run in the order they were added, on the calling thread, so a slow one holds up the
// worker.
void UploadContext::tell_answer(std::string_view uid, const UploadAnswer& answer) const {
  // Called outside the lock: a hook may take locks of its own.
  for (const auto& hook : hooks_.get().answer) hook(uid, answer);
}

void UploadContext::tell_pass_done() const {
  for (const auto& hook : hooks_.get().pass_done) hook();
}

UploadCalls directory_upload_calls(std::shared_ptr<UploadContext> context, const RiderDirectory& rider) {
  auto call = directory_call(*rider.identity, online::directory_base_url());
  return UploadCalls{
      // The call holds the identity by reference: the lambda keeps it alive.
      .post = [identity = rider.identity, post = upload_post(call)](const nlohmann::json& upload) {
        return post(upload);
      },
      .keep_answer = [context](std::string_view uid, const UploadAnswer& answer) {
        context->tell_answer(uid, answer);
      },
      .now_unix_s =
          [] {
            auto since = std::chrono::system_clock::now().time_since_epoch();
            // A clock set before 1970 gives a negative count, which is raised to 0.
            return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
          },
  };
}

void start_upload_thread(std::shared_ptr<UploadContext> context, UploadCalls calls) {
  spawn_detached([context = std::move(context), calls = std::move(calls)] {
    // The worker is passed by reference; the captured context keeps it alive until the hooks have
    // been told.
    run_upload_worker(context->shared(), context->worker, calls, async::SteadyClock::instance());
    context->tell_pass_done();
  });
}

void start_upload_thread(shell::AppHandle& app) {
  auto context = app.states().take<UploadContext>("uploads", "start_upload_thread");
  auto rider = app.states().take<RiderDirectory>("identity", "start_upload_thread");
  if (!context || !rider) {
    logger(LogTarget::Uploads).warn("the ride uploads cannot start before set-up has built their states");
    return;
  }
  start_upload_thread(*context, directory_upload_calls(*context, **rider));
}

void start_pending_deletes_flush(shell::AppHandle& app) {
  auto pending = app.states().take<PendingDeletes>("pendingDeletes", "start_pending_deletes_flush");
  auto rider = app.states().take<RiderDirectory>("identity", "start_pending_deletes_flush");
  if (!pending || !rider) {
    logger(LogTarget::Uploads).warn("the pending ride deletes cannot be sent before set-up has built their states");
    return;
  }
  // The whole rider state is captured because the directory call refers to its identity, which
  // must last until the flush returns.
  spawn_detached([pending = *pending, rider = *rider] {
    // Asked for on the new thread, so it is the account at the time the flush runs, not at the
    // time of the notice.
    auto account = rider->account();
    DirectoryRides directory(directory_call(*rider->identity, online::directory_base_url()));
    if (auto stopped = flush_pending_deletes(directory, *pending, account.value_or(""))) {
      logger(LogTarget::Uploads).info("the pending ride deletes wait for a later session",
                                      {{"reason", stopped->message()}});
    }
  });
}

void start_uploads_on_sessions(shell::AppHandle& app) {
  // Both listeners hold app by reference, so it must outlive the delivery of notices.
  app.notices().listen<identity::SessionOpened>([&app](const identity::SessionOpened&) {
    start_upload_thread(app);
    start_pending_deletes_flush(app);
  });
  app.notices().listen<RideRecorded>([&app](const RideRecorded&) { start_upload_thread(app); });
}

}  // namespace quillmost::store
