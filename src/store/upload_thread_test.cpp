// The upload thread as the program starts it: on the sign-in's and the
// ride's notices, over the directory stand-in, its answers and the end of
// each pass told to the hooks.

#include "store/upload_thread.hpp"

#include "common/log.hpp"
#include "identity/notices.hpp"
#include "online/request.hpp"
#include "online/testing/directory.hpp"
#include "shell/dispatcher.hpp"
#include "shell/events.hpp"
#include "common/async/runtime.hpp"
#include "store/notices.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::store {
namespace {

using namespace std::chrono_literals;

class UploadThreadTest : public ::testing::Test {
 protected:
  UploadThreadTest() {
    ::setenv(online::directory_url_variable, directory.base_url().c_str(), 1);
    // The test keeps the store; the uploads only borrow it.
    context = std::make_shared<UploadContext>(
        std::make_shared<RideDatabase>(std::shared_ptr<RideStore>(&t.store(), [](RideStore*) {})));
    context->on_answer([this](std::string_view uid, const UploadAnswer& answer) {
      std::lock_guard held(lock);
      answered.emplace_back(uid);
      analyses.push_back(answer.analysis);
    });
    context->on_pass_done([this] {
      // Told outside the lock: once the test sees it, the hook touches
      // nothing of the test's.
      std::optional<std::promise<void>> due;
      {
        std::lock_guard held(lock);
        if (passes.empty()) return;
        due.emplace(std::move(passes.front()));
        passes.erase(passes.begin());
      }
      due->set_value();
    });
  }
  ~UploadThreadTest() override { ::unsetenv(online::directory_url_variable); }

  // A finished ride with samples and a summary: one the worker sends.
  std::string finished_ride() {
    RideId id = *insert_ride(t.store(), "r", 100, std::nullopt);
    auto samples = testing::synthetic_samples(30);
    EXPECT_TRUE(insert_ride_samples(t.store(), id, samples));
    EXPECT_TRUE(finish_ride_row(t.store(), id, round_ride_summary(samples)));
    return (*select_ride_by_id(t.store(), id))->uid;
  }

  // The end of the next pass, once it is told.
  std::future<void> next_pass() {
    std::lock_guard held(lock);
    passes.emplace_back();
    return passes.back().get_future();
  }

  void manage_states() {
    app.states().manage(context);
    app.states().manage(std::make_shared<RiderDirectory>(
        RiderDirectory{.identity = identity, .account = [] { return std::optional<std::string>("stand-in-rider"); }}));
  }

  online::testing::DirectoryProcess directory;
  testing::TempStore t;
  std::shared_ptr<online::testing::FakeIdentity> identity =
      std::make_shared<online::testing::FakeIdentity>(directory.http_client());
  std::shared_ptr<UploadContext> context;
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
  shell::EventHub hub;
  shell::AppHandle app{hub, runtime.executor()};

  std::mutex lock;
  std::vector<std::promise<void>> passes;
  std::vector<std::string> answered;
  std::vector<nlohmann::json> analyses;
};

TEST_F(UploadThreadTest, AnOpenedSessionAndARecordedRideEachStartAPassTellingItsAnswersAndItsEnd) {
  const std::string uid = finished_ride();
  manage_states();
  start_uploads_on_sessions(app);

  auto first = next_pass();
  app.notices().tell(identity::SessionOpened{});
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  {
    std::lock_guard held(lock);
    EXPECT_EQ(answered, std::vector<std::string>{uid});
    EXPECT_EQ(analyses, std::vector<nlohmann::json>{"A steady ride."});
  }
  EXPECT_TRUE((*select_ride_by_uid(t.store(), uid))->uploaded_at_unix_s);

  // A ride recorded later starts a pass too; the sent one is not sent again.
  const std::string second_uid = finished_ride();
  auto second = next_pass();
  app.notices().tell(RideRecorded{});
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  std::lock_guard held(lock);
  EXPECT_EQ(answered, (std::vector<std::string>{uid, second_uid}));
}

TEST_F(UploadThreadTest, WithoutTheirStatesNothingStartsAndTheReasonIsLogged) {
  start_uploads_on_sessions(app);
  log::Capture capture;
  app.notices().tell(identity::SessionOpened{});
  app.notices().tell(RideRecorded{});
  EXPECT_EQ(capture.find("quillmost_store::uploads", "the ride uploads cannot start before set-up has built their states")
                .size(),
            2u);
  EXPECT_EQ(
      capture.find("quillmost_store::uploads", "the pending ride deletes cannot be sent before set-up has built their states")
          .size(),
      1u);
  EXPECT_TRUE(directory.calls().empty());
}

}  // namespace
}  // namespace quillmost::store
