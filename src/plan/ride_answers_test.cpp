/*
 * Checks how ride answers are kept, read back and shown in the progress view. Where a test keeps
 * an answer, it does so through one store and then loads a second one from the same folder, so the
 * expectations on the second store cover what reached the file and not what memory still held. The
 * remaining tests write "ride-answers.json" by hand to see which contents are refused. Each test
 * has a temporary folder of its own, and each store is loaded from it before it is used.
 */
#include "plan/ride_answers.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

namespace quillmost::plan {
namespace {

TEST(RideAnswers, TheProgressViewReadsTheKeptAnswerWhichSurvivesARestart) {
  store::testing::TempStore t;
  std::mutex lock;
  const store::SharedStore shared{lock, t.store()};
  // Both names are needed: the progress view is asked by the database id, while answers are kept
  // under the uid.
  const auto [id, uid] = store::testing::finished_ride(t.store(), "Tempo", 1000);

  RideAnswers answers;
  load_ride_answers(t.folder(), answers);
  // A finished ride without a kept answer is "pending"; it does not need an entry in the file for
  // that.
  EXPECT_EQ((*ride_progress_body(shared, answers, id.value))["status"], "pending");

  keep_upload_answer(answers, uid,
                     store::UploadAnswer{.progress = nlohmann::json{{"level", 2}}, .ftp_update = std::nullopt,
                                         .analysis = "<b>good</b>"});
  RideAnswers reloaded;
  load_ride_answers(t.folder(), reloaded);
  auto ready = ride_progress_body(shared, reloaded, id.value);
  ASSERT_TRUE(ready);
  // The whole text is compared, so the order of the members counts too, and an absent ftp_update
  // has to appear as null.
  EXPECT_EQ(ready->dump(), R"({"status":"ready","progress":{"level":2},"ftp_update":null,"analysis":"<b>good</b>"})");
  EXPECT_EQ(ride_progress_body(shared, reloaded, 999).error().message(), "no ride 999");
}

TEST(RideAnswers, TheTwentyFirstRideDropsTheOldest) {
  testing::TempDir dir;
  RideAnswers answers;
  load_ride_answers(dir.path(), answers);
  // The loop runs from 0 to 20, which makes 21 answers against a cap of 20: u0 falls out and u1 to
  // u20 remain.
  for (int i = 0; i <= 20; ++i) keep_upload_answer(answers, "u" + std::to_string(i), store::UploadAnswer{});
  RideAnswers reloaded;
  load_ride_answers(dir.path(), reloaded);
  EXPECT_EQ(reloaded.entries().size(), 20u);
  EXPECT_FALSE(find_kept_answer(reloaded, "u0"));
  EXPECT_TRUE(find_kept_answer(reloaded, "u20"));
}

// The number goes into both progress and analysis, so a test can tell which answer it got back
// from either member.
store::UploadAnswer answer(int n) {
  return store::UploadAnswer{.progress = nlohmann::json{{"n", n}}, .ftp_update = std::nullopt, .analysis = n};
}

TEST(KeptRideAnswers, TheNewestTwentyAreKeptInTheFileAndReadAtTheNextStart) {
  quillmost::testing::TempDir dir;
  {
    RideAnswers kept;
    load_ride_answers(dir.path(), kept);
    // Of 22 answers uid-1 and uid-2 fall out, leaving uid-3 to uid-22. Keeping uid-3 again moves
    // it without adding an entry, so the file ends with uid-4 to uid-22 and then uid-3, still 20.
    for (int n = 1; n <= 22; ++n) kept.keep(fmt::format("uid-{}", n), answer(n));
    kept.keep("uid-3", answer(30));  // kept again: the newest now, once
    EXPECT_EQ(kept.find("uid-3")->analysis, 30);
  }
  RideAnswers next;
  load_ride_answers(dir.path(), next);
  EXPECT_FALSE(next.find("uid-1"));
  EXPECT_FALSE(next.find("uid-2"));
  EXPECT_TRUE(next.find("uid-4"));  // the oldest now: uid-3 moved to the end
  ASSERT_TRUE(next.find("uid-5"));
  EXPECT_EQ(next.find("uid-5")->progress, (nlohmann::json{{"n", 5}}));
  EXPECT_EQ(next.find("uid-5")->ftp_update, std::nullopt);
  EXPECT_EQ(next.find("uid-3")->analysis, 30);
  auto file = nlohmann::json::parse(quillmost::testing::read_text(dir.path() / "ride-answers.json"));
  EXPECT_EQ(file["format_version"], 1);
  EXPECT_EQ(file["entries"].size(), ride_answers_cap);
  // Entries are pairs of uid and answer, oldest first, so the last pair names the answer kept most
  // recently.
  EXPECT_EQ(file["entries"].back()[0], "uid-3");
}

TEST(KeptRideAnswers, AFileThatIsNotOursIsEmpty) {
  // In turn: an answer that is no object, a uid that is no string, another format version, and
  // text that is not JSON. The first does name uid-1, so finding nothing shows that the entry was
  // refused.
  for (const char* text : {R"({"format_version":1,"entries":[["uid-1",5]]})",
                           R"({"format_version":1,"entries":[[1,{}]]})", R"({"format_version":2,"entries":[]})",
                           "not json"}) {
    SCOPED_TRACE(text);
    quillmost::testing::TempDir dir;
    quillmost::testing::write_text(dir.path() / "ride-answers.json", text);
    RideAnswers kept;
    load_ride_answers(dir.path(), kept);
    EXPECT_FALSE(kept.find("uid-1"));
  }
}

// An answer must carry its analysis (null is one); without it the record is
// refused with the reader's own message, and the file is not ours.
TEST(KeptRideAnswers, AnAnswerWithoutItsAnalysisIsRefused) {
  struct Case {
    std::string answer;
    std::optional<std::string> refusal;
  };
  // Only analysis is required: the last case leaves out the other two members and is still read,
  // and an unknown member such as "later" is skipped. Column 35 in the refusal is the closing
  // brace of that text, where the reader knows that the member is missing.
  const std::vector<Case> cases{
      {R"({"progress":null,"ftp_update":null,"analysis":null})", std::nullopt},
      {R"({"progress":{"n":1},"ftp_update":null,"analysis":"<b>ok</b>","later":true})", std::nullopt},
      {R"({"progress":null,"ftp_update":null})", "missing field `analysis` at line 1 column 35"},
      {R"({"analysis":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto read = json::read_text<store::UploadAnswer>(c.answer);
    if (c.refusal) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), *c.refusal);
    } else {
      ASSERT_TRUE(read) << read.error().message();
    }
    quillmost::testing::TempDir dir;
    // The same text becomes the answer of uid-1 in an otherwise valid file, so the file must be
    // accepted or refused exactly as the record alone was.
    quillmost::testing::write_text(dir.path() / "ride-answers.json",
                                   R"({"format_version":1,"entries":[["uid-1",)" + c.answer + "]]}");
    RideAnswers kept;
    load_ride_answers(dir.path(), kept);
    EXPECT_EQ(kept.find("uid-1").has_value(), !c.refusal.has_value());
  }
}

}  // namespace
}  // namespace quillmost::plan
