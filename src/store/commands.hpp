#pragma once
// The ride history's commands as plain functions the command table calls
// with the managed states: the shared ride store, the directory call made
// over the rider's identity (see directory_call in directory_wiring.hpp),
// the pending deletes and the signed-in account. Each answers the JSON value
// the interface receives, or the failure's text.
//
// The store's lock is held for the queries only, never across a directory
// call, the library or the writing of a file.

#include "store/links.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"
#include "store/ride_report.hpp"

#include <nlohmann/json.hpp>

#include "online/request.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::store::commands {

using Answer = HistoryResult<nlohmann::ordered_json>;

// Local rides.
Answer list_rides(SharedStore shared);
Answer ride_samples(SharedStore shared, std::int64_t ride_id);
// The written file's full path, in `downloads` (which must exist).
Answer save_tcx(SharedStore shared, std::int64_t ride_id, const std::filesystem::path& downloads);
Answer ride_report(SharedStore shared, std::optional<std::int64_t> ride_id, std::optional<std::string_view> uid,
                   const DirectoryCall& call, const WorkoutLibrary& library);

// The rides of this machine and of the account.
Answer list_your_rides(SharedStore shared, const DirectoryCall& call, const PendingDeletes& pending,
                       std::string_view account);
Answer import_ride(const std::filesystem::path& path, const DirectoryCall& call);
Answer delete_ride_everywhere(SharedStore shared, const DirectoryCall& call, PendingDeletes& pending,
                              std::string_view account, std::string_view uid);

// Links: the status never fails; connect answers null once the browser has
// been started, disconnect null once the link is gone.
nlohmann::ordered_json strava_status(const DirectoryCall& call);
Answer connect_strava(const DirectoryCall& call, const BrowserOpener& open);
Answer disconnect_strava(const DirectoryCall& call);
nlohmann::ordered_json garmin_status(const DirectoryCall& call);
Answer connect_garmin(const DirectoryCall& call, const BrowserOpener& open);
Answer disconnect_garmin(const DirectoryCall& call);

}  // namespace quillmost::store::commands

namespace quillmost::shell {
class Registry;
}

namespace quillmost::store {

// The rider as the ride history's directory calls take it (the managed state
// "identity"): the identity that signs the calls and the signed-in account.
struct RiderDirectory {
  std::shared_ptr<online::DirectoryIdentity> identity;
  std::function<std::optional<std::string>()> account;
};

// What the host gives the ride history's commands.
struct CommandHost {
  std::function<std::filesystem::path()> downloads_folder;
  BrowserOpener open_link;
  WorkoutLibrary library;
};

// The ride history's commands, each on the quick lane but the account's
// merged ride list, the fetched report and the import, which wait on the
// directory for up to a minute and take the slow lane.
void register_commands(shell::Registry& registry, CommandHost host);

}  // namespace quillmost::store
