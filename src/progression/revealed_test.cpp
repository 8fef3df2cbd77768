#include "progression/revealed.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::progression {
namespace {

using Set = std::set<std::string>;

class Revealed : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "revealed.json"; }
  std::string text() const { return std::filesystem::exists(file()) ? testing::read_text(file()) : ""; }

  testing::TempDir dir;
};

TEST_F(Revealed, TheFirstViewSeedsLaterItemsAreNewUntilMarked) {
  RevealedStore store(file());
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"b", "a", "a"}), Set{});
  EXPECT_EQ(text(), "{\n  \"format_version\": 1,\n  \"accounts\": {\n    \"sub-1\": [\n      \"a\",\n      \"b\"\n    ]\n  }\n}");

  const auto written = std::filesystem::last_write_time(file());
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{"c"});
  mark_item_revealed(store, "sub-1", "c");
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{});
  const std::string after_mark = text();
  mark_item_revealed(store, "sub-1", "c");  // known already: nothing written
  mark_item_revealed(store, "sub-2", "x");  // no set: nothing recorded
  EXPECT_EQ(text(), after_mark);
  EXPECT_GE(std::filesystem::last_write_time(file()), written);

  // Another run reads the file once, at its first use.
  RevealedStore next(file());
  EXPECT_EQ(seed_revealed_items(next, "sub-1", {"a", "c", "d"}), Set{"d"});
}

TEST_F(Revealed, APurchaseSeedsAnUnknownAccountWithItsOwnedAndTheBoughtItem) {
  RevealedStore store(file());
  record_purchase_revealed(store, "sub-2", "jersey", {"shoe"});
  record_purchase_revealed(store, "sub-1", "helmet", {});
  EXPECT_EQ(seed_revealed_items(store, "sub-2", {"shoe", "jersey", "sock"}), Set{"sock"});
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"helmet"}), Set{});
  // Two accounts in one file, in byte order.
  EXPECT_LT(text().find("sub-1"), text().find("sub-2"));
}

TEST_F(Revealed, NothingIsReadBeforeTheFirstUseAndABadFileIsSeededAfresh) {
  struct Case {
    std::string content;
  };
  const Case cases[] = {{"not json"},
                        {R"({"format_version":2,"accounts":{"sub-1":["a"]}})"},
                        {R"({"format_version":"1","accounts":{"sub-1":["a"]}})"},
                        {R"({"format_version":1.0,"accounts":{"sub-1":["a"]}})"},
                        {R"({"format_version":1,"accounts":["a"]})"},
                        {R"({"format_version":1})"}};
  for (const Case& c : cases) {
    testing::write_text(file(), c.content);
    RevealedStore store(file());
    EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b"}), Set{}) << c.content;  // seeded afresh
    EXPECT_NE(text().find("\"b\""), std::string::npos) << c.content;  // rewritten at the save
  }
  // Made before the file exists, the store reads it at its first use; other
  // keys beside the accounts are skipped.
  std::filesystem::remove(file());
  RevealedStore good(file());
  testing::write_text(file(), R"({"format_version":1,"accounts":{"sub-1":["a"]},"other":true})");
  EXPECT_EQ(seed_revealed_items(good, "sub-1", {"a", "b"}), Set{"b"});
}

TEST_F(Revealed, AFolderThatRefusesWritesKeepsTheMarksForTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  RevealedStore store(file());
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a"}), Set{});
  mark_item_revealed(store, "sub-1", "b");
  EXPECT_EQ(seed_revealed_items(store, "sub-1", {"a", "b", "c"}), Set{"c"});
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace quillmost::progression
