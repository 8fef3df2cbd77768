/*
 * Checks what the store answers, what it writes and when it touches the disk. Each test works on a
 * revealed.json in its own temporary folder and drives the store through the three free functions.
 * A second store on the same path stands for a later run, since a store reads its file only once.
 */
#include "progression/revealed.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/log.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::progression {
namespace {

using Set = std::set<std::string>;

class Revealed : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "revealed.json"; }
  // An absent file reads as empty text, so a test can look before the first save.
  std::string text() const { return std::filesystem::exists(file()) ? testing::read_text(file()) : ""; }

  testing::TempDir dir;
};

TEST_F(Revealed, TheFirstViewSeedsLaterItemsAreNewUntilMarked) {
  RevealedStore store(file());
  // The ids come unsorted and with a repeat; the file must list each once and in order.
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"b", "a", "a"}), Set{});
  EXPECT_EQ(text(), "{\n  \"format_version\": 1,\n  \"accounts\": {\n    \"sub-1\": [\n      \"a\",\n      \"b\"\n    ]\n  }\n}");

  // Seeing c as new does not mark it. Only mark_item_revealed makes the next view come back empty.
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{"c"});
  mark_item_revealed(store, "sub-1", "c");
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{});
  const std::string after_mark = text();
  // Dated an hour back: a write of any kind would date the file now.
  const auto long_ago = std::filesystem::last_write_time(file()) - std::chrono::hours(1);
  std::filesystem::last_write_time(file(), long_ago);
  mark_item_revealed(store, "sub-1", "c");  // known already: nothing written
  mark_item_revealed(store, "sub-2", "x");  // no set: nothing recorded
  EXPECT_EQ(text(), after_mark);
  EXPECT_EQ(std::filesystem::last_write_time(file()), long_ago);

  // Another run reads the file once, at its first use.
  RevealedStore next(file());
  // b is no longer owned and c was marked by the earlier store, so d alone is new.
  EXPECT_EQ(seed_revealed_items(next, "sub-1", {"a", "c", "d"}), Set{"d"});
}

TEST_F(Revealed, APurchaseSeedsAnUnknownAccountWithItsOwnedAndTheBoughtItem) {
  RevealedStore store(file());
  // The bought jersey is missing from the owned list, yet must count as seen. sub-2 is recorded
  // before sub-1 so that the order in the file shows sorting, not order of arrival.
  record_purchase_revealed(store, "sub-2", "jersey", {"shoe"});
  record_purchase_revealed(store, "sub-1", "helmet", {});
  EXPECT_EQ(seed_revealed_items(store, "sub-2", {"shoe", "jersey", "sock"}), Set{"sock"});
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"helmet"}), Set{});
  // Two accounts in one file, in byte order.
  EXPECT_LT(text().find("sub-1"), text().find("sub-2"));
}

TEST_F(Revealed, NothingIsReadBeforeTheFirstUseAndABadFileIsSeededAfresh) {
  const std::string corrupt = "revealed items corrupt; every account's items are seeded afresh";
  const std::string other_format =
      "revealed items in a format this build does not read; every account's items are seeded afresh";
  struct Case {
    std::string content;
    std::string logged;
    std::optional<std::string> version;  // the `version` field of the format line
  };
  // The first text is no JSON at all, hence corrupt. A version that is missing or anything but the
  // integer 1, such as "1" or 1.0, makes the file another format, whatever its accounts hold. With
  // the right version, accounts that are absent or of the wrong shape are corrupt.
  const Case cases[] = {{"not json", corrupt, std::nullopt},
                        {R"({"format_version":2,"accounts":{"sub-1":["a"]}})", other_format, "2"},
                        {R"({"format_version":"1","accounts":{"sub-1":["a"]}})", other_format, std::nullopt},
                        {R"({"format_version":1.0,"accounts":{"sub-1":["a"]}})", other_format, std::nullopt},
                        {R"({"format_version":-1,"accounts":{"sub-1":["a"]}})", other_format, std::nullopt},
                        {R"({"accounts":{"sub-1":["a"]}})", other_format, std::nullopt},
                        {R"([1])", other_format, std::nullopt},
                        {R"({"format_version":1,"accounts":["a"]})", corrupt, std::nullopt},
                        {R"({"format_version":1})", corrupt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The capture starts before the store's first use, because the load is what logs.
    log::Capture capture;
    testing::write_text(file(), c.content);
    RevealedStore store(file());
    // Had the file's "a" been accepted for sub-1, "b" would come back as new; the empty result
    // shows a fresh seeding.
    EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b"}), Set{});  // seeded afresh
    EXPECT_NE(text().find("\"b\""), std::string::npos);                // rewritten at the save
    const auto lines = capture.find(revealed_log_target, c.logged);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].field("path"), file().string());
    if (c.logged == corrupt) {
      EXPECT_TRUE(lines[0].field("error").has_value());
    } else {
      // Both sides are optional: an empty c.version demands that the log line has no version
      // field. Of these cases only the integer 2 is logged as a version.
      EXPECT_EQ(lines[0].field("version"), c.version);
    }
  }
  // Made before the file exists, the store reads it at its first use; other
  // keys beside the accounts are skipped.
  std::filesystem::remove(file());
  // Created while no file exists, so a read in the constructor would miss the content written
  // next, and "b" would not be new.
  RevealedStore good(file());
  testing::write_text(file(), R"({"format_version":1,"accounts":{"sub-1":["a"]},"other":true})");
  EXPECT_EQ(seed_revealed_items(good, "sub-1", {"a", "b"}), Set{"b"});
}

TEST_F(Revealed, AFolderThatRefusesWritesKeepsTheMarksForTheRun) {
  // Root is not held back by permission bits, so the writes would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  // Without the write bit no file can be created in the folder, so each save below fails.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  RevealedStore store(file());
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a"}), Set{});
  mark_item_revealed(store, "sub-1", "b");
  // The seeded a and the marked b are remembered although neither save reached the disk.
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{"c"});
  // Deleting the folder's content would need the write bit again. The checks above are EXPECTs,
  // which go on after a failure, so this line is still reached.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace quillmost::progression
