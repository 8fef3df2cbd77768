/*
 * Runs the merge, the paging, the import and the delete against fakes, a temporary store and real
 * files in a temporary folder. The merge gets plain values and the paging gets prepared pages. In
 * the other tests the fakes' failure or answer is changed between calls, so the steps within a
 * test build on each other and their order matters.
 */
#include "store/your_rides.hpp"

#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <sys/stat.h>

namespace quillmost::store {
namespace {

using nlohmann::json;
using testing::FakeRideDirectory;
using testing::TempStore;

StoredRideEntry entry(std::string uid, std::int64_t started, std::string kind = "indoor") {
  StoredRideEntry e;
  e.uid = std::move(uid);
  e.kind = std::move(kind);
  e.summary.name = "d";
  e.summary.started_at_unix_s = started;
  return e;
}

LocalRide local(std::int64_t id, std::string uid, std::int64_t started, bool uploaded) {
  RideListItem item;
  item.id = RideId{id};
  item.uid = std::move(uid);
  item.started_at_unix_s = started;
  return LocalRide{item, uploaded};
}

std::vector<std::string> uids_of(const std::vector<RideListItem>& items) {
  std::vector<std::string> out;
  for (const RideListItem& i : items) out.push_back(i.uid);
  return out;
}

TEST(MergeYourRides, KeepsLocalAddsTheAccountsAndSorts) {
  // One ride never uploaded, one uploaded and listed, and one uploaded but missing from the
  // listing, which a complete listing shows to be deleted.
  std::vector<LocalRide> here = {local(3, "l3", 100, false), local(2, "l2", 100, true), local(1, "gone", 50, true)};
  DirectoryListing listing{{entry("l2", 100), entry("z", 100), entry("a", 100), entry("pending", 90),
                            entry("old", 10)},
                           true};
  auto merged = merge_your_rides(here, listing, {"pending"});
  // Same second: local by id descending, then directory rides by uid.
  EXPECT_EQ(uids_of(merged), (std::vector<std::string>{"l3", "l2", "a", "z", "old"}));
  // The third ride is "a", the first that comes from the directory.
  EXPECT_FALSE(merged[2].on_this_machine);

  listing.complete = false;  // an incomplete listing cannot say a ride is gone
  // Three local rides, with "gone" kept, plus z, a, pending and old; l2 is on both sides and
  // counts once.
  EXPECT_EQ(uids_of(merge_your_rides(here, listing, {})).size(), 7u);
  EXPECT_EQ(uids_of(merge_your_rides(here, std::nullopt, {})), (std::vector<std::string>{"l3", "l2", "gone"}));
}

// Hands out its pages in call order whatever time is asked for, and records those times for the
// tests. Calls past the last page get an empty one, which ends the paging as a short page.
struct PagedDirectory : FakeRideDirectory {
  std::vector<std::vector<StoredRideEntry>> pages;
  std::vector<std::optional<std::int64_t>> befores;
  DirectoryResult<std::vector<StoredRideEntry>> list(std::uint32_t limit, std::optional<std::int64_t> before) override {
    EXPECT_EQ(limit, 200u);
    // Recorded first, so the size is the number of this call counted from one, and its page is at
    // size - 1.
    befores.push_back(before);
    if (befores.size() > pages.size()) return std::vector<StoredRideEntry>{};
    return pages[befores.size() - 1];
  }
};

// Uids count up while starts go down by a second each, so page(0, 200) runs from r0 at 1000 to
// r199 at 801. The same arguments give the same uids, which is how a repeated page is made.
std::vector<StoredRideEntry> page(int first, int count, std::int64_t started = 1000) {
  std::vector<StoredRideEntry> out;
  for (int i = first; i < first + count; ++i) out.push_back(entry("r" + std::to_string(i), started - i));
  return out;
}

TEST(DirectoryPaging, StopsAtAShortPageANewsFreePageOrFiveThousandRides) {
  PagedDirectory full_then_empty;
  full_then_empty.pages = {page(0, 200)};
  auto a = list_directory_rides(full_then_empty);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->complete);
  EXPECT_EQ(a->entries.size(), 200u);
  // The second request is for rides before 802, one past the last start of 801; its empty page
  // makes the listing complete.
  EXPECT_EQ(full_then_empty.befores, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1000 - 199 + 1}));

  PagedDirectory repeating;
  // The second page is full, so it is not the end, but it holds nothing new: the paging must give
  // up as incomplete rather than ask forever.
  repeating.pages = {page(0, 200), page(0, 200)};
  auto b = list_directory_rides(repeating);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->complete);
  EXPECT_EQ(b->entries.size(), 200u);

  PagedDirectory endless;
  // 6,000 different rides. The first 25 pages fill the limit of 5,000, and the first ride of the
  // next one stops the paging.
  for (int p = 0; p < 30; ++p) endless.pages.push_back(page(p * 200, 200));
  auto c = list_directory_rides(endless);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->complete);
  EXPECT_EQ(c->entries.size(), 5000u);
}

