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

// The JSON answer of a body's value, or its failure with its text unchanged.
template <class T, class E, class F>
Answer answer_of(const std::expected<T, E>& result, F&& to_answer) {
  if (!result) return std::unexpected(RideHistoryError(result.error()));
  return to_answer(*result);
}

Answer link_done(const HistoryResult<void>& result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::ordered_json(nullptr);
}

// One service's link commands, each over calls built afresh.
nlohmann::ordered_json status_of(LinkService service, const DirectoryCall& call) {
  DirectoryLinkCalls calls(service, call);
  return to_json(service, read_link_status(service, calls));
}

Answer connect(LinkService service, const DirectoryCall& call, const BrowserOpener& open) {
  DirectoryLinkCalls calls(service, call);
  return link_done(connect_link(calls, open));
}

Answer disconnect(LinkService service, const DirectoryCall& call) {
  DirectoryLinkCalls calls(service, call);
  return link_done(disconnect_link(calls));
}

}  // namespace

Answer list_rides(SharedStore shared) {
  StoreResult<std::vector<RideListItem>> rides = [&] {
    std::lock_guard guard(shared.lock);
    return list_rides_body(shared.store);
  }();
  return answer_of(rides, [](const auto& items) { return to_json_list<RideListItem>(items); });
}

Answer ride_samples(SharedStore shared, std::int64_t ride_id) {
  StoreResult<std::vector<RideSample>> samples = [&] {
    std::lock_guard guard(shared.lock);
    return ride_samples_body(shared.store, RideId{ride_id});
  }();
  return answer_of(samples, [](const auto& rows) { return to_json_list<RideSample>(rows); });
}

Answer save_tcx(SharedStore shared, std::int64_t ride_id, const std::filesystem::path& downloads) {
  HistoryResult<TcxRide> ride = [&] {
    std::lock_guard guard(shared.lock);
    return load_tcx_ride(shared.store, RideId{ride_id});
  }();
  if (!ride) return std::unexpected(ride.error());
  // The document is built and written with the lock released.
  return answer_of(save_tcx_file(*ride, downloads),
                   [](const std::filesystem::path& path) { return nlohmann::ordered_json(path.string()); });
}

Answer ride_report(SharedStore shared, std::optional<std::int64_t> ride_id, std::optional<std::string_view> uid,
                   const DirectoryCall& call, const WorkoutLibrary& library) {
  DirectoryRides directory(call);
  return answer_of(store::ride_report(shared, ride_id, uid, directory, library),
                   [](const RideReport& report) { return to_json(report); });
}

Answer list_your_rides(SharedStore shared, const DirectoryCall& call, const PendingDeletes& pending,
                       std::string_view account) {
  DirectoryRides directory(call);
  return answer_of(store::list_your_rides(shared, directory, pending.uids(account)),
                   [](const YourRides& rides) { return to_json(rides); });
}

Answer import_ride(const std::filesystem::path& path, const DirectoryCall& call) {
  DirectoryRides importer(call);
  return answer_of(store::import_ride(path, importer), [](const ImportAnswer& answer) {
    return nlohmann::ordered_json{{"uid", answer.uid}, {"created", answer.created}};
  });
}

Answer delete_ride_everywhere(SharedStore shared, const DirectoryCall& call, PendingDeletes& pending,
                              std::string_view account, std::string_view uid) {
  DirectoryRides directory(call);
  return answer_of(store::delete_ride_everywhere(shared, directory, pending, account, uid),
                   [](bool directory_pending) { return nlohmann::ordered_json{{"directory_pending", directory_pending}}; });
}

nlohmann::ordered_json strava_status(const DirectoryCall& call) { return status_of(LinkService::Strava, call); }
Answer connect_strava(const DirectoryCall& call, const BrowserOpener& open) {
  return connect(LinkService::Strava, call, open);
}
Answer disconnect_strava(const DirectoryCall& call) { return disconnect(LinkService::Strava, call); }

nlohmann::ordered_json garmin_status(const DirectoryCall& call) { return status_of(LinkService::Garmin, call); }
Answer connect_garmin(const DirectoryCall& call, const BrowserOpener& open) {
  return connect(LinkService::Garmin, call, open);
}
Answer disconnect_garmin(const DirectoryCall& call) { return disconnect(LinkService::Garmin, call); }

}  // namespace quillmost::store::commands

namespace quillmost::store {

namespace {

// The call keeps the identity alive while it is held.
DirectoryCall directory_of(const RiderDirectory& rider) {
  auto call = directory_call(*rider.identity, online::directory_base_url());
  return [identity = rider.identity, call](std::string_view path, const nlohmann::json& request,
                                           std::chrono::milliseconds timeout) { return call(path, request, timeout); };
}

std::string account_of(const RiderDirectory& rider) { return rider.account().value_or(""); }

}  // namespace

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
        return commands::save_tcx(r.shared(), id, downloads());
      },
      rides, Arg<std::int64_t>{"ride_id"});

  // The directory: calls of up to a minute, on the slow lane.
  commands.add(
      "ride_report", Lane::Slow,
      [library = host.library](RideDatabase& r, RiderDirectory& d, const std::optional<std::int64_t>& id,
                               const std::optional<std::string>& uid) {
        return commands::ride_report(r.shared(), id, uid ? std::optional<std::string_view>(*uid) : std::nullopt,
                                     directory_of(d), library);
      },
      rides, rider, OptionalArg<std::int64_t>{"ride_id"}, OptionalArg<std::string>{"uid"});
  commands.add(
      "list_your_rides", Lane::Slow,
      [](RideDatabase& r, RiderDirectory& d, PendingDeletes& p) {
        return commands::list_your_rides(r.shared(), directory_of(d), p, account_of(d));
      },
      rides, rider, pending);
  commands.add(
      "import_ride", Lane::Slow,
      [](RiderDirectory& d, const std::string& path) { return commands::import_ride(path, directory_of(d)); }, rider,
      Arg<std::string>{"path"});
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
