/*
 * Runs the felt-effort calls against a temporary store and a scripted directory, then compares
 * what was sent with what is still kept. Most tests make rides through the fixture, answer or
 * flush with the fake's function, and read both lists afterwards. Loading the pending list again
 * from the same folder checks the file, whereas the fixture's own `pending` shows the state in
 * memory. The last test reads the directory's JSON answer without any fixture.
 */
#include "plan/felt_effort.hpp"

#include "common/log.hpp"
#include "common/testing/files.hpp"
#include "store/ride_rows.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmost::plan {
namespace {

// A call is recorded before its failure is looked up, so `sent` lists refused and unreachable
// attempts as well as delivered ones. A uid with no entry in `fails` gets `answer`.
struct FakeFeltDirectory {
  std::vector<std::pair<std::string, std::string>> sent;
  std::map<std::string, online::DirectoryError> fails;  // by uid
  FeltAnswer answer{.change = std::nullopt, .recomputed = true};

  // The function holds `this`, so the fake must outlive it, and a later change to `fails` or
  // `answer` also affects functions handed out before.
  PostFelt post() {
    return [this](std::string_view uid, std::string_view felt) -> std::expected<FeltAnswer, online::DirectoryError> {
      sent.emplace_back(uid, felt);
      if (auto f = fails.find(std::string(uid)); f != fails.end()) return std::unexpected(f->second);
      return answer;
    };
  }
};

class FeltEffortTest : public ::testing::Test {
 protected:
  // A finished ride, uploaded or not; its id and uid.
  std::pair<std::int64_t, std::string> ride(bool uploaded) {
    // The counter rises before it is used, so a test's rides get 1001, 1002 and so on, never the
    // same number twice.
    auto ride = store::testing::finished_ride(t.store(), "ride", ++started);
    if (uploaded) {
      EXPECT_TRUE(store::set_ride_uploaded_at(t.store(), ride.id, 100));
    }
    return {ride.id.value, ride.uid};
  }
  // A mutex cannot be copied, so every SharedStore made here works with the fixture's one `lock`.
  store::SharedStore shared() { return {lock, t.store()}; }

  store::testing::TempStore t;
  std::mutex lock;
  std::int64_t started = 1000;
  // Members are initialised in declaration order: `t` has to stay above this line, because its
  // folder is read here.
  std::shared_ptr<PendingFelt> pending = PendingFelt::load(t.folder());
  FakeFeltDirectory directory;
};

TEST_F(FeltEffortTest, BadWordsAndUnknownRidesKeepNothing) {
  const auto [id, uid] = ride(true);
  struct Case {
    std::int64_t id;
    std::string_view felt;
    std::string_view text;
  };
  // The words fail on a capital letter, on a space where "very_hard" has an underscore, and on
  // being empty. The last case has a good word but an id that no ride has; its empty `text`
  // selects the "no ride" message below.
  const Case cases[] = {
      {id, "Hard", "Hard is not a felt effort"},
      {id, "very hard", "very hard is not a felt effort"},
      {id, "", " is not a felt effort"},
      {id + 100, "hard", ""},
  };
  for (const auto& c : cases) {
    auto answer = answer_felt_effort_body(shared(), c.id, c.felt, directory.post(), *pending, "sub");
    ASSERT_FALSE(answer) << c.felt;
    EXPECT_EQ(answer.error().message(), c.text.empty() ? "no ride " + std::to_string(c.id) : std::string(c.text)) << c.felt;
  }
  // The ride is uploaded and the fake would accept anything, so only a check made before keeping
  // and sending can leave both lists empty.
  EXPECT_TRUE(pending->snapshot().empty());
  EXPECT_TRUE(directory.sent.empty());
}

TEST_F(FeltEffortTest, AnUploadedRideIsAnsweredAtOnceAndARefusalIsTheErrorAndDropsIt) {
  const auto [id, uid] = ride(true);
  // An absent `from` has to appear as null instead of being left out, the whole number 3 is
  // written as 3.0 because `to` is a double, and the markup in `reason` comes through unchanged.
  directory.answer.change = LevelChangeWire{.focus = "tempo", .from = std::nullopt, .to = 3, .reason = "<b>up</b>"};
  auto answer = answer_felt_effort_body(shared(), id, "hard", directory.post(), *pending, "sub");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"status":"answered","change":{"focus":"tempo","from":null,"to":3.0,"reason":"<b>up</b>"},"recomputed":true})");
  EXPECT_TRUE(pending->snapshot().empty());

  // A refusal is final: its first argument becomes the error's message and nothing is kept for
  // another try.
  directory.fails.emplace(uid, online::DirectoryError::refused("ride_unknown", "No.", ""));
  auto refused = answer_felt_effort_body(shared(), id, "easy", directory.post(), *pending, "sub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "ride_unknown");
  EXPECT_TRUE(pending->snapshot().empty());

  // The uid already has the refusal from the step above; `emplace` would leave that in place, so
  // the entry is assigned over.
  directory.fails.insert_or_assign(uid, online::DirectoryError::unreachable("down"));
  auto kept = answer_felt_effort_body(shared(), id, "easy", directory.post(), *pending, "sub");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), R"({"status":"pending"})");
  EXPECT_EQ(PendingFelt::load(t.folder())->snapshot(), (std::vector<PendingAnswer>{{"sub", uid, "easy"}}));
}

