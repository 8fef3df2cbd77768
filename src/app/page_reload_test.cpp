/*
 * Checks what a page load does to a ride in progress, against an in-memory recorder. The fixture
 * builds a ride state on its own runtime; a test registers that state with the app handle, may
 * start a simulated ride, and then runs the page-loss task to its end. Two results are compared:
 * the rows the recorder holds and the number of ride-recorded notices heard.
 */
#include "app/page_reload.hpp"

#include "common/async/runtime.hpp"
#include "store/notices.hpp"
#include "ride/testing/memory_recorder.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/testing/test_rider.hpp"
#include "shell/dispatcher.hpp"
#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;

class PageReloadTest : public ::testing::Test {
 protected:
  PageReloadTest() {
    state_ = std::make_shared<ride::RideSessionState>(runtime_.clock(), runtime_.executor(), recorder_);
    state_->local_server_path = SESSION_SERVER_PATH;
  }
  // Lets go of a ride that a failed assertion left behind while views_, which the publish callback
  // reaches through this, still exists.
  ~PageReloadTest() override {
    state_->running_ride.set(std::nullopt);
  }

  // A ride on the local session server with the simulated rider, going.
  void start_ride() {
    ride::SessionStart start;
    start.target = {ride::SessionTarget::Local{{ride::RouteChoice::Default{}}, std::nullopt, {}}};
    start.rider = ride::testing::test_rider("Page Reload");
    start.ftp_w = 250;
    auto rider = ride::new_simulated_rider(250);
    start.trainer = std::make_shared<ride::SimulatedTrainer>(rider);
    start.publish = ride::with_simulated_rider(rider, [this](const ride::SessionView&, std::uint64_t) { ++views_; });
    start.state = state_;
    auto started = runtime_.block_on(ride::start_ride_session(std::move(start)));
    // The result is nested: the outer check covers block_on, the inner one the ride start itself.
    ASSERT_TRUE(started.has_value()) << started.error().message();
    ASSERT_TRUE(started->has_value()) << started->error().message();
    state_->running_ride.with([](auto& running) { running->go.send(true); });
    // A few steps ridden, so that there is a ride to record.
    for (int i = 0; i < 4000 && views_ < 5; ++i) std::this_thread::sleep_for(5ms);
    // The wait gives up after 4000 sleeps of 5 ms, about 20 s, so a stalled ride fails here
    // instead of hanging.
    ASSERT_GE(views_.load(), 5);
  }

  // Blocks on the task itself, since on_page_load detaches it and leaves nothing to wait for.
  // Returns only the notices this load added.
  int reload() {
    int before = recorded_;
    auto done = runtime_.block_on(end_ride_after_page_loss(app_));
    EXPECT_TRUE(done.has_value());
    return recorded_ - before;
  }

  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  shell::EventHub events_;
  shell::AppHandle app_{events_, runtime_.executor()};
  std::shared_ptr<ride::testing::MemoryRecorder> recorder_ = std::make_shared<ride::testing::MemoryRecorder>();
  std::shared_ptr<ride::RideSessionState> state_;
  std::atomic<int> views_{0};
  int recorded_ = 0;
  // The uploads start on this notice.
  [[maybe_unused]] bool listening_ = [this] {
    // Runs as a member initialiser, so app_ and recorded_ must stay declared above it.
    app_.notices().listen<store::RideRecorded>([this](const store::RideRecorded&) { ++recorded_; });
    return true;
  }();
};

TEST_F(PageReloadTest, WithoutSetUpOrWithoutARideALoadChangesNothing) {
  EXPECT_EQ(reload(), 0);
  // Until this call the task finds no state to take; afterwards it finds one whose running_ride is
  // empty.
  app_.states().manage(state_);
  EXPECT_EQ(reload(), 0);
  EXPECT_TRUE(recorder_->rows.empty());
}

TEST_F(PageReloadTest, AReloadMidRideRecordsTheRideOnceAndStartsItsUpload) {
  app_.states().manage(state_);
  start_ride();
  EXPECT_EQ(reload(), 1);
  EXPECT_EQ(recorder_->rows.size(), 1u);
  EXPECT_FALSE(state_->running_ride.with([](const auto& running) { return running.has_value(); }));
  EXPECT_FALSE(state_->riding.get());
  // The next load finds no ride.
  EXPECT_EQ(reload(), 0);
  EXPECT_EQ(recorder_->rows.size(), 1u);
}

}  // namespace
}  // namespace quillmost::app
