/*
 * Tests the plan answer and the FTP reply with fake directory calls and real kept-answers files in
 * a temporary directory. The fakes read their result from fields of the fixture at the time of the
 * call, so a test can let one request succeed and the next fail. Stores are loaded again from the
 * same directory where a test needs to show that an answer or a cleared offer outlives the store
 * that held it.
 */
#include "plan/plan_state.hpp"

#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"
#include "plan/ride_answers.hpp"

#include <gtest/gtest.h>

namespace quillmost::plan {
namespace {

// A set error makes its call fail; otherwise the call returns the field's value. The calls capture
// this object's address, so it must stay in place while they are used.
struct FakePlanDirectory {
  std::optional<online::DirectoryError> plan_fails;
  std::optional<online::DirectoryError> levels_fails;
  nlohmann::json plan = {{"planned", true}, {"goal", "<i>gran fondo</i>"}};
  FocusLevels levels{{"vo2max", 2.5}};
  int asked = 0;

  PlanCalls calls() {
    return PlanCalls{.plan = [this]() -> std::expected<nlohmann::json, online::DirectoryError> {
                       // Counts plan calls, failed ones included; levels calls are not counted.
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
  // Must stay below dir: members are initialised in order of declaration, and the load needs the
  // directory's path.
  std::shared_ptr<PlanAnswers> kept = load_plan_state(dir.path());
  FakePlanDirectory directory;
};

TEST_F(PlanStateTest, AFreshPlanIsKeptAndShownFromTheKeptCopyWhileTheDirectoryIsOut) {
  auto view = plan_state_answer("sub", *kept, directory.calls());
  // The plan was given as planned, goal but comes out as goal, planned, because nlohmann::json
  // sorts object keys. The outer view is ordered_json and keeps the order in which its members
  // were written.
  EXPECT_EQ(view.dump(),
            R"({"status":"ready","plan":{"goal":"<i>gran fondo</i>","planned":true},"levels":{"vo2max":2.5},"cached":false})");

  directory.plan_fails = online::DirectoryError::sign_in();
  log::Capture capture;
  // A second store read from disk shows that the fallback does not depend on the first store's
  // memory.
  auto reloaded = load_plan_state(dir.path());
  view = plan_state_answer("sub", *reloaded, directory.calls());
  EXPECT_EQ(view["cached"], true);
  EXPECT_EQ(view["plan"]["goal"], "<i>gran fondo</i>");
  EXPECT_EQ(view["levels"]["vo2max"], 2.5);
  EXPECT_EQ(capture.find(training_progress_target, "the plan could not be asked").size(), 1u);
  // The fallback goes by account, so another account does not get the plan kept for "sub".
  EXPECT_EQ(plan_state_answer("other", *reloaded, directory.calls())["status"], "unavailable");
}

TEST_F(PlanStateTest, SignedOutAnswersUnavailableWithoutAskingEvenWithAKeptPlan) {
  (void)plan_state_answer("sub", *kept, directory.calls());
  // The request above filled the store and counted one call, so the count starts again from zero
  // here.
  directory.asked = 0;
  EXPECT_EQ(plan_state_answer(std::nullopt, *kept, directory.calls()).dump(), R"({"status":"unavailable"})");
  EXPECT_EQ(directory.asked, 0);
}

TEST_F(PlanStateTest, FailedLevelsWithNothingKeptAreNullAndAnyPlanShapeIsKeptAsReceived) {
  // With no earlier answer to borrow levels from, they stay none and show as null, while the plan
  // is still kept. The plan of 42 shows that its shape is not checked.
  directory.levels_fails = online::DirectoryError::unreachable("down");
  directory.plan = 42;
  auto view = plan_state_answer("sub", *kept, directory.calls());
  EXPECT_EQ(view["plan"], 42);
  EXPECT_TRUE(view["levels"].is_null());
  EXPECT_EQ(kept->find("sub"), (PlanAnswer{.plan = 42, .levels = std::nullopt}));
}

TEST_F(PlanStateTest, TheSeventeenthAccountPushesTheOldestOut) {
  // Counting from 0 to 16 gives 17 accounts against a cap of 16, so a0, the oldest, is dropped.
  for (int i = 0; i <= 16; ++i) (void)plan_state_answer("a" + std::to_string(i), *kept, directory.calls());
  auto reloaded = load_plan_state(dir.path());
  EXPECT_EQ(reloaded->entries().size(), 16u);
  EXPECT_FALSE(reloaded->find("a0"));
  EXPECT_TRUE(reloaded->find("a16"));
}

// The threshold offer answer: what is sent, what the rider is told, and
// which kept ride answers lose the offer.
class FtpAnswerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  RideAnswers kept;
  std::vector<std::pair<std::int64_t, std::string>> sent;
  std::optional<online::DirectoryError> fails;

  void SetUp() override { load_ride_answers(dir.path(), kept); }

  SendFtpAnswer send() {
    return [this](std::int64_t id, std::string_view answer)
               -> std::expected<identity::RiderNumbers, online::DirectoryError> {
      // Recorded before the failure is returned, so an empty list proves that no call was made at
      // all.
      sent.emplace_back(id, std::string(answer));
      if (fails) return std::unexpected(*fails);
      return identity::RiderNumbers{.ftp_w = 250};
    };
  }

  // Progress and analysis are filled as well, so a test can see that clearing an offer leaves the
  // rest of the answer alone.
  void keep_offer(std::string uid, nlohmann::json offer) {
    keep_upload_answer(kept, std::move(uid),
                       store::UploadAnswer{.progress = nlohmann::json{{"xp", 10}},
                                           .ftp_update = std::move(offer),
                                           .analysis = nlohmann::json("steady")});
  }
};

// The refusal quotes the answer, so that an empty or blank one still shows.
TEST_F(FtpAnswerTest, OnlyUsedOrKeptIsSent) {
  // The match is exact: "Used" fails on its capital and " kept" on its leading blank.
  for (const std::string answer : {"maybe", "", "Used", " kept"}) {
    auto answered = answer_ftp_update_for(send(), kept, 7, answer);
    ASSERT_FALSE(answered) << answer;
    EXPECT_EQ(answered.error().message(), "\"" + answer + "\" is not an answer to an FTP update");
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(FtpAnswerTest, DirectoryFailuresAnswerTheirReasonAndChangeNothing) {
  const struct {
    online::DirectoryError error;
    std::string reason;
  } cases[] = {
      {online::DirectoryError::sign_in(), "not_signed_in"},
      {online::DirectoryError::unreachable("timed out after 10 s"), "unreachable"},
      {online::DirectoryError::refused("offer_expired", "That offer has gone.", ""), "offer_expired"},
  };
  for (const auto& c : cases) {
    // Keeping the same uid replaces its entry, so each round starts with offer 7 in place.
    keep_offer("ride-a", {{"id", 7}, {"ftp_w", 260}});
    fails = c.error;
    auto answered = answer_ftp_update_for(send(), kept, 7, "used");
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message(), c.reason);
    // The offer must survive a failed send, or the rider could not answer it again.
    EXPECT_EQ(find_kept_answer(kept, "ride-a")->ftp_update["id"], 7) << c.reason;
  }
}

TEST_F(FtpAnswerTest, TheAnsweredOfferIsClearedFromEveryRideThatCarriesItAndOnlyThat) {
  keep_offer("same", {{"id", 7}, {"ftp_w", 260}});
  keep_offer("same-again", {{"id", 7}, {"ftp_w", 262}});
  // 7.0 is a JSON float, so neither integer comparison accepts it, although it equals 7 as a
  // number.
  keep_offer("float-id", {{"id", 7.0}, {"ftp_w", 260}});
  keep_offer("no-id", {{"ftp_w", 260}});
  keep_offer("other", {{"id", 8}, {"ftp_w", 270}});
  // This id does not fit a signed 64-bit integer; it is compared as unsigned and differs from 7.
  keep_offer("huge", {{"id", std::numeric_limits<std::uint64_t>::max()}});

  auto answered = answer_ftp_update_for(send(), kept, 7, "kept");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(answered->dump(), R"({"answer":"kept","current":{"ftp_w":250}})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::pair<std::int64_t, std::string>{7, "kept"}));

  RideAnswers reloaded;
  load_ride_answers(dir.path(), reloaded);
  // The same checks run on memory and on the reloaded file, since an edit has to change both.
  for (const auto* answers : {&kept, &reloaded}) {
    EXPECT_TRUE(find_kept_answer(*answers, "same")->ftp_update.is_null());
    EXPECT_TRUE(find_kept_answer(*answers, "same-again")->ftp_update.is_null());
    EXPECT_EQ(find_kept_answer(*answers, "same")->progress["xp"], 10);
    EXPECT_EQ(find_kept_answer(*answers, "same")->analysis, "steady");
    EXPECT_FALSE(find_kept_answer(*answers, "float-id")->ftp_update.is_null());
    EXPECT_FALSE(find_kept_answer(*answers, "no-id")->ftp_update.is_null());
    EXPECT_EQ(find_kept_answer(*answers, "other")->ftp_update["id"], 8);
    EXPECT_FALSE(find_kept_answer(*answers, "huge")->ftp_update.is_null());
  }
  // Clearing keeps each ride's age: the oldest is still the oldest.
  EXPECT_EQ(kept.entries().front().key, "same");
}

}  // namespace
}  // namespace quillmost::plan
