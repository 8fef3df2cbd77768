// The training plan's directory calls against the directory stand-in: what
// reaches the directory, what comes back, and what is kept while it cannot
// be reached.
#include "plan/felt_effort.hpp"
#include "plan/goal.hpp"
#include "plan/plan_state.hpp"
#include "plan/ride_answers.hpp"
#include "plan/todays_ride.hpp"

#include "common/testing/temp_dir.hpp"
#include "online/calls.hpp"
#include "online/testing/directory.hpp"
#include "store/ride_rows.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmost::plan {
namespace {

using online::testing::DirectoryProcess;
using online::testing::FakeIdentity;

// Gives the paths in the order in which the calls arrived, so comparing with a list checks both
// the order and that nothing else was asked.
std::vector<std::string> paths_called(const DirectoryProcess& directory) {
  std::vector<std::string> paths;
  for (const auto& call : directory.calls()) paths.push_back(call["path"]);
  return paths;
}

TEST(TrainingDirectory, TodaysRideIsFetchedKeptAndServedFromTheKeptCopyWhileTheDirectoryIsOut) {
  testing::TempDir data;
  // This object is used only while the directory works; the loop below loads its own from the same
  // folder, so what it finds must have come from disk.
  auto cache = TodaysRideCache::load(data.path());
  {
    DirectoryProcess directory;
    FakeIdentity identity(directory.http_client());
    const auto fresh = todays_ride_answer("sub", *cache, std::nullopt,
                                          directory_today_calls(identity, directory.base_url()));
    EXPECT_EQ(fresh["status"], "ready");
    EXPECT_EQ(fresh["cached"], false);
    EXPECT_EQ(fresh["ride"]["workout_name"], "Sweet Spot Starter");
    EXPECT_EQ(fresh["levels"]["threshold"], 3.0);
    EXPECT_TRUE(fresh["levels"]["vo2max"].is_null());
    // One answer takes two calls, first the ride and then the levels, and no more than these.
    EXPECT_EQ(paths_called(directory), (std::vector<std::string>{"today", "levels"}));

    // Asked after the plain suggestion, so keeping it by mistake would overwrite the plain one and
    // show up in the loop below.
    const auto adjusted = todays_ride_answer("sub", *cache, "easier",
                                             directory_today_calls(identity, directory.base_url()));
    EXPECT_EQ(adjusted["ride"]["workout_name"], "Sweet Spot Starter (easier)");
  }
  // One fault gives no usable service and the other a reply that can't be parsed; both have to end
  // in the kept copy. The fault is limited to "today".
  for (const char* fault : {"unavailable", "not-json"}) {
    DirectoryProcess directory({"--fault", fault, "--fault-path", "today"});
    FakeIdentity identity(directory.http_client());
    auto reloaded = TodaysRideCache::load(data.path());
    const auto kept = todays_ride_answer("sub", *reloaded, std::nullopt,
                                         directory_today_calls(identity, directory.base_url()));
    EXPECT_EQ(kept["status"], "ready") << fault;
    EXPECT_EQ(kept["cached"], true) << fault;
    // The adjusted suggestion was never kept in place of the plain one.
    EXPECT_EQ(kept["ride"]["workout_name"], "Sweet Spot Starter") << fault;
  }
}

TEST(TrainingDirectory, AGoalSetWhileTheDirectoryIsOutIsKeptAndDeliveredLater) {
  testing::TempDir data;
  auto pending = PendingGoals::load(data.path());
  const nlohmann::json goal = {{"kind", "event"}, {"name", "Gran fondo"}};
  {
    DirectoryProcess down({"--fault", "unavailable", "--fault-path", "goal/set"});
    FakeIdentity identity(down.http_client());
    const auto answered =
        set_goal_answer("sub", *pending, goal, std::nullopt, std::nullopt, directory_goal_calls(identity, down.base_url()));
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ((*answered)["status"], "pending");
    // Loads from disk anew to show that the goal was written and not just held in memory. Looking
    // here does not use the goal up: the load further down still finds it and delivers it.
    EXPECT_TRUE(PendingGoals::load(data.path())->take_pending_goal("sub"));
  }
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  auto reloaded = PendingGoals::load(data.path());
  // Only the state is asked for, yet the waiting goal is sent first. In the other order the state
  // would come back without the goal that the rider has already set.
  const auto state = goal_state_answer("sub", *reloaded, directory_goal_calls(identity, directory.base_url()));
  EXPECT_EQ(state["status"], "state");
  EXPECT_EQ(state["answered"], true);
  EXPECT_EQ(state["goal"], goal);
  const auto calls = directory.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["path"], "goal/set");
  // Delivery has to clear the goal, or it would be sent again at the next question and could
  // overwrite a newer one.
  EXPECT_FALSE(reloaded->take_pending_goal("sub"));
}

