/*
 * Offers the ride history and the Strava and Garmin links as commands, in two layers. The
 * functions in `commands` take the store, the directory call and the account as plain arguments;
 * `register_commands` binds each to a name, a lane and the state it needs. Work on the database
 * alone takes the store's lock here, while work that also needs the directory passes `shared` on
 * unlocked. Commands for the directory wrap the call in an adapter that lives for that one
 * command.
 */
#include "store/commands.hpp"

#include "shell/binder.hpp"
#include "store/directory_wiring.hpp"
#include "store/ride_list.hpp"
#include "store/tcx.hpp"
#include "store/your_rides.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace quillmost::store::commands {
namespace {

// A database failure as the ride history's error, with its text unchanged.
template <class T, class E>
HistoryResult<T> history(std::expected<T, E> result) {
  if (!result) return std::unexpected(RideHistoryError(result.error()));
  // `result` is this function's own parameter, so its value can be moved out, which spares copying
  // a whole list.
  return std::move(*result);
}

}  // namespace

HistoryResult<std::vector<RideListItem>> list_rides(SharedStore shared) {
  // The return value is finished before `guard` is destroyed, so the whole read happens under the
  // lock.
  std::lock_guard guard(shared.lock);
  return history(list_rides_body(shared.store));
}

HistoryResult<std::vector<RideSample>> ride_samples(SharedStore shared, std::int64_t ride_id) {
  std::lock_guard guard(shared.lock);
  return history(ride_samples_body(shared.store, RideId{ride_id}));
}

HistoryResult<std::string> save_tcx(SharedStore shared, std::int64_t ride_id, const std::filesystem::path& downloads) {
  // The lambda is there to end the guard's life: once it returns, the lock is free and `ride`
  // holds the outcome, so file work does not keep other users of the store waiting. Code after it
  // must not touch `shared.store` without locking again.
  HistoryResult<TcxRide> ride = [&] {
    std::lock_guard guard(shared.lock);
    return load_tcx_ride(shared.store, RideId{ride_id});
  }();
  if (!ride) return std::unexpected(ride.error());
  // The document is built and written with the lock released.
  auto path = save_tcx_file(*ride, downloads);
  if (!path) return std::unexpected(path.error());
  return path->string();
}

// Store and lock are passed on together and no guard is taken here. A guard would stay held
// through the directory calls as well, and those can last up to a minute.
HistoryResult<RideReport> ride_report(SharedStore shared, std::optional<std::int64_t> ride_id,
                                      std::optional<std::string_view> uid, const DirectoryCall& call,
                                      const WorkoutLibrary& library) {
  DirectoryRides directory(call);
  return store::ride_report(shared, ride_id, uid, directory, library);
}

HistoryResult<YourRides> list_your_rides(SharedStore shared, const DirectoryCall& call,
                                         const PendingDeletes& pending, std::string_view account) {
  DirectoryRides directory(call);
  return store::list_your_rides(shared, directory, pending.uids(account));
}

HistoryResult<ImportAnswer> import_ride(const std::filesystem::path& path, const DirectoryCall& call) {
  DirectoryRides importer(call);
  return store::import_ride(path, importer);
}

HistoryResult<ImportAnswer> import_chosen_ride(const shell::AssetScope& assets, const std::filesystem::path& path,
                                               const DirectoryCall& call) {
  // This check has to come first: a path that was not chosen is answered with `not_chosen` before
  // the importer is built or the directory is called.
  if (!assets.chosen(path)) return std::unexpected(RideHistoryError::coded("not_chosen"));
  return import_ride(path, call);
}

HistoryResult<DeleteAnswer> delete_ride_everywhere(SharedStore shared, const DirectoryCall& call,
                                                   PendingDeletes& pending, std::string_view account,
                                                   std::string_view uid) {
  DirectoryRides directory(call);
  auto directory_pending = store::delete_ride_everywhere(shared, directory, pending, account, uid);
  // Tests whether the deletion returned an error, not the value it carries; that value goes out in
  // the answer whatever it is.
  if (!directory_pending) return std::unexpected(directory_pending.error());
  return DeleteAnswer{*directory_pending};
}

// Returns a plain status with no error side, so unlike connecting and disconnecting it cannot
// answer with a RideHistoryError.
LinkStatus strava_status(const DirectoryCall& call) {
  DirectoryLinkCalls calls(LinkService::Strava, call);
  return read_link_status(LinkService::Strava, calls);
}
HistoryResult<void> connect_strava(const DirectoryCall& call, const BrowserOpener& open) {
  DirectoryLinkCalls calls(LinkService::Strava, call);
  return connect_link(calls, open);
}
HistoryResult<void> disconnect_strava(const DirectoryCall& call) {
  DirectoryLinkCalls calls(LinkService::Strava, call);
  return disconnect_link(calls);
}

