#include "app/page_reload.hpp"

#include "app/logging.hpp"
#include "common/async/task.hpp"
#include "store/notices.hpp"
#include "ride/ride_start.hpp"
#include "shell/dispatcher.hpp"

#include <mutex>

namespace quillmost::app {

asio::awaitable<void> end_ride_after_page_loss(shell::AppHandle& app) {
  auto taken = app.states().take<ride::RideSessionState>("state", "end_ride_after_page_loss");
  if (!taken) co_return;
  auto state = *taken;
  if (!state->running_ride.with([](const std::optional<ride::RunningRide>& running) { return running.has_value(); })) {
    co_return;
  }
  // The finish takes the ride out under the same lock itself: of two loads
  // (or a load and the rider's finish) exactly one records it.
  auto recorded = co_await ride::finish_and_record_ride(state);
  if (!recorded) {
    logger(LogTarget::App).error("the page reloaded mid-ride, and its ride could not be ended",
                                 {{"err", recorded.error().message()}});
    co_return;
  }
  logger(LogTarget::App).warn("the page reloaded mid-ride; the ride was ended and recorded", {{"ride", recorded->id}});
  app.notices().tell(store::RideRecorded{recorded->id});
}

void on_page_load(shell::AppHandle& app) {
  async::spawn(app.executor(), end_ride_after_page_loss(app)).detach();
}

}  // namespace quillmost::app