TEST_F(FeltEffortTest, ARideNotYetUploadedKeepsOneAnswerUntilTheFlushAfterItsUpload) {
  const auto [id, uid] = ride(false);
  // The second word replaces the first for the same account and ride, so one entry with "all_out"
  // remains and "hard" is never sent.
  for (const char* felt : {"hard", "all_out"}) {
    auto answer = answer_felt_effort_body(shared(), id, felt, directory.post(), *pending, "sub");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"status":"pending"})");
  }
  EXPECT_TRUE(directory.sent.empty());
  EXPECT_EQ(pending->snapshot(), (std::vector<PendingAnswer>{{"sub", uid, "all_out"}}));

  flush_pending_felt("sub", *pending, shared(), directory.post());
  EXPECT_TRUE(directory.sent.empty());  // not uploaded yet
  // From here the ride counts as uploaded, so in the next flush only the missing account can hold
  // the answer back.
  ASSERT_TRUE(store::set_ride_uploaded_at(t.store(), store::RideId{id}, 200));
  flush_pending_felt(std::nullopt, *pending, shared(), directory.post());
  EXPECT_TRUE(directory.sent.empty());  // nobody signed in
  flush_pending_felt("sub", *pending, shared(), directory.post());
  EXPECT_EQ(directory.sent, (std::vector<std::pair<std::string, std::string>>{{uid, "all_out"}}));
  EXPECT_TRUE(PendingFelt::load(t.folder())->snapshot().empty());
}

TEST_F(FeltEffortTest, TheFlushSendsInOrderSkipsOtherAccountsDropsRefusalsAndStopsWhenOut) {
  // All four rides are uploaded, so upload state plays no part. Flushing for "sub" sends a's
  // answer, kept signed out, and drops it on refusal; passes over b, which belongs to "other";
  // fails to reach the directory for c and stops there. d is therefore not tried, and b, c and d
  // stay kept in their old order.
  const auto a = ride(true), b = ride(true), c = ride(true), d = ride(true);
  pending->keep_pending_felt("", a.second, "easy");
  pending->keep_pending_felt("other", b.second, "hard");
  pending->keep_pending_felt("sub", c.second, "moderate");
  pending->keep_pending_felt("sub", d.second, "very_hard");
  directory.fails.emplace(a.second, online::DirectoryError::refused("late", "", ""));
  directory.fails.emplace(c.second, online::DirectoryError::unreachable("down"));
  log::Capture capture;
  flush_pending_felt("sub", *pending, shared(), directory.post());
  EXPECT_EQ(directory.sent, (std::vector<std::pair<std::string, std::string>>{{a.second, "easy"},
                                                                              {c.second, "moderate"}}));
  EXPECT_EQ(capture.find(felt_effort_target, "the directory refused a felt effort; dropping it").size(), 1u);
  EXPECT_EQ(capture.find(felt_effort_target, "felt efforts are kept for the next sign-in").size(), 1u);
  EXPECT_EQ(pending->snapshot(), (std::vector<PendingAnswer>{{"other", b.second, "hard"},
                                                             {"sub", c.second, "moderate"},
                                                             {"sub", d.second, "very_hard"}}));
}

TEST(FeltAnswerTest, ChangeMayBeMissingButRecomputedIsRequired) {
  auto without_change = json::read_text<FeltAnswer>(R"({"recomputed": true})");
  ASSERT_TRUE(without_change);
  EXPECT_FALSE(without_change->change);
  EXPECT_FALSE(json::read_text<FeltAnswer>(R"({"change": null})"));
  // The nested change lacks `reason`, and an incomplete change fails the whole answer instead of
  // being read as no change.
  EXPECT_FALSE(json::read_text<FeltAnswer>(R"({"recomputed": true, "change": {"focus": "x", "to": 1}})"));
}

}  // namespace
}  // namespace quillmost::plan
