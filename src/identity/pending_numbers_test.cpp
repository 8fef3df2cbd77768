/*
 * Checks the store against real files in a temporary folder: the exact text written, a restart
 * played by loading the same folder again, unusable input, and a folder that is not there. Log
 * output is captured to count how often a problem is reported. The fixture gives each test its own
 * folder and removes it afterwards.
 */
#include "identity/pending_numbers.hpp"

#include "common/log.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quillmost::identity {
namespace {

namespace fs = std::filesystem;

using quillmost::testing::read_text;
using quillmost::testing::write_text;

struct PendingFileTest : ::testing::Test {
  PendingFileTest() {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("pending_numbers_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, so that load starts
    // without a file.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~PendingFileTest() override { fs::remove_all(dir); }
  fs::path file() const { return dir / "rider-numbers-pending.json"; }
  fs::path dir;
};

TEST_F(PendingFileTest, KeptNumbersAreWrittenPrettyAndSurviveARestart) {
  log::Capture capture;
  auto state = PendingNumbers::load(dir);
  EXPECT_TRUE(state->snapshot().empty());
  // Loading without a file must not create one; the first keep_unsent does that.
  EXPECT_FALSE(fs::exists(file()));
  state->keep_unsent("b-rider", NumberChange{.ftp_w = 250, .source = NumberSource::Rider, .set_at = 100});
  // Kept second but expected first in the text, because the map orders its keys and "a-rider"
  // sorts before "b-rider".
  state->keep_unsent("a-rider", NumberChange{.rider_kg = 72.0, .source = NumberSource::Test, .set_at = 7});
  EXPECT_EQ(read_text(file()), R"({
  "format_version": 1,
  "accounts": {
    "a-rider": {
      "rider_kg": {
        "value": 72.0,
        "source": "test",
        "set_at": 7
      }
    },
    "b-rider": {
      "ftp": {
        "value": 250,
        "source": "rider",
        "set_at": 100
      }
    }
  }
})");
  EXPECT_TRUE(capture.records().empty());

  auto restarted = PendingNumbers::load(dir);
  EXPECT_EQ(restarted->unsent_for("b-rider").ftp, (Unsent<std::uint16_t>{250, NumberSource::Rider, 100}));
  EXPECT_EQ(restarted->unsent_for("a-rider").rider_kg->value, 72.0);
  EXPECT_TRUE(restarted->unsent_for("nobody").empty());

  // The copy equals what is kept, so the number goes and the account with it. After both calls the
  // file remains, holding an empty accounts object.
  restarted->forget_sent("a-rider", restarted->unsent_for("a-rider"));
  restarted->forget_sent("b-rider", restarted->unsent_for("b-rider"));
  EXPECT_EQ(read_text(file()), "{\n  \"format_version\": 1,\n  \"accounts\": {}\n}");
}

TEST_F(PendingFileTest, UnusableFilesAreReportedOnceAndSetAsideBeforeTheFirstWrite) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // Besides another version and a missing member, the cases hold 70000, above the 65535 a 16-bit
  // threshold can take; "manual", which is no source name; 1e400, which overflows a double; and
  // text after the end of the document.
  const Case cases[] = {
      {R"({"format_version":2,"accounts":{}})",
       "unsent rider numbers in a format this build does not read; none are pending"},
      {"{}", "unsent rider numbers corrupt; none are pending"},
      {R"({"format_version":1,"accounts":{"a":{"ftp":{"value":70000,"source":"rider","set_at":1}}}})",
       "unsent rider numbers corrupt; none are pending"},
      {R"({"format_version":1,"accounts":{"a":{"ftp":{"value":1,"source":"manual","set_at":1}}}})",
       "unsent rider numbers corrupt; none are pending"},
      {R"({"format_version":1,"accounts":{"a":{"rider_kg":{"value":1e400,"source":"rider","set_at":1}}}})",
       "unsent rider numbers corrupt; none are pending"},
      {R"({"format_version":1,"accounts":{}} trailing)", "unsent rider numbers corrupt; none are pending"},
  };
  for (const Case& c : cases) {
    // Removes the copy left by the previous case, so the one checked below must come from this
    // case.
    fs::remove(dir / "rider-numbers-pending.json.corrupt");
    write_text(file(), c.text);
    log::Capture capture;
    auto state = PendingNumbers::load(dir);
    EXPECT_TRUE(state->snapshot().empty()) << c.text;
    EXPECT_EQ(capture.find(numbers_log_target, c.message).size(), 1u) << c.text;
    EXPECT_EQ(read_text(file()), c.text);  // the load never changes the file

    // This write replaces the unusable file. The old text must then be found in the copy, while a
    // fresh load reads the new number back.
    state->keep_unsent("r", NumberChange{.ftp_w = 200, .source = NumberSource::Rider, .set_at = 1});
    EXPECT_EQ(read_text(dir / "rider-numbers-pending.json.corrupt"), c.text);
    EXPECT_EQ(PendingNumbers::load(dir)->unsent_for("r").ftp->value, 200);
  }
}

TEST_F(PendingFileTest, EmptyAccountsAndWholeNumberWeightsRead) {
  // The whole number 72 reads as the weight 72.0, a null threshold counts as absent, and the
  // unknown members "x" and "extra" are skipped.
  write_text(file(), R"({"format_version":1,"accounts":{"idle":{},"r":{"rider_kg":{"value":72,"source":"rider","set_at":3},"ftp":null,"x":1}},"extra":true})");
  auto state = PendingNumbers::load(dir);
  const auto all = state->snapshot();
  // "idle" counts although it holds no numbers: loading does not drop empty accounts.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all.at("idle").empty());
  EXPECT_EQ(all.at("r").rider_kg->value, 72.0);
  // There is nothing to match here; the account goes because its entry is empty.
  state->forget_sent("idle", Pending{});
  EXPECT_EQ(state->snapshot().count("idle"), 0u);
  EXPECT_FALSE(fs::exists(dir / "rider-numbers-pending.json.corrupt"));
}

TEST_F(PendingFileTest, AFailedWriteKeepsTheChangeInMemoryAndSaysSo) {
  // The folder does not exist, so the later save has nowhere to write.
  auto state = PendingNumbers::load(dir / "missing-folder");
  // Starts after the load, so the single record expected below comes from keep_unsent.
  log::Capture capture;
  state->keep_unsent("r", NumberChange{.ftp_w = 200, .source = NumberSource::Rider, .set_at = 1});
  EXPECT_EQ(state->unsent_for("r").ftp->value, 200);
  const auto said = capture.find(numbers_log_target, "could not keep the unsent rider numbers");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].field("error"));
}

}  // namespace
}  // namespace quillmost::identity
