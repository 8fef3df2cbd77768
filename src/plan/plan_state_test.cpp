#include "plan/plan_state.hpp"

#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quillmost::plan {
namespace {

struct FakePlanDirectory {
  std::optional<online::DirectoryError> plan_fails;
  std::optional<online::DirectoryError> levels_fails;
  nlohmann::json plan = {{"planned", true}, {"goal", "<i>gran fondo</i>"}};
  FocusLevels levels{{"vo2max", 2.5}};
  int asked = 0;

  PlanCalls calls() {
    return PlanCalls{.plan = [this]() -> std::expected<nlohmann::json, online::DirectoryError> {
                       ++asked;
                       if (plan_fails) return std::unexpected(*plan_fails);
                       return plan;
                     },
                     .levels = [this]() -> std::expected<FocusLevels, online::DirectoryError> {
                       if (levels_fails) return std::unexpected(*levels_fails);
                       return levels;
                     }};
  }
};

class PlanStateTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::shared_ptr<PlanAnswers> kept = load_plan_state(dir.path());
  FakePlanDirectory directory;
};

TEST_F(PlanStateTest, AFreshPlanIsKeptAndShownFromTheKeptCopyWhileTheDirectoryIsOut) {
  auto view = plan_state_answer("sub", *kept, directory.calls());
  EXPECT_EQ(view.dump(),
            R"({"status":"ready","plan":{"goal":"<i>gran fondo</i>","planned":true},"levels":{"vo2max":2.5},"cached":false})");

  directory.plan_fails = online::DirectoryError::sign_in();
  log::Capture capture;
  auto reloaded = load_plan_state(dir.path());
  view = plan_state_answer("sub", *reloaded, directory.calls());
  EXPECT_EQ(view["cached"], true);
  EXPECT_EQ(view["plan"]["goal"], "<i>gran fondo</i>");
  EXPECT_EQ(view["levels"]["vo2max"], 2.5);
  EXPECT_EQ(capture.find(training_progress_target, "the plan could not be asked").size(), 1u);
  EXPECT_EQ(plan_state_answer("other", *reloaded, directory.calls())["status"], "unavailable");
}

TEST_F(PlanStateTest, SignedOutAnswersUnavailableWithoutAskingEvenWithAKeptPlan) {
  (void)plan_state_answer("sub", *kept, directory.calls());
  directory.asked = 0;
  EXPECT_EQ(plan_state_answer(std::nullopt, *kept, directory.calls()).dump(), R"({"status":"unavailable"})");
  EXPECT_EQ(directory.asked, 0);
}

TEST_F(PlanStateTest, FailedLevelsWithNothingKeptAreNullAndAnyPlanShapeIsKeptAsReceived) {
  directory.levels_fails = online::DirectoryError::unreachable("down");
  directory.plan = 42;
  auto view = plan_state_answer("sub", *kept, directory.calls());
  EXPECT_EQ(view["plan"], 42);
  EXPECT_TRUE(view["levels"].is_null());
  EXPECT_EQ(kept->find("sub"), (PlanAnswer{.plan = 42, .levels = std::nullopt}));
}

TEST_F(PlanStateTest, TheSeventeenthAccountPushesTheOldestOut) {
  for (int i = 0; i <= 16; ++i) (void)plan_state_answer("a" + std::to_string(i), *kept, directory.calls());
  auto reloaded = load_plan_state(dir.path());
  EXPECT_EQ(reloaded->entries().size(), 16u);
  EXPECT_FALSE(reloaded->find("a0"));
  EXPECT_TRUE(reloaded->find("a16"));
}

}  // namespace
}  // namespace quillmost::plan