GarminLinkStatus garmin_status(const DirectoryCall& call) {
  DirectoryLinkCalls calls(LinkService::Garmin, call);
  LinkStatus status = read_link_status(LinkService::Garmin, calls);
  // Only these two members are carried over into Garmin's own status type.
  return {status.available, status.connected};
}
HistoryResult<void> connect_garmin(const DirectoryCall& call, const BrowserOpener& open) {
  DirectoryLinkCalls calls(LinkService::Garmin, call);
  return connect_link(calls, open);
}
HistoryResult<void> disconnect_garmin(const DirectoryCall& call) {
  DirectoryLinkCalls calls(LinkService::Garmin, call);
  return disconnect_link(calls);
}

}  // namespace quillmost::store::commands

namespace quillmost::store {

namespace {

// The call keeps the identity alive while it is held.
DirectoryCall directory_of(const RiderDirectory& rider) {
  auto call = directory_call(*rider.identity, online::directory_base_url());
  // `call` is built from `*rider.identity`, so the `identity` captured beside it must stay
  // although the body never uses it.
  return [identity = rider.identity, call](std::string_view path, const nlohmann::json& request,
                                           std::chrono::milliseconds timeout) { return call(path, request, timeout); };
}

// A rider without an account gets the fallback here, so listing and deleting still use the same
// key for pending deletes.
std::string account_of(const RiderDirectory& rider) { return rider.account().value_or(""); }

}  // namespace

// The markers after each handler stand in the order of its parameters, so a parameter added to one
// needs its marker at the same place. `host` is gone once this returns; handlers therefore capture
// the members they need by value instead of referring to it.
void register_commands(shell::Registry& registry, CommandHost host) {
  using shell::Arg;
  using shell::Lane;
  using shell::OptionalArg;
  using shell::State;
  auto commands = registry.module("store");
  const State<RideDatabase> rides{"state"};
  const State<RiderDirectory> rider{"identity"};
  const State<PendingDeletes> pending{"pendingDeletes"};

  // The database alone: quick.
  commands.add("list_rides", Lane::Quick, [](RideDatabase& r) { return commands::list_rides(r.shared()); }, rides);
  commands.add(
      "ride_samples", Lane::Quick,
      [](RideDatabase& r, const std::int64_t& id) { return commands::ride_samples(r.shared(), id); }, rides,
      Arg<std::int64_t>{"ride_id"});
  commands.add(
      "save_tcx", Lane::Quick,
      [downloads = host.downloads_folder](RideDatabase& r, const std::int64_t& id) {
        // `downloads` is called on each save, so the folder is looked up then and not at
        // registration.
        return commands::save_tcx(r.shared(), id, downloads());
      },
      rides, Arg<std::int64_t>{"ride_id"});

  // The directory: calls of up to a minute, on the slow lane.
  commands.add(
      "ride_report", Lane::Slow,
      [library = host.library](RideDatabase& r, RiderDirectory& d, const std::optional<std::int64_t>& id,
                               const std::optional<std::string>& uid) {
        // An absent uid stays absent. A given one becomes a view into the handler's argument,
        // which outlives the call.
        return commands::ride_report(r.shared(), id, uid ? std::optional<std::string_view>(*uid) : std::nullopt,
                                     directory_of(d), library);
      },
      rides, rider, OptionalArg<std::int64_t>{"ride_id"}, OptionalArg<std::string>{"uid"});
  commands.add(
      "list_your_rides", Lane::Slow,
      [](RideDatabase& r, RiderDirectory& d, PendingDeletes& p) {
        // The string from `account_of` is a temporary that lives until this full expression ends,
        // so the view taken of it holds for the whole call.
        return commands::list_your_rides(r.shared(), directory_of(d), p, account_of(d));
      },
      rides, rider, pending);
  commands.add(
      "import_ride", Lane::Slow,
      [](shell::AppHandle& app, RiderDirectory& d, const std::string& path) {
        // Goes through `import_chosen_ride`, not `import_ride`, because the path arrives as a
        // command argument and must be checked against the app's chosen files.
        return commands::import_chosen_ride(app.assets(), path, directory_of(d));
      },
      shell::Host{}, rider, shell::PathArg{"path"});
  commands.add(
      "delete_ride_everywhere", Lane::Slow,
      [](RideDatabase& r, RiderDirectory& d, PendingDeletes& p, const std::string& uid) {
        return commands::delete_ride_everywhere(r.shared(), directory_of(d), p, account_of(d), uid);
      },
      rides, rider, pending, Arg<std::string>{"uid"});
  commands.add("strava_status", Lane::Slow, [](RiderDirectory& d) { return commands::strava_status(directory_of(d)); },
               rider);
  commands.add(
      "connect_strava", Lane::Slow,
      [open = host.open_link](RiderDirectory& d) { return commands::connect_strava(directory_of(d), open); }, rider);
  commands.add("disconnect_strava", Lane::Slow,
               [](RiderDirectory& d) { return commands::disconnect_strava(directory_of(d)); }, rider);
  commands.add("garmin_status", Lane::Slow, [](RiderDirectory& d) { return commands::garmin_status(directory_of(d)); },
               rider);
  commands.add(
      "connect_garmin", Lane::Slow,
      [open = host.open_link](RiderDirectory& d) { return commands::connect_garmin(directory_of(d), open); }, rider);
  commands.add("disconnect_garmin", Lane::Slow,
               [](RiderDirectory& d) { return commands::disconnect_garmin(directory_of(d)); }, rider);
}

}  // namespace quillmost::store
