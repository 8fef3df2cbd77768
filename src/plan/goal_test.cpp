/*
 * Checks how a goal is sent, kept, retried and dropped, using a scripted directory and a pending
 * file in a temporary folder. Tests switch the fake's failures on and off between calls to move a
 * goal from kept to delivered or refused. They then compare the returned JSON, the request bodies
 * and the pending goals, reloading the file where the state on disk matters.
 */
#include "plan/goal.hpp"

#include "common/log.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmost::plan {
namespace {

using testing::read_text;
using testing::write_text;

// `set_fails` and `fetch_fails` are separate, so a test can let a goal be refused while the held
// goal can still be fetched.
struct FakeGoalDirectory {
  std::optional<online::DirectoryError> set_fails;
  std::optional<online::DirectoryError> fetch_fails;
  std::vector<nlohmann::json> sent;
  // Differs on purpose from the test's own `goal`, so a view shows whether it came from the
  // directory or from the kept entry.
  HeldGoal held{.answered = true, .goal = {{"kind", "fondo"}}, .availability = {{"days", 3}}, .answered_at = 9};

  GoalCalls calls() {
    return GoalCalls{.set = [this](const PendingGoal& goal) -> std::expected<SetAnswer, online::DirectoryError> {
                       // Stores the body that `goal_request` builds, not the goal passed in, so
                       // the checks also cover which members are left out. It is recorded before a
                       // failure is returned, so failed attempts count too.
                       sent.push_back(goal_request(goal));
                       if (set_fails) return std::unexpected(*set_fails);
                       return SetAnswer{.answered_at = 5, .plan = {{"weeks", 8}}};
                     },
                     .fetch = [this]() -> std::expected<HeldGoal, online::DirectoryError> {
                       if (fetch_fails) return std::unexpected(*fetch_fails);
                       return held;
                     }};
  }
};

class GoalTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "goal-pending.json"; }
  testing::TempDir dir;
  // Needs `dir` to be declared above it, since members are initialised in that order.
  std::shared_ptr<PendingGoals> pending = PendingGoals::load(dir.path());
  FakeGoalDirectory directory;
  // The markup shows that a goal is passed through as it is, neither interpreted nor escaped.
  const nlohmann::json goal = {{"kind", "<script>x</script>"}};
};

TEST_F(GoalTest, ARequestNeedsAGoalOrNoneAndNoneWinsOverAGivenGoal) {
  // A JSON null goal is as good as none given, and so is `none: false` in the second call; neither
  // may reach the file or the directory.
  auto missing = set_goal_answer("sub", *pending, nlohmann::json(nullptr), std::nullopt, std::nullopt, directory.calls());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "give a goal, or none: true");
  EXPECT_FALSE(set_goal_answer("sub", *pending, std::nullopt, false, std::nullopt, directory.calls()));
  EXPECT_TRUE(directory.sent.empty());
  EXPECT_TRUE(pending->snapshot().empty());

  auto answered = set_goal_answer("sub", *pending, goal, true, nlohmann::json{{"days", 2}}, directory.calls());
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->dump(), R"({"status":"answered","plan":{"weeks":8}})");
  // The given goal is absent from the body because `none` won, while the availability is still
  // sent.
  EXPECT_EQ(directory.sent.back(), (nlohmann::json{{"none", true}, {"availability", {{"days", 2}}}}));
  EXPECT_TRUE(pending->snapshot().empty());
}