// The directory builds the plan once a goal is set: the plan asked later is
// that plan (the stand-in builds twelve weeks), and "no goal" leaves none.
TEST(TrainingDirectory, ASetGoalBuildsThePlanThatIsAskedLater) {
  testing::TempDir data;
  auto pending = PendingGoals::load(data.path());
  auto kept = load_plan_state(data.path());
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  // With no goal set, the plan comes without the member "planned" at all, so the test looks for
  // the member and not for a false value.
  EXPECT_FALSE(plan_state_answer("sub", *kept, directory_plan_calls(identity, directory.base_url()))["plan"].contains("planned"));
  const nlohmann::json goal = {{"type", "direction"}, {"direction", {{"direction", "getting_faster"}, {"start", "new"}}}};
  ASSERT_TRUE(set_goal_answer("sub", *pending, goal, std::nullopt, std::nullopt,
                              directory_goal_calls(identity, directory.base_url())));
  // Uses the same kept state as the question before the goal, so an answer served from the earlier
  // copy would fail the checks that follow.
  const auto plan = plan_state_answer("sub", *kept, directory_plan_calls(identity, directory.base_url()))["plan"];
  EXPECT_EQ(plan["planned"], true);
  EXPECT_EQ(plan["goal"], goal);
  ASSERT_EQ(plan["weeks"].size(), 12u);
  EXPECT_EQ(plan["weeks"][0]["phase"], "base");
  // Twelve weeks are numbered 0 to 11, so this is the last one; the plan starts in one phase and
  // ends in another.
  EXPECT_EQ(plan["weeks"][11]["phase"], "build");
  // Over twelve weeks this comes to three rides a week on average.
  EXPECT_EQ(plan["progress"]["rides_planned_total"], 36);
  // No goal together with none = true is the rider's wish to have none, which differs from leaving
  // both out.
  ASSERT_TRUE(set_goal_answer("sub", *pending, std::nullopt, true, std::nullopt,
                              directory_goal_calls(identity, directory.base_url())));
  EXPECT_FALSE(plan_state_answer("sub", *kept, directory_plan_calls(identity, directory.base_url()))["plan"].contains("planned"));
}

// A refusal is final, unlike an outage: the result is an error and not "pending", and its message
// is the directory's reason word for word.
TEST(TrainingDirectory, ARefusedGoalAnswersTheRefusalsReason) {
  testing::TempDir data;
  auto pending = PendingGoals::load(data.path());
  DirectoryProcess directory({"--fault", "refused", "--fault-path", "goal/set", "--refusal-reason", "goal_too_far"});
  FakeIdentity identity(directory.http_client());
  const auto answered = set_goal_answer("sub", *pending, nlohmann::json{{"kind", "fitness"}}, std::nullopt,
                                        std::nullopt, directory_goal_calls(identity, directory.base_url()));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(), "goal_too_far");
}

TEST(TrainingDirectory, AFeltAnswerReachesTheDirectoryOnceTheRideIsUploaded) {
  store::testing::TempStore t;
  std::mutex lock;
  // SharedStore refers to the mutex and does not own it, so the mutex is declared first and
  // outlives it.
  const store::SharedStore shared{lock, t.store()};
  // The ride is finished but has no upload time yet, which is what holds the felt answer back
  // below.
  const auto [id, uid] = store::testing::finished_ride(t.store(), "ride", 1000);
  auto pending = PendingFelt::load(t.folder());

  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  const auto post = directory_post_felt(identity, directory.base_url());
  const auto kept = answer_felt_effort_body(shared, id.value, "hard", post, *pending, "sub");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ((*kept)["status"], "pending");
  // The answer is not even tried before the upload, as the directory would not know the ride yet.
  EXPECT_EQ(paths_called(directory), std::vector<std::string>{});

  // The upload comes first; the flush after it delivers the answer.
  ASSERT_TRUE(online::call_directory(identity, nlohmann::json{{"ride", {{"uid", uid}}}}, directory.base_url(),
                                     "rides/upload"));
  // The upload call above does not touch the local store. This time stamp is what with_ride_store
  // looks for, and without it the flush would skip the entry.
  ASSERT_TRUE(store::set_ride_uploaded_at(t.store(), id, 2000));
  flush_pending_felt("sub", *pending, shared, post);
  EXPECT_TRUE(pending->snapshot().empty());
  const auto calls = directory.calls();
  // The upload is call 0 and the felt answer call 1, so the flush sent exactly one request.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["path"], "rides/felt");
  EXPECT_EQ(nlohmann::json::parse(calls[1]["body"].get<std::string>())["felt"], "hard");
}

TEST(TrainingDirectory, ThePlanAndTheThresholdAnswerOverTheStandIn) {
  testing::TempDir data;
  auto kept = load_plan_state(data.path());
  DirectoryProcess directory(
      {"--ftp-update", R"({"id": 7, "ftp_w": 265, "from_ftp_w": 250})", "--numbers", R"({"ftp_w": 250})"});
  FakeIdentity identity(directory.http_client());
  const auto plan = plan_state_answer("sub", *kept, directory_plan_calls(identity, directory.base_url()));
  EXPECT_EQ(plan["status"], "ready");
  EXPECT_EQ(plan["plan"]["week"], 1);
  EXPECT_EQ(plan["levels"]["endurance"], 2.0);

  RideAnswers rides;
  keep_upload_answer(rides, "ride-1", store::UploadAnswer{.progress = std::nullopt,
                                                          .ftp_update = nlohmann::json{{"id", 7}, {"ftp_w", 265}},
                                                          .analysis = nullptr});
  const auto used = answer_ftp_update_for(directory_ftp_answer(identity, directory.base_url()), rides, 7, "used");
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_EQ((*used)["current"]["ftp_w"], 265);
  // The ride's kept answer stays, but its update is cleared, so the rider is not asked about it
  // twice.
  EXPECT_TRUE(find_kept_answer(rides, "ride-1")->ftp_update.is_null());
  EXPECT_EQ(nlohmann::json::parse(directory.calls().back()["body"].get<std::string>())["id"], 7);
}

}  // namespace
}  // namespace quillmost::plan
