/*
 * Carries a start_ride call from its raw arguments to a running session. start_ride_task reads the
 * arguments, renews the ride clock and runs the admission on the pool, through admit_live or
 * admit_filmed. The AdmittedRoad it gets goes to start_ride_on_road, which makes its own checks,
 * has set_up validate the rider and borrow the trainer, and then starts the engine. Inside the
 * start, failures travel as RideCommandError; the task turns them into the RideError the page
 * receives. The trainer loan comes after every check, so only a failed engine start has to give it
 * back.
 */
#include "ride/start_command.hpp"

#include "common/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "common/state_file.hpp"
#include "devices/lending.hpp"
#include "devices/simulated_drive.hpp"
#include "online/calls.hpp"
#include "protocol/filmed_route.hpp"
#include "protocol/json_codec.hpp"
#include "ride/commands.hpp"
#include "ride/logging.hpp"
#include "ride/notices.hpp"
#include "store/commands.hpp"
#include "store/ride_rows.hpp"
#include "workout/library.hpp"
#include "workout/road.hpp"
#include "workout/zwo.hpp"

namespace quillmost::ride {
namespace {

namespace fs = std::filesystem;
// A failure of the start, as its sentence.
std::unexpected<RideCommandError> failed(std::string text) {
  return std::unexpected(RideCommandError(std::move(text)));
}
// Lets a caller pass on an error it received with the same call that wraps a fresh sentence.
std::unexpected<RideCommandError> failed(RideCommandError error) { return std::unexpected(std::move(error)); }

// The rider's rolling resistance and drivetrain as the session rides them.
constexpr double session_crr = 0.005;
constexpr double session_drivetrain_eff = 1.0;

// An empty text is refused, so "imported:" with nothing after it names no file. The cast matters
// because isxdigit is undefined for negative char values.
bool is_hex_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Steps 1 to 7 of the set-up: the checks and the loan. The loan is the
// caller's to give back when the engine does not start.
struct SetUp {
  // Empty when no workout id was given; an id that can't be found fails the set-up instead.
  std::optional<workout::Workout> workout;
  float difficulty = 1.0F;
  protocol::RiderWire rider;
  devices::RideLoan loan;
};

asio::awaitable<std::expected<SetUp, RideCommandError>> set_up(RideSessionState& state, devices::DeviceState& devices,
                                                          const StartRideArgs& args, const fs::path& workouts_folder) {
  // Refused before anything is reset, so a second start leaves the running ride's lease and the
  // last finish time untouched.
  if (state.running_ride.with([](const std::optional<RunningRide>& r) { return r.has_value(); })) {
    co_return failed("a ride is already running — finish it before starting another");
  }
  // Both belong to the ride before. They stay cleared even if a later step fails;
  // start_ride_on_road sets the new lease once the engine runs.
  state.ride_lease.set(std::nullopt);
  state.last_finished_at.set(std::nullopt);
  SetUp out;
  if (args.workout_id) {
    auto found = find_workout(*args.workout_id, workouts_folder);
    if (!found) co_return failed(found.error());
    out.workout = std::move(*found);
  }
  // Comparisons with NaN are all false, so clamp would let it through unchanged. Finite values are
  // pulled into range instead of refused: 1.7 becomes 1.0 and -0.2 becomes 0.0.
  if (!std::isfinite(args.difficulty)) co_return failed("difficulty must be a finite number");
  out.difficulty = std::clamp(args.difficulty, 0.0F, 1.0F);
  // An FTP the rider did not set is withheld from the rider model and the wire record. The session
  // still gets args.ftp_w as its own number in start_ride_on_road.
  const std::optional<std::uint16_t> ftp =
      args.ftp_set_by_rider ? std::optional<std::uint16_t>(args.ftp_w) : std::nullopt;
  auto model = sim::validate_rider_model(args.rider_name, args.rider_mass_kg, args.bike_mass_kg, args.cda,
                                         session_crr, session_drivetrain_eff, ftp);
  if (!model) co_return failed(fmt::format("invalid rider profile: {}", model.error().name()));
  // Uses the same values the validation above accepted, the two session constants included, so
  // what is checked is what is sent.
  out.rider = protocol::RiderWire{.name = args.rider_name,
                                  .rider_kg = args.rider_mass_kg,
                                  .bike_kg = args.bike_mass_kg,
                                  .cda = args.cda,
                                  .crr = session_crr,
                                  .drivetrain_eff = session_drivetrain_eff,
                                  .ftp_w = ftp,
                                  .kit = args.kit};
  // Kept last: every return above this line leaves no loan to hand back.
  auto loan = co_await devices::lend_held_trainer(devices, args.trainer_id);
  if (!loan) co_return failed(loan.error().message());
  out.loan = std::move(*loan);
  co_return out;
}

shell::CommandError ride_error_value(const RideError& error) {
  return shell::CommandError::from_value(json::to_ordered_json(error));
}


template <class T>
std::expected<T, shell::CommandError> read_arg(const shell::Call& call, std::string_view key) {
  return call.required<T>(key);
}

// Stops at the first argument that can't be read and returns that error. Only presence and type
// are settled here; the range of the difficulty and the rider's figures are judged later in
// set_up. The names and the choice of required or optional must agree with the signature in
// register_start_command.
std::expected<StartRideArgs, shell::CommandError> read_start_args(const shell::Call& call) {
  StartRideArgs a;
  QUILLMOST_TRY(route_id, call.required<std::string>("route_id"));
  a.route_id = std::move(route_id);
  QUILLMOST_TRY(difficulty, call.required<float>("difficulty"));
  a.difficulty = difficulty;
  QUILLMOST_TRY(gears, call.optional<GearsSetting>("gears"));
  // A page that sends no gears gets the default setting, whereas the optional ids further down
  // stay empty and mean "not asked for".
  a.gears = gears.value_or(GearsSetting{});
  QUILLMOST_TRY(trainer_id, call.required<std::string>("trainer_id"));
  a.trainer_id = std::move(trainer_id);
  QUILLMOST_TRY(rider_name, call.required<std::string>("rider_name"));
  a.rider_name = std::move(rider_name);
  QUILLMOST_TRY(rider_mass, call.required<double>("rider_mass_kg"));
  a.rider_mass_kg = rider_mass;
  QUILLMOST_TRY(bike_mass, call.required<double>("bike_mass_kg"));
  a.bike_mass_kg = bike_mass;
  QUILLMOST_TRY(cda, call.required<double>("cda"));
  a.cda = cda;
  QUILLMOST_TRY(ftp_w, call.required<std::uint16_t>("ftp_w"));
  a.ftp_w = ftp_w;
  QUILLMOST_TRY(ftp_set, call.required<bool>("ftp_set_by_rider"));
  a.ftp_set_by_rider = ftp_set;
  QUILLMOST_TRY(kit, call.required<protocol::KitChoiceWire>("kit"));
  a.kit = kit;
  QUILLMOST_TRY(pacer_id, call.optional<std::string>("pacer_id"));
  a.pacer_id = std::move(pacer_id);
  QUILLMOST_TRY(workout_id, call.optional<std::string>("workout_id"));
  a.workout_id = std::move(workout_id);
  QUILLMOST_TRY(join_friend, call.optional<std::string>("join_friend"));
  a.join_friend = std::move(join_friend);
  return a;
}

// The admission of a live road or a friend's road, on the blocking lane
// (the directory call waits up to its time-out).
std::expected<AdmittedRoad, RideError> admit_live(online::DirectoryIdentity& identity, const StartRideArgs& args) {
  const std::string base = online::directory_base_url();
  std::expected<online::Granted, online::DirectoryError> granted;
  // Without a friend, the directory request takes the identity itself. Joining a friend needs the
  // token in hand, so it is fetched here and its failure is answered separately.
  if (!args.join_friend) {
    granted = online::directory_request_from_shell(identity, base);
  } else {
    auto token = identity.current_id_token();
    if (!token) return std::unexpected(ride_error_from_directory(token.error()));
    granted = online::join_friend_admission(identity.http(), base, *token, client_version, *args.join_friend);
    // The directory turned this token down, so it is dropped and a later start doesn't present it
    // again.
    if (!granted && granted.error().kind() == online::DirectoryError::Kind::SignIn) identity.forget_id_token();
  }
  if (!granted) return std::unexpected(ride_error_from_directory(granted.error()));
  if (args.join_friend) {
    // An admission without a friend's road gets the same sentence as a road that isn't open.
    if (!granted->join_friend) return std::unexpected(ride_start_failed(road_not_open_text));
    // The friend's road is taken whatever args.route_id says, and the friend's rider id becomes
    // tow_to. The other admissions leave tow_to empty.
    return AdmittedRoad{granted->join_friend->road, granted->ticket, granted->lease, granted->join_friend->rider_id};
  }
  // The admission lists several roads; the one asked for must be among them by id, or the start is
  // refused despite the grant.
  const auto road = std::find_if(granted->roads.begin(), granted->roads.end(),
                                 [&](const online::Road& r) { return r.id == args.route_id; });
  if (road == granted->roads.end()) return std::unexpected(ride_start_failed(road_not_open_text));
  return AdmittedRoad{*road, granted->ticket, granted->lease, std::nullopt};
}

// The rider's own filmed road: its id checked, its name from the
// directory, the admission's first server.
std::expected<AdmittedRoad, RideError> admit_filmed(online::DirectoryIdentity& identity, std::string_view id) {
  // The bare id is put back into its full form so that the shared parser judges it before any
  // directory call is made.
  const auto parsed = protocol::parse_filmed_route_id(protocol::filmed_route_id(id));
  if (parsed.kind != protocol::FilmedRouteId::Kind::Valid) {
    return std::unexpected(RideError{std::string(filmed_not_yours_sentence), fmt::format("not a route id{}", detail_suffix)});
  }
  const std::string base = online::directory_base_url();
  auto route = online::call_directory_long(identity, base, "filmed/get", nlohmann::json{{"route_id", id}});
  if (!route) return std::unexpected(filmed_route_ride_error(route.error().code(), id));
  std::string name;
  // The name is optional: an answer that isn't an object, or has no text under "name", leaves it
  // empty and the admission goes on. The tests come first because nlohmann throws when a
  // non-string is converted to a string.
  if (route->is_object() && route->contains("name") && (*route)["name"].is_string()) name = (*route)["name"];
  // A second call: the first one gave the route's details, and this one gives the ticket, the
  // lease and the server.
  auto granted = online::directory_request_from_shell(identity, base);
  if (!granted) return std::unexpected(directory_ride_error(granted.error(), id));
  auto road = granted_filmed_road(*granted, id, std::move(name));
  if (!road) return std::unexpected(filmed_route_start_error(road.error().message(), id));
  return AdmittedRoad{std::move(*road), granted->ticket, granted->lease, std::nullopt};
}

asio::awaitable<shell::Outcome> start_ride_task(shell::AppHandle& app, shell::Call call) {
  QUILLMOST_CO_TRY(state, app.states().take<RideSessionState>("state", "start_ride"));
  QUILLMOST_CO_TRY(devices, app.states().take<devices::DeviceState>("devices", "start_ride"));
  QUILLMOST_CO_TRY(directory, app.states().take<store::RiderDirectory>("identity", "start_ride"));
  // A missing state or argument returns by this point, before the ride clock is touched.
  QUILLMOST_CO_TRY(args, read_start_args(call));

  // A fresh go flag and clock for this start, whatever comes of it.
  RideClock clock;
  state->ride_clock.set(clock);
  // The publisher gets the same clock just stored in the state, so the go flag set through the
  // state is the one it watches. The callback refers to the app by reference, so the app has to
  // outlive the ride's publisher.
  SnapshotPublisher publish = snapshot_publisher(state->clock, clock, [&app](std::string_view name, std::string_view payload) {
    (void)app.emit_text(name, payload);
  });

  // The ride database is optional. Without it the ride still starts, and the lease is held in the
  // session state but not written to a ride row.
  std::optional<store::SharedStore> rides;
  if (auto shared = app.states().take<store::RideDatabase>("rides", "start_ride")) rides.emplace((*shared)->shared());
  // Without a data folder there are no imported workouts: the built-in and
  // road workouts are still found.
  fs::path workouts;
  if (auto folder = app.states().take<workout::WorkoutsFolder>("workouts", "start_ride")) workouts = (*folder)->path;

  const auto filmed = protocol::parse_filmed_route_id(args.route_id);
  // Anything that is not NotFilmed counts as filmed, so a malformed filmed id takes the filmed
  // path and is never looked up among the live roads.
  const bool on_filmed = filmed.kind != protocol::FilmedRouteId::Kind::NotFilmed;
  const std::string filmed_id = filmed.kind == protocol::FilmedRouteId::Kind::Valid ? std::string(filmed.id) : "";
  // Begins as a failure; each branch below replaces it with its own result.
  std::expected<RideStarted, RideError> outcome = std::unexpected(RideError{});
  std::optional<RidePlace> place;
  // A filmed road can't be combined with joining a friend. This is refused without asking the
  // directory.
  if (on_filmed && args.join_friend) {
    outcome = std::unexpected(ride_start_failed(road_not_open_text));
  } else {
    auto identity = directory->identity;
    // The closure works on its own copies of the arguments and the ids, so the pool thread reaches
    // into none of this coroutine's locals.
    const StartRideArgs a = args;
    // Named, not a temporary of the co_await: g++ 12 destroys a closure
    // temporary of a co_await expression twice.
    auto admit = [identity, a, on_filmed, filmed_id] {
      return on_filmed ? admit_filmed(*identity, filmed_id) : admit_live(*identity, a);
    };
    auto admitted = co_await app.quick_pool().run(std::move(admit));
    if (!admitted) {
      outcome = std::unexpected(std::move(admitted.error()));
    } else {
      // Taken now because the next line moves the admission away.
      place = feed_place(*admitted);
      auto started = co_await start_ride_on_road(state, devices, rides, std::move(*admitted), args, publish, workouts);
      if (started) {
        outcome = std::move(*started);
      } else {
        // The same failure text is worded differently for the two sorts of road; the filmed
        // version also needs the route's id.
        outcome = std::unexpected(on_filmed ? filmed_route_start_error(started.error().message(), filmed_id)
                                            : ride_start_failed(started.error().message()));
      }
    }
  }
  if (!outcome) {
    // The exchange takes the notice and clears it in one step, so it is told once and doesn't
    // surface again at a later failure. The event goes out before the error answer.
    if (auto notice = state->update_notice.exchange(std::nullopt)) {
      (void)app.emit("update_required", json::to_ordered_json(UpdateRequired{std::move(*notice)}));
    }
    co_return std::unexpected(ride_error_value(outcome.error()));
  }
  // Reached only with a running ride, so a failed start leaves no watchers behind.
  start_ride_watchers(app, *state);
  // The friends riding on the same host and road show as here.
  app.notices().tell(RideHere{std::move(place)});
  co_return ride_started_reply(*outcome);
}

}  // namespace

// A malformed filmed id also yields no place, since the test is for anything other than NotFilmed.
std::optional<RidePlace> feed_place(const AdmittedRoad& admitted) {
  if (protocol::parse_filmed_route_id(admitted.road.id).kind != protocol::FilmedRouteId::Kind::NotFilmed) {
    return std::nullopt;
  }
  return RidePlace{.host = admitted.road.host, .road = admitted.road.id};
}

// Tries the built-in workouts, then the road workouts, then the imported files, and the first
// match wins. A malformed id, an absent or unreadable file and a file that doesn't parse all end
// in the same "unknown workout id" answer; only the parse failure is logged as well.
std::expected<workout::Workout, RideCommandError> find_workout(const std::string& workout_id,
                                                          const fs::path& workouts_folder) {
  for (auto& entry : workout::builtin_workouts()) {
    if (entry.id == workout_id) return std::move(entry.workout);
  }
  if (auto road = workout::road_workout_by_id(workout_id)) return std::move(road->workout);
  constexpr std::string_view imported = "imported:";
  // Hex digits contain no dot or slash, so "imported:a1b2" becomes a1b2.zwo while "imported:../x"
  // is turned away. The folder must be set too: joined to an empty path, the name would be
  // relative and point into the working directory.
  if (workout_id.starts_with(imported) && is_hex_digits(std::string_view(workout_id).substr(imported.size())) &&
      !workouts_folder.empty()) {
    // The digits alone name the file: nothing else of the id reaches a path.
    const fs::path file = workouts_folder / (workout_id.substr(imported.size()) + ".zwo");
    // Only a regular file is read: opening a pipe of that name would wait
    // for a writer and hold the start for ever.
    std::error_code not_a_file;
    // The error_code overload reports a missing file as false where the plain one could throw.
    // EINVAL merely fills the error side; its value isn't read afterwards.
    auto text = fs::is_regular_file(file, not_a_file) ? json::read_whole_file(file)
                                                       : std::expected<std::string, int>(std::unexpected(EINVAL));
    if (text) {
      auto parsed = workout::import_zwo(*text);
      if (parsed) return std::move(parsed->workout);
      logger(LogTarget::Engine).warn("an imported workout file failed to parse; skipping it",
                                     {{"path", file.string()}, {"error", parsed.error().message()}});
    }
  }
  return std::unexpected(RideCommandError(fmt::format("unknown workout id \"{}\"", workout_id)));
}

// The parameters are taken by value because a coroutine outlives its call expression: references
// to the caller's temporaries could dangle after the first suspension. Everything that can be
// refused without the trainer is checked before set_up borrows it.
asio::awaitable<std::expected<RideStarted, RideCommandError>> start_ride_on_road(
    std::shared_ptr<RideSessionState> state, std::shared_ptr<devices::DeviceState> devices,
    std::optional<store::SharedStore> rides, AdmittedRoad admitted, StartRideArgs args, SnapshotPublisher publish,
    fs::path workouts_folder, TlsConfigSource tls_config) {
  if (args.pacer_id && args.workout_id) co_return failed("a workout cannot be ridden with a pacer");
  if (args.workout_id) {
    // Only a road workout is tied to a place. For other ids the lookup finds nothing and the check
    // passes.
    if (auto road_workout = workout::road_workout_by_id(*args.workout_id);
        road_workout && road_workout->road_id != admitted.road.id) {
      co_return failed(fmt::format("{} is ridden on {} and nowhere else", road_workout->workout.name,
                                   road_workout->road_id));
    }
  }
  // A filmed road keeps the name the directory gave it. Any other road must resolve in the
  // catalogue, whose name then replaces this one, and one that doesn't resolve stops the start.
  std::string name = admitted.road.name;
  if (protocol::parse_filmed_route_id(admitted.road.id).kind == protocol::FilmedRouteId::Kind::NotFilmed) {
    auto road = resolve_route(state->catalogue_dirs, admitted.road.id, fs::temp_directory_path());
    if (!road) co_return failed(road.error());
    name = road->name;
  }
  auto address = transport::parse_server_address(fmt::format("{}:{}", admitted.road.host, admitted.road.port));
  if (!address) co_return failed(address.error().message());

  // On success the trainer is on loan from here on. No step between this one and
  // start_ride_session returns early, so a new early return in that stretch would have to release
  // the loan first.
  auto ready = co_await set_up(*state, *devices, args, workouts_folder);
  if (!ready) co_return failed(ready.error());
  SessionStart start;
  start.target = SessionTarget{SessionRoad{.address = std::move(*address),
                                           .route_id = admitted.road.id,
                                           .pacer_id = args.pacer_id,
                                           .ticket = admitted.ticket,
                                           .tow_to = admitted.tow_to}};
  start.rider = ready->rider;
  start.ftp_w = args.ftp_w;
  // The session gets a trainer made from the loan; the loan itself stays in `ready`, for the
  // release on failure or at the ride's end.
  start.trainer = devices::ride_trainer(ready->loan);
  start.difficulty = ready->difficulty;
  start.gears = args.gears;
  start.ride_name = name;
  start.workout = std::move(ready->workout);
  start.workout_id = args.workout_id;
  // The ride drives the simulated heart-rate monitor from its own steps
  // while it holds the driver; the publisher's copy goes with the ride.
  start.publish = [driver = std::make_shared<devices::SimulatedMonitorDriver>(*devices),
                   publish = std::move(publish)](const SessionView& view, std::uint64_t own_rider_id) {
    // Stepped on every call, even when no publisher was passed in, and before the view goes out.
    driver->step(view.tick);
    if (publish) publish(view, own_rider_id);
  };
  start.state = state;
  start.tls_config = std::move(tls_config);
  auto started = co_await start_ride_session(std::move(start));
  if (!started) {
    // The release tied to the ride's end is set up only after a successful start, so this path
    // must hand the trainer back itself.
    devices::release_lent_trainer(ready->loan);
    co_return failed(started.error().message());
  }
  // The loan is now recorded in the state and tied to the ride's end. This reads
  // started->ride_ended, so it has to come before `started` is moved into the answer.
  state->lent_trainer.set(ready->loan);
  devices::release_on_ride_end(state->executor, started->ride_ended, ready->loan);

  if (admitted.lease) {
    // Writing the lease needs a lease, a ride row and a database; if one is missing the write is
    // skipped without an error. The store is shared, so its lock is held for the write.
    if (const auto row = state->ride_row.get(); row && rides) {
      std::lock_guard lock(rides->lock);
      // The ride is already running at this point, so a failed write is logged and doesn't fail
      // the start.
      if (auto kept = store::set_ride_lease(rides->store, store::RideId{*row}, *admitted.lease); !kept) {
        logger(LogTarget::Engine).warn("the ride's lease could not be kept", {{"err", kept.error().message()}});
      }
    }
  }
  // Set whether or not the row was written, and to nothing when the admission brought no lease. It
  // has to follow set_up, which clears this field.
  state->ride_lease.set(admitted.lease);
  co_return std::move(*started);
}

shell::Reply ride_started_reply(const RideStarted& started) { return shell::OrderedJson{json::to_ordered_json(started)}; }

void register_start_command(shell::Registry& registry) {
  auto commands = registry.module("ride");
  commands.event<UpdateRequired>("update_required");
  // The flag after each type marks an argument the page may leave out: gears, pacer_id, workout_id
  // and join_friend, the same four that read_start_args reads as optional. Changing one list
  // without the other would make the declared types disagree with what the command accepts.
  commands.add_task("start_ride", &start_ride_task,
                    shell::Signature{.args = {{"route_id", "string", false},
                                              {"difficulty", "number", false},
                                              {"gears", json::typescript_type<GearsSetting>(), true},
                                              {"trainer_id", "string", false},
                                              {"rider_name", "string", false},
                                              {"rider_mass_kg", "number", false},
                                              {"bike_mass_kg", "number", false},
                                              {"cda", "number", false},
                                              {"ftp_w", "number", false},
                                              {"ftp_set_by_rider", "boolean", false},
                                              {"kit", json::typescript_type<protocol::KitChoiceWire>(), false},
                                              {"pacer_id", "string", true},
                                              {"workout_id", "string", true},
                                              {"join_friend", "string", true}},
                                     .answer = json::typescript_type<RideStarted>(),
                                     .raw_body = false,
                                     .declarations = &json::typescript_declarations<
                                         RideStarted, GearsSetting, protocol::KitChoiceWire>});
}

}  // namespace quillmost::ride