TEST_F(GoalTest, AGoalSetSignedOutIsKeptUnderTheEmptyKeyAndDeliveredByTheNextLookOfAnAccount) {
  directory.set_fails = online::DirectoryError::sign_in();
  auto kept = set_goal_answer(std::nullopt, *pending, goal, std::nullopt, std::nullopt, directory.calls());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), R"({"status":"pending"})");
  // Read through a fresh load, which shows that the goal reached the file under the empty key.
  EXPECT_EQ(PendingGoals::load(dir.path())->snapshot().count(""), 1u);
  // Signed out, nothing is shown even though a goal is kept.
  EXPECT_EQ(goal_state_answer(std::nullopt, *pending, directory.calls()).dump(), R"({"status":"unavailable"})");

  // Still not deliverable: the kept goal is shown as pending.
  directory.set_fails = online::DirectoryError::unreachable("down");
  // "sub" has no goal of its own, so the signed-out one is tried. The fake's fetch would succeed
  // here with "fondo"; seeing the kept goal instead shows that an undelivered goal is not covered
  // by an older held one.
  auto view = goal_state_answer("sub", *pending, directory.calls());
  EXPECT_EQ(view.dump(),
            R"({"status":"state","answered":true,"goal":{"kind":"<script>x</script>"},"availability":null,"answered_at":null,"pending":true})");

  directory.set_fails.reset();
  // Two failed attempts are already recorded, one from setting the goal and one from the look by
  // "sub"; clearing them leaves exactly the delivery to count.
  directory.sent.clear();
  view = goal_state_answer("sub", *pending, directory.calls());
  ASSERT_EQ(directory.sent.size(), 1u);
  EXPECT_EQ(directory.sent[0], (nlohmann::json{{"goal", goal}}));
  EXPECT_EQ(view["pending"], false);
  // The 9 is the time in `held`; the answer to setting the goal carries 5, so the view comes from
  // the fetch made after delivery.
  EXPECT_EQ(view["answered_at"], 9);
  EXPECT_TRUE(PendingGoals::load(dir.path())->snapshot().empty());
  // Dropping the last goal leaves the file in place with an empty object.
  EXPECT_NE(read_text(file()).find("\"answers\": {}"), std::string::npos);
}

TEST_F(GoalTest, RefusalsDropTheGoal) {
  directory.set_fails = online::DirectoryError::refused("goal_too_big", "No.", "");
  auto refused = set_goal_answer("sub", *pending, goal, std::nullopt, std::nullopt, directory.calls());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "goal_too_big");
  EXPECT_TRUE(pending->snapshot().empty());

  // A kept goal refused at the next look is logged once, dropped, and the held goal shown.
  pending->keep_pending_goal("sub", PendingGoal{.goal = std::nullopt, .availability = std::nullopt});
  // The capture starts just before the look, so the single message counted below belongs to that
  // look.
  log::Capture capture;
  auto view = goal_state_answer("sub", *pending, directory.calls());
  EXPECT_EQ(capture.find(goal_target, "the directory refused a kept goal; dropping it").size(), 1u);
  EXPECT_EQ(view["pending"], false);
  EXPECT_TRUE(pending->snapshot().empty());
}

TEST_F(GoalTest, KeptGoalOfNoneShowsNoneAndNothingKeptWhileOutIsUnavailable) {
  // With nothing kept and the fetch failing there is nothing to show. Once a goal is kept, the
  // same outage gives a pending view instead.
  directory.fetch_fails = online::DirectoryError::unreachable("down");
  EXPECT_EQ(goal_state_answer("sub", *pending, directory.calls()).dump(), R"({"status":"unavailable"})");

  directory.set_fails = online::DirectoryError::unreachable("down");
  (void)set_goal_answer("sub", *pending, std::nullopt, true, std::nullopt, directory.calls());
  auto view = goal_state_answer("sub", *pending, directory.calls());
  // The choice of no goal is shown as the string "none", not as null.
  EXPECT_EQ(view["goal"], "none");
  EXPECT_EQ(view["pending"], true);
}

TEST_F(GoalTest, UnusablePendingFilesStartEmpty) {
  // In turn: another format version, a missing `answers` member, text that is not JSON, and an
  // entry that is a number instead of an object. One bad entry discards the whole map, and all
  // four give the same log text.
  for (const char* text : {R"({"format_version": 2, "answers": {}})", R"({"format_version": 1})", "[",
                           R"({"format_version": 1, "answers": {"a": 3}})"}) {
    write_text(file(), text);
    // A new capture in each round keeps the count at one per file text.
    log::Capture capture;
    auto loaded = PendingGoals::load(dir.path());
    EXPECT_TRUE(loaded->snapshot().empty()) << text;
    EXPECT_EQ(capture.find(goal_target, "unsent goal corrupt or in another format; none is pending").size(), 1u)
        << text;
  }
}

}  // namespace
}  // namespace quillmost::plan