TEST(DirectoryPaging, AfterALastRideAtTheLargestTimeTheNextPageAsksBeforeThatTimeWithoutOverflow) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  PagedDirectory largest_last;
  largest_last.pages = {std::vector<StoredRideEntry>(200, entry("x", largest)), page(0, 10)};
  // Each copy needs its own uid, or the 200 entries would be gathered as one ride.
  for (int i = 0; i < 200; ++i) largest_last.pages[0][i].uid = "x" + std::to_string(i);
  auto listed = list_directory_rides(largest_last);
  ASSERT_TRUE(listed);
  ASSERT_EQ(largest_last.befores.size(), 2u);
  // Adding one to the largest value would overflow a signed integer, which is undefined, so the
  // time is passed on unchanged. The 10 rides of the second page then end the listing at 210.
  EXPECT_EQ(largest_last.befores[1], largest);
  EXPECT_EQ(listed->entries.size(), 210u);
}

TEST(ListYourRides, LocalRidesAloneWhenTheAccountCannotBeListed) {
  TempStore t;
  std::mutex lock;
  auto a = insert_ride(t.store(), "a", 200, std::nullopt);
  auto b = insert_ride(t.store(), "b", 300, std::nullopt);
  ASSERT_TRUE(a && b);
  FakeRideDirectory directory;
  // The directory fails, yet the list must still succeed with the local rides.
  directory.failure = DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn};
  auto answer = list_your_rides({lock, t.store()}, directory, {});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->directory_loaded);
  ASSERT_EQ(answer->rides.size(), 2u);
  EXPECT_EQ(answer->rides[0].id, *b);

  directory.failure.reset();
  // The uid is read back from the row so that the directory can list the same ride as an entry of
  // its own.
  auto row = select_ride_by_id(t.store(), *a);
  directory.entries = {entry((*row)->uid, 200, "outdoor"), entry("out-pending", 5, "outdoor"), entry("x", 1)};
  auto loaded = list_your_rides({lock, t.store()}, directory, {"out-pending"});
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->directory_loaded);
  EXPECT_EQ(loaded->rides.size(), 3u);  // a (once), b, x
  // Ride a is shown through its local item but still reported as outdoor. The pending ride is left
  // out of both lists, and x is indoor by default.
  EXPECT_EQ(loaded->outdoor_uids, (std::vector<std::string>{(*row)->uid}));
  // The text follows the record's field order: sorted keys would put directory_loaded first.
  EXPECT_EQ(to_json(*loaded).dump().substr(0, 10), R"({"rides":[)");
}

// Records each call before answering, failures included, so that a test can tell whether anything
// was sent.
struct FakeImporter : RideImporter {
  DirectoryResult<json> answer = json{{"uid", "new"}, {"created", true}};
  std::vector<std::pair<std::string, std::string>> calls;
  DirectoryResult<json> import_ride(std::string_view name, std::string_view b64) override {
    calls.emplace_back(std::string(name), std::string(b64));
    return answer;
  }
};

