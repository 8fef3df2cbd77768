/*
 * Exercises the kept-answers store against real files in a temporary directory, with plan answers
 * as the stored type. The tests change one store and then load a second from the same path, so
 * they check what reached the disk as well as what memory holds. The cases follow the store's
 * life: the load, keeps that reorder and trim, and a write that fails and is made good by the next
 * one.
 */
#include "plan/kept_answers.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "plan/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillmost::plan {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

PlanAnswer plan_of(int n) { return PlanAnswer{.plan = {{"week", n}}, .levels = std::nullopt}; }

// Keys in stored order, oldest first, so one vector comparison checks both which entries survive
// and their age.
std::vector<std::string> keys_of(const KeptAnswers<PlanAnswer>& store) {
  std::vector<std::string> keys;
  for (const auto& e : store.entries()) keys.push_back(e.key);
  return keys;
}

class KeptAnswersTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "plan-state.json"; }
  testing::TempDir dir;
};

TEST_F(KeptAnswersTest, MissingFileIsEmptyAndSilentAndTheFirstKeepWritesThePrettyDocument) {
  log::Capture capture;
  KeptAnswers<PlanAnswer> store(16);
  store.load(file());
  EXPECT_TRUE(store.entries().empty());
  // A missing file is the normal first start, so it must not be reported as unreadable, and the
  // load alone must not create it.
  EXPECT_TRUE(capture.find(training_progress_target, "kept answers unreadable; none are kept").empty());
  EXPECT_FALSE(fs::exists(file()));

  store.keep("sub-1", PlanAnswer{.plan = nlohmann::json::array(), .levels = FocusLevels{{"tempo", 3.5}, {"sprint", std::nullopt}}});
  // The whole text is compared, so indentation and member order are part of the format. The levels
  // were given as tempo, sprint but come out as sprint, tempo, because the map orders them by
  // name; a level without a number is written as null.
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"format_version\": 1,\n"
            "  \"entries\": [\n"
            "    [\n"
            "      \"sub-1\",\n"
            "      {\n"
            "        \"plan\": [],\n"
            "        \"levels\": {\n"
            "          \"sprint\": null,\n"
            "          \"tempo\": 3.5\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(fs::exists(dir.path() / "plan-state.json.tmp"));

  KeptAnswers<PlanAnswer> again(16);
  again.load(file());
  EXPECT_EQ(again.find("sub-1"), store.find("sub-1"));
}

TEST_F(KeptAnswersTest, UnusableFilesStartEmptyWithTheCorruptTextAndStayUntilTheNextKeep) {
  const std::string corrupt = "kept answers corrupt or in another format; none are kept";
  const std::string cases[] = {
      "",
      "not json",
      R"({"format_version": 1})",
      R"({"format_version": 2, "entries": []})",
      R"({"format_version": 1, "entries": [["k"]]})",
      R"({"format_version": 1, "entries": [[7, {"plan": 1, "levels": null}]]})",
      R"({"format_version": 1, "entries": [["k", {"levels": null}]]})",
      R"({"format_version": 1, "entries": [], "entries": []})",
  };
  // The texts fail at different depths: one entry has a single element where two are needed, one
  // has the number 7 as its key, one answer lacks its plan. Version 2 gets the corrupt text too,
  // since the file rules hold no separate text for another version.
  for (const auto& text : cases) {
    write_text(file(), text);
    log::Capture capture;
    KeptAnswers<PlanAnswer> store(16);
    store.load(file());
    EXPECT_TRUE(store.entries().empty()) << text;
    EXPECT_EQ(capture.find(training_progress_target, corrupt).size(), 1u) << text;
    // Loading leaves the unusable bytes alone; the keep below is what replaces them.
    EXPECT_EQ(read_text(file()), text);
    store.keep("k", plan_of(1));
    KeptAnswers<PlanAnswer> reread(16);
    reread.load(file());
    EXPECT_EQ(reread.find("k"), plan_of(1)) << text;
  }
}

TEST_F(KeptAnswersTest, KeepMovesAKeyToTheNewestPlaceAndTheCapDropsTheOldest) {
  KeptAnswers<PlanAnswer> store(3);
  store.load(file());
  for (int i = 0; i < 3; ++i) store.keep("k" + std::to_string(i), plan_of(i));
  // Keeping k0 again removes its old entry before adding the new one, so the size stays at 3 and
  // the cap drops nothing.
  store.keep("k0", plan_of(10));
  EXPECT_EQ(keys_of(store), (std::vector<std::string>{"k1", "k2", "k0"}));
  EXPECT_EQ(store.find("k0"), plan_of(10));

  // A fourth key makes 4 entries against a cap of 3, so the front one, by now k1, is dropped.
  store.keep("k3", plan_of(3));
  EXPECT_EQ(keys_of(store), (std::vector<std::string>{"k2", "k0", "k3"}));
  EXPECT_FALSE(store.find("k1"));

  KeptAnswers<PlanAnswer> reread(3);
  reread.load(file());
  EXPECT_EQ(keys_of(reread), keys_of(store));
}

TEST_F(KeptAnswersTest, AnOverfullFileLoadsWholeAndTheNextKeepTrimsIt) {
  KeptAnswers<PlanAnswer> writer(30);
  writer.load(file());
  for (int i = 0; i < 30; ++i) writer.keep("k" + std::to_string(i), plan_of(i));

  KeptAnswers<PlanAnswer> store(16);
  store.load(file());
  EXPECT_EQ(store.entries().size(), 30u);
  // The 30 loaded entries and the new one make 31; keeping the last 16 drops the first 15, k0 to
  // k14, so k15 becomes the oldest.
  store.keep("new", plan_of(99));
  const auto keys = keys_of(store);
  ASSERT_EQ(keys.size(), 16u);
  EXPECT_EQ(keys.front(), "k15");
  EXPECT_EQ(keys.back(), "new");
}

TEST_F(KeptAnswersTest, KeepsBeforeTheLoadLiveInMemoryOnlyAndTheLoadReplacesThem) {
  KeptAnswers<PlanAnswer> other(16);
  other.load(file());
  other.keep("from-file", plan_of(1));

  KeptAnswers<PlanAnswer> store(16);
  // With no path set this keep writes nothing, so the file still holds just the other store's
  // entry. The load then assigns over the list instead of merging into it.
  store.keep("early", plan_of(2));
  EXPECT_EQ(store.find("early"), plan_of(2));
  store.load(file());
  EXPECT_FALSE(store.find("early"));
  EXPECT_EQ(store.find("from-file"), plan_of(1));
}

TEST_F(KeptAnswersTest, AFailedWriteIsLoggedAndMemoryKeepsTheChangeForTheNextWrite) {
  const fs::path blocked = dir.path() / "no-such-folder" / "plan-state.json";
  KeptAnswers<PlanAnswer> store(16);
  // The load comes before the capture opens, so the single warning counted below belongs to the
  // write.
  store.load(blocked);
  log::Capture capture;
  store.keep("k", plan_of(1));
  const auto warnings = capture.find(training_progress_target, "could not keep an answer");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("path"));
  EXPECT_TRUE(warnings[0].field("error"));
  EXPECT_EQ(store.find("k"), plan_of(1));

  // Once the folder exists, the next keep writes the whole list, so k reaches the disk together
  // with k2.
  fs::create_directories(blocked.parent_path());
  store.keep("k2", plan_of(2));
  KeptAnswers<PlanAnswer> reread(16);
  reread.load(blocked);
  EXPECT_EQ(keys_of(reread), (std::vector<std::string>{"k", "k2"}));
}

}  // namespace
}  // namespace quillmost::plan
