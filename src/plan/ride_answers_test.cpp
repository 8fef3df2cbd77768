#include "plan/ride_answers.hpp"

#include "common/testing/temp_dir.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmost::plan {
namespace {

TEST(RideAnswers, TheProgressViewReadsTheKeptAnswerWhichSurvivesARestart) {
  store::testing::TempStore t;
  std::mutex lock;
  const store::SharedStore shared{lock, t.store()};
  const auto [id, uid] = store::testing::finished_ride(t.store(), "Tempo", 1000);

  RideAnswers answers;
  load_ride_answers(t.folder(), answers);
  EXPECT_EQ((*ride_progress_body(shared, answers, id.value))["status"], "pending");

  keep_upload_answer(answers, uid,
                     store::UploadAnswer{.progress = nlohmann::json{{"level", 2}}, .ftp_update = std::nullopt,
                                         .analysis = "<b>good</b>"});
  RideAnswers reloaded;
  load_ride_answers(t.folder(), reloaded);
  auto ready = ride_progress_body(shared, reloaded, id.value);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->dump(), R"({"status":"ready","progress":{"level":2},"ftp_update":null,"analysis":"<b>good</b>"})");
  EXPECT_EQ(ride_progress_body(shared, reloaded, 999).error().message(), "no ride 999");
}

TEST(RideAnswers, TheTwentyFirstRideDropsTheOldest) {
  testing::TempDir dir;
  RideAnswers answers;
  load_ride_answers(dir.path(), answers);
  for (int i = 0; i <= 20; ++i) keep_upload_answer(answers, "u" + std::to_string(i), store::UploadAnswer{});
  RideAnswers reloaded;
  load_ride_answers(dir.path(), reloaded);
  EXPECT_EQ(reloaded.entries().size(), 20u);
  EXPECT_FALSE(find_kept_answer(reloaded, "u0"));
  EXPECT_TRUE(find_kept_answer(reloaded, "u20"));
}

}  // namespace
}  // namespace quillmost::plan
