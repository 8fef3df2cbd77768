/*
 * Checks the pending ride deletes against a real file in a temporary directory: the exact text
 * written, what a second load reads back, and how a flush shrinks or keeps the set depending on
 * the directory's answers. The flush test runs against fake directories that record the uids asked
 * for, so both the order of the calls and the point where a flush stops can be checked. Warnings
 * and notices are read from a log capture.
 */
#include "store/pending_deletes.hpp"

#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"

#include <fstream>
#include <sstream>

namespace quillmost::store {
namespace {

using quillmost::testing::read_text;

TEST(PendingDeletes, KeptPerAccountInOrderAndReloaded) {
  quillmost::testing::TempDir dir;
  {
    PendingDeletes pending = PendingDeletes::load(dir.path());
    pending.keep("sub-b", "u3");
    pending.keep("sub-b", "u1");
    pending.keep("", "u2");
    pending.keep("sub-a", "u9");
    // The text is compared byte for byte. Accounts and uids come out sorted, not in the order they
    // were kept: u3 went in before u1 but stands after it, and the empty account comes first.
    EXPECT_EQ(read_text(pending.file()),
              "{\n  \"format_version\": 1,\n  \"accounts\": {\n    \"\": [\n      \"u2\"\n    ],\n"
              "    \"sub-a\": [\n      \"u9\"\n    ],\n    \"sub-b\": [\n      \"u1\",\n      \"u3\"\n    ]\n  }\n}");
    EXPECT_EQ(pending.uids("sub-b"), (std::set<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(pending.uids(""), (std::set<std::string>{"u2"}));
    // A delete that went through is forgotten from the signed-out account too.
    pending.forget("sub-a", "u2");
    pending.forget("sub-a", "u9");
    // u2 was kept signed out and forgotten through sub-a, yet it disappears for sub-b too, since
    // both accounts saw the same signed-out entry.
    EXPECT_EQ(pending.uids("sub-b"), (std::set<std::string>{"u1", "u3"}));
  }
  // The first object ended with the block above, so this one knows only what the file holds.
  PendingDeletes again = PendingDeletes::load(dir.path());
  EXPECT_EQ(again.uids("sub-b"), (std::set<std::string>{"u1", "u3"}));
  EXPECT_EQ(again.uids("sub-a"), std::set<std::string>{});
}

TEST(PendingDeletes, AnotherVersionStartsEmptyAndIsReplacedAtTheFirstChange) {
  quillmost::testing::TempDir dir;
  std::ofstream(dir / "ride-deletes-pending.json") << R"({"format_version": 2, "accounts": {"a": ["x"]}})";
  // The capture has to exist before the load, which is where the warning is logged.
  log::Capture capture;
  PendingDeletes pending = PendingDeletes::load(dir.path());
  auto warnings = capture.find("quillmost_store::your_rides",
                               "unsent ride deletes in a format this build does not read; none are pending");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("version"), "2");
  EXPECT_TRUE(pending.uids("a").empty());
  // The uid x of the version 2 file is not carried over: the rewrite leaves an empty version 1
  // file.
  pending.forget("a", "nothing");  // still rewrites the file
  EXPECT_EQ(read_text(pending.file()), "{\n  \"format_version\": 1,\n  \"accounts\": {}\n}");
}

TEST(PendingDeletesFlush, AnswersAndRefusalsForgetAnUnreachableDirectoryStops) {
  quillmost::testing::TempDir dir;
  PendingDeletes pending = PendingDeletes::load(dir.path());
  for (const char* uid : {"a", "b", "c"}) pending.keep("sub", uid);

  struct Refusing : testing::FakeRideDirectory {
    DirectoryResult<bool> delete_ride(std::string_view uid) override {
      calls.push_back(std::string(uid));
      // A refusal in the middle must not end the flush: c is still sent after b.
      if (uid == "b") return std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "nope"});
      // False, nothing deleted, is still an answer, so a and c are forgotten as well.
      return false;
    }
  } refusing;
  log::Capture capture;
  EXPECT_EQ(flush_pending_deletes(refusing, pending, "sub"), std::nullopt);
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(pending.uids("sub").empty());
  auto refused = capture.find("quillmost_store::your_rides", "the directory refused a ride delete; dropping it");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("reason"), "nope");

  // Kept signed out but flushed as sub, so the flush has to pick up the signed-out uids too.
  for (const char* uid : {"a", "b", "c"}) pending.keep("", uid);
  testing::FakeRideDirectory down;
  down.failure = DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable, .text = "offline"};
  auto stopped = flush_pending_deletes(down, pending, "sub");
  ASSERT_TRUE(stopped);
  // The first uid fails as unreachable, so b and c are never tried and all three stay pending.
  EXPECT_EQ(down.calls.size(), 1u);
  EXPECT_EQ(pending.uids("sub").size(), 3u);
  EXPECT_EQ(capture.find("quillmost_store::your_rides", "ride deletes are kept for the next sign-in").size(), 1u);
}

}  // namespace
}  // namespace quillmost::store
