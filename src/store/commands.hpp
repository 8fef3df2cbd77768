#pragma once
// The ride history's commands as plain functions the command table calls
// with the managed states: the shared ride store, the directory call made
// over the rider's identity (see directory_call in directory_wiring.hpp),
// the pending deletes and the signed-in account. Each answers the declared
// record the interface receives (written in its declared order), or the
// failure's text.
//
// The store's lock is held for the queries only, never across a directory
// call, the library or the writing of a file.

#include "shell/asset_scope.hpp"
#include "store/links.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"
#include "store/ride_report.hpp"
#include "store/your_rides.hpp"

#include <nlohmann/json.hpp>

#include "online/request.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store::commands {

// Whether the account's copy of a deleted ride is still to be deleted.
struct DeleteAnswer {
  bool directory_pending = false;
};
constexpr auto json_record(json::Tag<DeleteAnswer>) {
  return json::record<DeleteAnswer>("DeleteAnswer", {},
                                    json::field("directory_pending", &DeleteAnswer::directory_pending));
}

// Local rides.
HistoryResult<std::vector<RideListItem>> list_rides(SharedStore shared);
HistoryResult<std::vector<RideSample>> ride_samples(SharedStore shared, std::int64_t ride_id);
// The written file's full path, in `downloads` (which must exist).
HistoryResult<std::string> save_tcx(SharedStore shared, std::int64_t ride_id,
                                    const std::filesystem::path& downloads);
HistoryResult<RideReport> ride_report(SharedStore shared, std::optional<std::int64_t> ride_id,
                                      std::optional<std::string_view> uid, const DirectoryCall& call,
                                      const WorkoutLibrary& library);

// The rides of this machine and of the account.
HistoryResult<YourRides> list_your_rides(SharedStore shared, const DirectoryCall& call,
                                         const PendingDeletes& pending, std::string_view account);
HistoryResult<ImportAnswer> import_ride(const std::filesystem::path& path, const DirectoryCall& call);
// import_ride as the page asks for it: the page names the path, so only a
// file the rider chose in the program's own file dialog is read and sent
// ("not_chosen" otherwise), never another file of the machine.
HistoryResult<ImportAnswer> import_chosen_ride(const shell::AssetScope& assets, const std::filesystem::path& path,
                                               const DirectoryCall& call);
HistoryResult<DeleteAnswer> delete_ride_everywhere(SharedStore shared, const DirectoryCall& call,
                                                   PendingDeletes& pending, std::string_view account,
                                                   std::string_view uid);

// Links: the status never fails; connect answers (null) once the browser has
// been started, disconnect once the link is gone.
LinkStatus strava_status(const DirectoryCall& call);
HistoryResult<void> connect_strava(const DirectoryCall& call, const BrowserOpener& open);
HistoryResult<void> disconnect_strava(const DirectoryCall& call);
GarminLinkStatus garmin_status(const DirectoryCall& call);
HistoryResult<void> connect_garmin(const DirectoryCall& call, const BrowserOpener& open);
HistoryResult<void> disconnect_garmin(const DirectoryCall& call);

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
