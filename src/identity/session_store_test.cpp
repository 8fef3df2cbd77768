/*
 * Checks the session stores against an in-memory credential entry: the exact text written, the
 * texts accepted and refused on reading, and the error sentences. The later tests cover the stores
 * used when no keyring answers or when it refuses a save. They follow keeps() and the captured
 * log, since a session held only in memory still reports a successful save.
 */
#include "identity/session_store.hpp"

#include "platform/testing/memory_entry.hpp"

#include "common/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmost::identity {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using platform::credentials::MemoryCredentialEntry;

// The store owns the memory entry, while `entry` is a plain pointer to the same object, taken
// before the move. It lets a test look at the stored text or make the entry fail, and is valid
// only while `store` lives.
struct StoreFixture : ::testing::Test {
  StoreFixture() {
    auto e = std::make_unique<MemoryCredentialEntry>();
    entry = e.get();
    store = std::make_unique<CredentialSessionStore>(std::move(e));
  }
  MemoryCredentialEntry* entry;
  std::unique_ptr<CredentialSessionStore> store;
};

TEST_F(StoreFixture, SaveWritesCompactTextAndLoadGivesItBackToTheSecond) {
  // The extra 999 ms show that the time is cut, not rounded: the text holds 1700000000 and the
  // loaded time has no fraction.
  const Wire wire{"sub-1", "refresh-1", system_clock::time_point(seconds(1'700'000'000)) + std::chrono::milliseconds(999)};
  ASSERT_TRUE(store->save(wire));
  EXPECT_EQ(entry->secret(), R"({"sub":"sub-1","refresh_token":"refresh-1","verified_at_s":1700000000})");
  auto loaded = store->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->sub, "sub-1");
  EXPECT_EQ((*loaded)->refresh_token, "refresh-1");
  EXPECT_EQ((*loaded)->verified_at, system_clock::time_point(seconds(1'700'000'000)));
  EXPECT_EQ(stored_subject(*store).value(), "sub-1");
}

TEST_F(StoreFixture, ReadsAnyKeyOrderAndRefusesIncompleteRecords) {
  // An empty `error` means the text must load; otherwise it is the full sentence expected.
  struct Case {
    std::string_view text;
    std::optional<std::string_view> error;
  };
  // The columns follow from the text: the record without verified_at_s closes at character 31, and
  // the number -1 ends at character 49. 18446744073709551615 is the largest 64-bit unsigned value,
  // so it passes the JSON reader and is stopped only by the range check in read_wire.
  const Case cases[] = {
      {R"( {"verified_at_s":0,"extra":[1],"refresh_token":"r","sub":"s"} )", std::nullopt},
      {R"({"sub":"s","refresh_token":"r"})",
       "the stored session could not be read: missing field `verified_at_s` at line 1 column 31"},
      {R"({"sub":"s","refresh_token":"r","verified_at_s":-1})",
       "the stored session could not be read: invalid value: integer `-1`, expected u64 at line 1 column 49"},
      {R"({"sub":"s","refresh_token":"r","verified_at_s":1.5})",
       "the stored session could not be read: invalid type: floating point `1.5`, expected u64 at line 1 column 50"},
      {R"({"sub":"s","refresh_token":"r","verified_at_s":18446744073709551615})",
       "the stored session could not be read: verified_at_s is beyond the times this system can hold"},
      {"not json", "the stored session could not be read: expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    // The text is put straight into the entry, since save() could not produce these records.
    entry->set_secret(std::string(c.text));
    auto loaded = store->load();
    if (!c.error) {
      ASSERT_TRUE(loaded && *loaded) << c.text;
      // The accepted record has verified_at_s 0, which is the epoch itself, the earliest time
      // allowed.
      EXPECT_EQ((*loaded)->verified_at, system_clock::time_point{});
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().message(), *c.error);
    }
  }
}

TEST_F(StoreFixture, DeleteTwiceSucceedsAndStoreFailuresAreRefusals) {
  ASSERT_TRUE(store->save(Wire{"s", "r", system_clock::time_point(seconds(5))}));
  EXPECT_TRUE(store->remove());
  // The second removal finds no entry and must still succeed.
  EXPECT_TRUE(store->remove());
  EXPECT_EQ(stored_subject(*store).value(), std::nullopt);

  entry->refuse_with("the keyring is locked");
  EXPECT_EQ(store->load().error().message(), "the credential store refused: the keyring is locked");
  EXPECT_EQ(store->remove().error().message(), "the credential store refused: the keyring is locked");
  // The default time is the epoch, which wire_text accepts, so the call gets as far as the entry
  // and its refusal.
  EXPECT_EQ(store->save(Wire{"s", "r", {}}).error().message(), "the credential store refused: the keyring is locked");
  entry->refuse_with(std::nullopt);

  // The entry accepts writes again here, so this error can only come from wire_text, one second
  // before the epoch.
  auto before_epoch = store->save(Wire{"s", "r", system_clock::time_point(seconds(-1))});
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().message(), "the stored session could not be read: verified_at precedes the epoch");
}

TEST(NullSessionStore, KeepsNothing) {
  NullSessionStore store;
  EXPECT_EQ(stored_subject(store).value(), std::nullopt);
  EXPECT_TRUE(store.remove());
  EXPECT_EQ(store.save(Wire{"s", "r", {}}).error().message(),
            "the credential store refused: this machine's credential store could not be opened, so a sign-in "
            "cannot be kept");
}

// With no keyring on the session bus the set-up gets the store that keeps
// nothing, and says so once.
TEST(OpenSessionStore, WithoutAKeyringTheSignInHoldsForTheRunAndIsLoggedOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmost-test-bus", 1);
  // The capture has to start before the store is opened, because the first warning is logged
  // during the opening.
  log::Capture capture;
  auto store = open_session_store("org.zembrane.test");
  const auto said = capture.find("quillmost_client::identity", "the credential store is unavailable");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].field("error"));
  EXPECT_EQ(stored_subject(*store).value(), std::nullopt);
  // keeps() is false even before a save, as there is no wrapped store.
  EXPECT_FALSE(store->keeps());

  const Wire wire{"rider-7", "refresh", std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ASSERT_TRUE(store->save(wire));
  // The second save is held just like the first, but must not log again; the count below stays at
  // 1.
  ASSERT_TRUE(store->save(wire));
  EXPECT_EQ(stored_subject(*store).value(), "rider-7");
  EXPECT_FALSE(store->keeps());
  EXPECT_EQ(capture.find("quillmost_client::identity", "the sign-in holds for this run only: there is no credential store to keep it").size(), 1u);
  ASSERT_TRUE(store->remove());
  EXPECT_EQ(stored_subject(*store).value(), std::nullopt);
}

// A keyring that refuses the save (locked, or gone since the start): the
// sign-in holds in memory and the refusal's reason is logged once.
TEST(RunSessionStore, ARefusedSaveHoldsTheSessionForTheRun) {
  // NullSessionStore plays the refusing keyring: it loads nothing and turns down each save.
  RunSessionStore store(std::make_unique<NullSessionStore>());
  // Until a save has been refused, a wrapped store is assumed to keep what it is given.
  EXPECT_TRUE(store.keeps());
  log::Capture capture;
  const Wire wire{"rider-8", "refresh", std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  ASSERT_TRUE(store.save(wire));
  EXPECT_FALSE(store.keeps());
  // The subject can only come from the copy in memory, since the wrapped store loads nothing.
  EXPECT_EQ(stored_subject(store).value(), "rider-8");
  const auto said = capture.find("quillmost_client::identity", "the sign-in holds for this run only: the credential store refused it");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].field("error"));
}

}  // namespace
}  // namespace quillmost::identity