TEST(ImportRide, ChecksTheFileThenSendsItAndReadsTheAnswer) {
  quillmost::testing::TempDir dir;
  auto write = [&](const char* name, std::size_t size) {
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // before its path is returned.
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
    return dir / name;
  };
  FakeImporter importer;
  // This file does not exist either, but the extension is checked before the disk is touched.
  EXPECT_EQ(import_ride(dir / "no-extension", importer).error().message(), "unsupported_format");
  EXPECT_EQ(import_ride(write("a.txt", 3), importer).error().message(), "unsupported_format");
  EXPECT_EQ(import_ride(dir / "missing.fit", importer).error().message(), "unreadable_file");
  std::filesystem::create_directory(dir / "folder.gpx");
  EXPECT_EQ(import_ride(dir / "folder.gpx", importer).error().message(), "unreadable_file");
  // Nothing ever writes to this pipe, so an import that opened it would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.tcx").c_str(), 0600), 0);
  EXPECT_EQ(import_ride(dir / "pipe.tcx", importer).error().message(), "unreadable_file");  // never opened, never blocks
  // One byte over the limit; the 780,000 bytes further down are exactly at it and must pass.
  EXPECT_EQ(import_ride(write("big.fit", 780001), importer).error().message(), "too_large");
  // The refusals so far all came before the importer was called.
  EXPECT_TRUE(importer.calls.empty());

  // The upper-case extension is accepted, and the name is sent with its case unchanged.
  auto sent = import_ride(write("Ride.GPX", 780000), importer);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->uid, "new");
  EXPECT_TRUE(sent->created);
  EXPECT_EQ(importer.calls[0].first, "Ride.GPX");
  // 780,000 bytes are 260,000 groups of three, each four characters in base64, with no padding.
  EXPECT_EQ(importer.calls[0].second.size(), 1040000u);

  std::filesystem::path small = write("s.fit", 3);
  // A missing "created" reads as false, whereas a uid that is not text makes the whole answer
  // unreadable.
  importer.answer = json{{"uid", "u"}};
  EXPECT_FALSE(import_ride(small, importer)->created);
  importer.answer = json{{"uid", 5}};
  EXPECT_EQ(import_ride(small, importer).error().message(), "unreadable_answer");
  // A refusal's own reason becomes the code, while a sign-in failure has a fixed one.
  importer.answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "no_samples"});
  EXPECT_EQ(import_ride(small, importer).error().message(), "no_samples");
  importer.answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn});
  EXPECT_EQ(import_ride(small, importer).error().message(), "sign_in");
  // The interface acts on each of them: they are codes, not sentences.
  EXPECT_EQ(import_ride(small, importer).error().code(), "sign_in");
  EXPECT_EQ(import_ride(dir / "missing.fit", importer).error().code(), "unreadable_file");
}

TEST(DeleteEverywhere, DeletesHereThenOnTheAccountOrKeepsItPending) {
  TempStore t;
  std::mutex lock;
  quillmost::testing::TempDir dir;
  PendingDeletes pending = PendingDeletes::load(dir.path());
  auto id = insert_ride(t.store(), "a", 1, std::nullopt);
  ASSERT_TRUE(id);
  std::string uid = (*select_ride_by_id(t.store(), *id))->uid;

  FakeRideDirectory directory;
  directory.failure = DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable};
  auto kept = delete_ride_everywhere({lock, t.store()}, directory, pending, "sub", uid);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept);
  // The star unwraps the store's result; the optional inside is empty because the local row is
  // gone although the account could not be reached.
  EXPECT_FALSE(*select_ride_by_uid(t.store(), uid));
  EXPECT_EQ(pending.uids("sub"), std::set<std::string>{uid});

  directory.failure.reset();
  // The same call serves as the retry: it finds no local row and still asks the account.
  auto remote_only = delete_ride_everywhere({lock, t.store()}, directory, pending, "sub", uid);
  ASSERT_TRUE(remote_only);
  EXPECT_FALSE(*remote_only);  // "deleted" false still ends the pending delete
  EXPECT_TRUE(pending.uids("sub").empty());

  directory.failure = DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "x"};
  // A ride unknown here and refused by the account: nothing is left pending, so the answer is
  // false.
  EXPECT_FALSE(*delete_ride_everywhere({lock, t.store()}, directory, pending, "sub", "other"));
  EXPECT_TRUE(pending.uids("sub").empty());
}

}  // namespace
}  // namespace quillmost::store
