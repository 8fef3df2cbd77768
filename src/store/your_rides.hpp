#pragma once
// The rider's rides of this machine and of the account as one list, the
// import of a ride file into the account, and the delete of a ride on both
// sides. The bodies take the directory interfaces, the pending deletes and
// the signed-in account (the session's subject, or the empty text) as
// arguments.

#include "store/pending_deletes.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"
#include "store/ride_list.hpp"
#include "store/ride_report.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store {

struct LocalRide {
  RideListItem item;
  bool uploaded = false;  // the row has an upload time
};

struct DirectoryListing {
  std::vector<StoredRideEntry> entries;  // each uid once, in listing order
  bool complete = false;                 // the paging reached the end of the account's rides
};

struct YourRides {
  std::vector<RideListItem> rides;
  bool directory_loaded = false;
  std::vector<std::string> outdoor_uids;
};
constexpr auto json_record(json::Tag<YourRides>) {
  return json::record<YourRides>("YourRides", {},  //
                                 json::field("rides", &YourRides::rides),
                                 json::field("directory_loaded", &YourRides::directory_loaded),
                                 json::field("outdoor_uids", &YourRides::outdoor_uids));
}

// The rides of this machine, newest id first, with their upload flags.
HistoryResult<std::vector<LocalRide>> local_ride_list(SharedStore shared);

// Pages of 200 through the account's rides; stops at a short page, at a full
// page that brings nothing new (incomplete), or at 5,000 rides (incomplete).
DirectoryResult<DirectoryListing> list_directory_rides(RideDirectory& directory);

// The local rides (less those uploaded and gone from a complete listing)
// and the account's rides not on this machine and not being deleted, newest
// start first, local before directory rides of the same second.
std::vector<RideListItem> merge_your_rides(const std::vector<LocalRide>& local,
                                           const std::optional<DirectoryListing>& listing,
                                           const std::set<std::string>& pending_uids);

HistoryResult<YourRides> list_your_rides(SharedStore shared, RideDirectory& directory,
                                        const std::set<std::string>& pending_uids);

struct ImportAnswer {
  std::string uid;
  bool created = false;
};
// Only written: the directory's answer has its own reading rules below.
constexpr auto json_record(json::Tag<ImportAnswer>) {
  return json::record<ImportAnswer>("ImportAnswer", {},  //
                                    json::field("uid", &ImportAnswer::uid),
                                    json::field("created", &ImportAnswer::created));
}
// The directory's answer: a text "uid" ("unreadable_answer" otherwise), and
// "created" true only as a JSON true.
HistoryResult<ImportAnswer> read_import_answer(const nlohmann::json& answer);
// Sends a FIT, TCX or GPX file of at most 780,000 bytes. Failures are codes:
// "unsupported_format", "unreadable_file" (also anything but a regular
// file), "too_large" (known from the file's size, before reading),
// "sign_in", "unreachable", "unreadable_answer" or a refusal's reason.
HistoryResult<ImportAnswer> import_ride(const std::filesystem::path& path, RideImporter& importer);

// Keeps the delete pending, deletes the local copy, then asks the account:
// answers whether the account's delete is still pending.
HistoryResult<bool> delete_ride_everywhere(SharedStore shared, RideDirectory& directory, PendingDeletes& pending,
                                          std::string_view account, std::string_view uid);

}  // namespace quillmost::store
