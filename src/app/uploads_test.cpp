/*
 * Tests how upload answers are kept in a file: which ones survive the cap, in what order, and what
 * a file of another shape yields. Each test loads from a fresh temporary folder, so no state
 * passes between them.
 */
#include "app/uploads.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quillmost::app {
namespace {

store::UploadAnswer answer(int n) {
  return store::UploadAnswer{.progress = nlohmann::json{{"n", n}}, .ftp_update = std::nullopt, .analysis = n};
}

TEST(KeptRideAnswers, TheNewestTwentyAreKeptInTheFileAndReadAtTheNextStart) {
  quillmost::testing::TempDir dir;
  {
    plan::RideAnswers kept;
    plan::load_ride_answers(dir.path(), kept);
    // With a cap of twenty, 22 answers push out uid-1 and uid-2 and leave uid-3 to uid-22.
    for (int n = 1; n <= 22; ++n) kept.keep(fmt::format("uid-{}", n), answer(n));
    kept.keep("uid-3", answer(30));  // kept again: the newest now, once
    EXPECT_EQ(kept.find("uid-3")->analysis, 30);
  }
  // A second object sees only what reached the file, the first being gone by now.
  plan::RideAnswers next;
  plan::load_ride_answers(dir.path(), next);
  EXPECT_FALSE(next.find("uid-1"));
  EXPECT_FALSE(next.find("uid-2"));
  EXPECT_TRUE(next.find("uid-4"));  // the oldest now: uid-3 moved to the end
  ASSERT_TRUE(next.find("uid-5"));
  EXPECT_EQ(next.find("uid-5")->progress, (nlohmann::json{{"n", 5}}));
  EXPECT_EQ(next.find("uid-5")->ftp_update, std::nullopt);
  EXPECT_EQ(next.find("uid-3")->analysis, 30);
  auto file = nlohmann::json::parse(quillmost::testing::read_text(dir.path() / "ride-answers.json"));
  EXPECT_EQ(file["format_version"], 1);
  EXPECT_EQ(file["entries"].size(), plan::ride_answers_cap);
  EXPECT_EQ(file["entries"].back()[0], "uid-3");
}

TEST(KeptRideAnswers, AFileThatIsNotOursIsEmpty) {
  // In turn: a number where the answer belongs, a number as the uid, another format version, and
  // text that does not parse.
  for (const char* text : {R"({"format_version":1,"entries":[["uid-1",5]]})",
                           R"({"format_version":1,"entries":[[1,{}]]})", R"({"format_version":2,"entries":[]})",
                           "not json"}) {
    SCOPED_TRACE(text);
    quillmost::testing::TempDir dir;
    quillmost::testing::write_text(dir.path() / "ride-answers.json", text);
    plan::RideAnswers kept;
    plan::load_ride_answers(dir.path(), kept);
    EXPECT_FALSE(kept.find("uid-1"));
  }
}

}  // namespace
}  // namespace quillmost::app
