/*
 * Joins the rides of the local store with those of the account, imports ride files into the
 * account and deletes rides on both sides. To list, the local rides are read under the store's
 * lock, the directory is paged after that lock is released, and the two are merged by uid. A
 * listing's complete flag decides whether a missing ride counts as deleted, so the paging sets it
 * only when it saw the end. A delete is recorded as pending before anything is removed, and the
 * merge hides account rides that are pending.
 */
#include "store/your_rides.hpp"

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "store/links.hpp"
#include "store/logging.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_set>

#include <sys/stat.h>

namespace quillmost::store {

namespace {

// Also the test for the last page: a directory that capped its pages below this would have its
// first page taken for the whole account.
constexpr std::uint32_t page_size = 200;
constexpr std::size_t most_rides = 5000;
// In base64 this grows to 780,000 / 3 * 4 = 1,040,000 characters.
constexpr std::uintmax_t most_import_bytes = 780000;

}  // namespace

HistoryResult<std::vector<LocalRide>> local_ride_list(SharedStore shared) {
  // Held over both reads, so that the rows and the items made from them describe the same state of
  // the store.
  std::lock_guard lock(shared.lock);
  QUILLMOST_TRY(rows, list_ride_rows(shared.store));
  QUILLMOST_TRY(items, list_rides_of_rows(shared.store, rows));
  std::unordered_set<std::string> uploaded;
  for (const RideRow& row : rows) {
    if (row.uploaded_at_unix_s) uploaded.insert(row.uid);
  }
  std::vector<LocalRide> local;
  local.reserve(items.size());
  for (RideListItem& item : items) {
    // Looked up before the move on the next line, which may empty item.uid.
    const bool up = uploaded.contains(item.uid);
    local.push_back(LocalRide{std::move(item), up});
  }
  return local;
}

DirectoryResult<DirectoryListing> list_directory_rides(RideDirectory& directory) {
  DirectoryListing listing;
  std::unordered_set<std::string> gathered;
  std::optional<std::int64_t> before;
  for (;;) {
    QUILLMOST_TRY(page, directory.list(page_size, before));
    bool added = false;
    for (StoredRideEntry& entry : page) {
      if (gathered.contains(entry.uid)) continue;
      // Reached only by a ride not seen before, so an account of exactly 5,000 rides still ends as
      // complete when a short page follows.
      if (listing.entries.size() >= most_rides) {
        listing.complete = false;
        return listing;
      }
      // The uid is copied before the entry is moved away. The start time of page.back() is still
      // read below; it is an integer, which a memberwise move leaves in place.
      gathered.insert(entry.uid);
      listing.entries.push_back(std::move(entry));
      added = true;
    }
    // Counts the whole page, repeats included. An empty page also ends here, so page.back() below
    // has an element.
    if (page.size() < page_size) {
      listing.complete = true;
      return listing;
    }
    // A full page of known rides, as when 200 or more share one second, would lead to the same
    // request again and never end.
    if (!added) {
      listing.complete = false;
      return listing;
    }
    // A peer's start time may be any 64-bit value: the largest stays itself.
    const std::int64_t last = page.back().summary.started_at_unix_s;
    // One past the last start, so that further rides of that same second are not skipped: a page
    // ending at 801 asks before 802. The rides this repeats are dropped by uid above.
    before = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
  }
}

std::vector<RideListItem> merge_your_rides(const std::vector<LocalRide>& local,
                                           const std::optional<DirectoryListing>& listing,
                                           const std::set<std::string>& pending_uids) {
  std::vector<RideListItem> merged;
  if (!listing) {
    for (const LocalRide& l : local) merged.push_back(l.item);
    return merged;
  }
  std::unordered_set<std::string> listed;
  for (const StoredRideEntry& e : listing->entries) listed.insert(e.uid);
  std::unordered_set<std::string> here;
  for (const LocalRide& l : local) here.insert(l.item.uid);
  for (const LocalRide& l : local) {
    // An uploaded ride the account no longer has was deleted there.
    if (listing->complete && l.uploaded && !listed.contains(l.item.uid)) continue;
    merged.push_back(l.item);
  }
  for (const StoredRideEntry& e : listing->entries) {
    // A ride on both sides keeps its local item. A pending one has already been deleted here and
    // would otherwise come back from the account.
    if (here.contains(e.uid) || pending_uids.contains(e.uid)) continue;
    merged.push_back(directory_ride_list_item(e));
  }
  // Starts 100, 100 and 90 with ids 2, 3 and 9 come out as ids 3, 2, 9; the uid decides only
  // between equal ids.
  std::stable_sort(merged.begin(), merged.end(), [](const RideListItem& a, const RideListItem& b) {
    if (a.started_at_unix_s != b.started_at_unix_s) return a.started_at_unix_s > b.started_at_unix_s;
    if (a.id.value != b.id.value) return a.id.value > b.id.value;
    return a.uid < b.uid;
  });
  return merged;
}

HistoryResult<YourRides> list_your_rides(SharedStore shared, RideDirectory& directory,
                                        const std::set<std::string>& pending_uids) {
  QUILLMOST_TRY(local, local_ride_list(shared));
  YourRides answer;
  // Not passed on as an error: only a failure of the local store fails the list, while an
  // unreachable directory leaves the local rides with directory_loaded false.
  DirectoryResult<DirectoryListing> listing = list_directory_rides(directory);
  if (!listing) {
    logger(LogTarget::YourRides)
        .info("the directory's rides could not be loaded", {{"denied", listing.error().message()}});
    answer.rides = merge_your_rides(local, std::nullopt, pending_uids);
    return answer;
  }
  answer.rides = merge_your_rides(local, *listing, pending_uids);
  answer.directory_loaded = true;
  for (const StoredRideEntry& e : listing->entries) {
    // Taken from the listing, not the merged rides, so an outdoor ride that also has a local copy
    // is included.
    if (e.kind == "outdoor" && !pending_uids.contains(e.uid)) answer.outdoor_uids.push_back(e.uid);
  }
  return answer;
}

HistoryResult<ImportAnswer> read_import_answer(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::unexpected(RideHistoryError::coded("unreadable_answer"));
  auto uid = answer.find("uid");
  if (uid == answer.end() || !uid->is_string()) return std::unexpected(RideHistoryError::coded("unreadable_answer"));
  auto created = answer.find("created");
  // The type is checked before get, which throws on a value that is not a boolean.
  return ImportAnswer{uid->get<std::string>(), created != answer.end() && created->is_boolean() && created->get<bool>()};
}

HistoryResult<ImportAnswer> import_ride(const std::filesystem::path& path, RideImporter& importer) {
  const std::string file_name = bytes::utf8_lossy(path.filename().string());
  const std::string extension = bytes::ascii_lower(path.extension().string());
  if (extension != ".fit" && extension != ".tcx" && extension != ".gpx") {
    return std::unexpected(RideHistoryError::coded("unsupported_format"));
  }
  // Only a regular file of sane size is read: a device, a pipe or a folder
  // that the rider picked by mistake must not block the read or fill memory.
  struct stat info {};
  // stat does not open the file, and opening a pipe without a writer would block. It follows
  // links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(RideHistoryError::coded("unreadable_file"));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > most_import_bytes) {
    return std::unexpected(RideHistoryError::coded("too_large"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(RideHistoryError::coded("unreadable_file"));
  std::string content;
  // One byte over the limit: enough to notice a file that has grown, without reading all of it.
  content.resize(most_import_bytes + 1);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Any file within the limit ends before the buffer is full, which sets the fail and end flags;
  // only bad() means that the read itself failed.
  if (in.bad()) return std::unexpected(RideHistoryError::coded("unreadable_file"));
  content.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since it was measured.
  if (content.size() > most_import_bytes) return std::unexpected(RideHistoryError::coded("too_large"));
  const std::string encoded = bytes::base64_encode(
      bytes::ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  DirectoryResult<nlohmann::json> answer = importer.import_ride(file_name, encoded);
  if (!answer) return std::unexpected(RideHistoryError::coded(link_error_code(answer.error())));
  return read_import_answer(*answer);
}

HistoryResult<bool> delete_ride_everywhere(SharedStore shared, RideDirectory& directory, PendingDeletes& pending,
                                          std::string_view account, std::string_view uid) {
  pending.keep(account, uid);
  std::optional<StoreError> local_failure;
  {
    // The block ends the lock before the directory is asked, so a slow answer does not hold up the
    // store.
    std::lock_guard lock(shared.lock);
    auto row = select_ride_by_uid(shared.store, uid);
    // No row is not a failure: a ride that is only on the account goes on to the directory.
    if (!row) {
      local_failure = row.error();
    } else if (*row) {
      if (auto deleted = delete_ride_rows(shared.store, (*row)->id); !deleted) local_failure = deleted.error();
    }
  }
  if (local_failure) {
    // With the local copy still there, the delete is withdrawn and the account is not asked.
    pending.forget(account, uid);
    return std::unexpected(RideHistoryError(*local_failure));
  }
  DirectoryResult<bool> answer = directory.delete_ride(uid);
  // A refusal is final and ends the pending delete like a success; any other failure keeps it for
  // later. The answer's own true or false is not looked at.
  if (!answer && answer.error().kind != DirectoryFailure::Kind::Refused) return true;
  pending.forget(account, uid);
  return false;
}

}  // namespace quillmost::store
