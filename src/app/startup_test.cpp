/*
 * Checks with fake steps that start-up keeps its order, stops at a failure marked Stop with that
 * step's sentence, and carries on past failures marked Log.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

namespace quillmost::app {
namespace {

using OnFailure = StartupStep::OnFailure;

// Fakes of the later subsystems: each records that it ran and answers as set.
struct Fakes {
  std::vector<std::string> ran;
  // The step holds a pointer to this Fakes, so the object must outlive the run.
  StartupStep step(std::string name, bool ok, OnFailure on_failure = OnFailure::Stop, std::string error = "") {
    return StartupStep{name,
                       [this, name, ok, error]() -> std::expected<void, AppError> {
                         // Recorded before the answer is chosen, so a failing step is listed in
                         // ran too.
                         ran.push_back(name);
                         if (ok) return {};
                         return std::unexpected(AppError(error));
                       },
                       on_failure};
  }
};

TEST(Startup, StepsRunInOrderAndAStoppingFailureEndsStartUpWithItsSentence) {
  Fakes f;
  auto done = run_startup({f.step("data directory", true), f.step("ride database", false, OnFailure::Stop,
                                                                     "opening the ride database"),
                           f.step("sign-in", true)});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "opening the ride database");
  // The failed step is listed but "sign-in" is not, which shows that nothing ran after the stop.
  EXPECT_EQ(f.ran, (std::vector<std::string>{"data directory", "ride database"}));
}

TEST(Startup, TheCredentialStoreKeepAwakeAndSharingFileOnlyLog) {
  Fakes f;
  auto done = run_startup({f.step("credential store", false, OnFailure::Log, "no store"),
                           f.step("usage sharing file", false, OnFailure::Log, "unreadable"),
                           f.step("keep awake", false, OnFailure::Log, "refused"), f.step("last", true)});
  EXPECT_TRUE(done);
  // Three logged failures and the last step make four.
  EXPECT_EQ(f.ran.size(), 4u);
}

}  // namespace
}  // namespace quillmost::app
