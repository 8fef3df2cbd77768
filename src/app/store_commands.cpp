/*
 * Registers the ride history, import, Strava and Garmin commands and carries each from its call to
 * its answer. A registration joins a command name, the states it needs and a body. On a call,
 * run_command takes those states, lets the body read the arguments and build the work, runs that
 * work on the blocking pool and turns its answer into an outcome. Argument errors therefore come
 * back without a pool job being started.
 */
#include "app/store_commands.hpp"

#include "app/host.hpp"
#include "app/uploads.hpp"
#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "platform/links/open_link.hpp"
#include "ride/records.hpp"
#include "shell/dispatcher.hpp"
#include "store/commands.hpp"
#include "store/directory_wiring.hpp"
#include "workout/library.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmost::app {

namespace {

using store::commands::Answer;

// The states a ride history command may take, each only when it names it.
struct StoreStates {
  // Each pointer stays null unless the command's needs include its bit, so a work function may
  // only dereference states that its registration names.
  std::shared_ptr<UploadContext> rides;
  std::shared_ptr<identity::IdentityState> identity;
  std::shared_ptr<store::PendingDeletes> pending;
};

// Separate bits, so needs combine with |: Rides | Identity is 3, and 3 & Pending is 0, which
// leaves pending null.
enum Needs : unsigned { Rides = 1, Identity = 2, Pending = 4 };

// Takes the states in a fixed order and gives up at the first that fails, so a command that needs
// several reports only that one error.
std::expected<StoreStates, shell::CommandError> take_states(shell::AppHandle& app, std::string_view command,
                                                           unsigned needs) {
  StoreStates s;
  if (needs & Rides) {
    auto taken = app.states().take<UploadContext>("state", command);
    if (!taken) return std::unexpected(taken.error());
    s.rides = *taken;
  }
  if (needs & Identity) {
    auto taken = app.states().take<identity::IdentityState>("identity", command);
    if (!taken) return std::unexpected(taken.error());
    s.identity = *taken;
  }
  if (needs & Pending) {
    auto taken = app.states().take<store::PendingDeletes>("pendingDeletes", command);
    if (!taken) return std::unexpected(taken.error());
    s.pending = *taken;
  }
  return s;
}

// Requires Identity among the command's needs, since the pointer is dereferenced without a check.
store::DirectoryCall directory_of(const StoreStates& s) {
  // The call keeps the identity alive while it is held.
  auto call = store::directory_call(*s.identity, online::directory_base_url());
  return [identity = s.identity, call](std::string_view path, const nlohmann::json& request,
                                       std::chrono::milliseconds timeout) { return call(path, request, timeout); };
}

// Falls back to an empty string when there is no signed-in account, so the commands that use it
// still run. Requires Identity as well.
std::string account_of(const StoreStates& s) { return identity::signed_in_account(*s.identity).value_or(""); }

// The first workout of the built-in library with that exact name, as the
// report shows it; distance blocks have no length in seconds, so such a
// workout is no match.
std::optional<store::LibraryWorkout> library_workout(std::string_view name) {
  for (const auto& entry : workout::builtin_workouts()) {
    if (entry.workout.name != name) continue;
    store::LibraryWorkout found{.plan = nlohmann::json::parse(ride::workout_plan_json(entry.workout)),
                                .block_duration_s = {}};
    for (const auto& block : entry.workout.blocks) {
      const auto* seconds = std::get_if<workout::Seconds>(&block.extent);
      // The first name match settles the search: one block without a length in seconds ends it,
      // even if a later workout has the same name.
      if (seconds == nullptr) return std::nullopt;
      // Durations keep the order of the blocks, so blocks of 300 and 60 seconds give 300, then 60.
      found.block_duration_s.push_back(seconds->value);
    }
    return found;
  }
  return std::nullopt;
}

// On failure only the message text crosses over to the command error.
shell::Outcome outcome_of(Answer answer) {
  if (!answer) return std::unexpected(shell::CommandError(answer.error().message()));
  return nlohmann::json(std::move(*answer));
}

// A command whose body reads its arguments on the caller and then runs on
// the pool with its states.
using Body = std::function<std::expected<std::function<Answer(const StoreStates&)>, shell::CommandError>(
    const shell::Call&)>;

// A coroutine of its own: its parameters live in its frame, whatever becomes
// of the table that started it.
asio::awaitable<shell::Outcome> run_command(async::BlockingPool& pool, std::string name, unsigned needs, Body body,
                                            shell::AppHandle& app, shell::Call call) {
  // States are taken before the arguments are read, so a call that fails on both answers with the
  // state's error. The app reference is not used after this line, and the states taken are shared
  // pointers that the job keeps until it ends.
  auto states = take_states(app, name, needs);
  if (!states) co_return std::unexpected(states.error());
  auto work = body(call);
  if (!work) co_return std::unexpected(work.error());
  // Named, not a temporary of the co_await: g++ 12 may destroy a temporary
  // lambda of a co_await expression twice, dropping its states once too often.
  auto job = [work = std::move(*work), states = std::move(*states)] { return work(states); };
  // The work runs on the pool while this coroutine is suspended, so slow database or network calls
  // do not hold up the caller.
  auto answer = co_await pool.run(std::move(job));
  co_return outcome_of(std::move(answer));
}

// The pool is captured by reference and must outlive the table and any command still running.
// Name, needs and body are copied into the table entry and again into each call's coroutine, so
// calls share none of them.
void add(shell::CommandTable& table, async::BlockingPool& pool, std::string name, unsigned needs, Body body) {
  table.replace(shell::Command{.name = name,
                               .runs = shell::Runs::Runtime,
                               .inline_body = {},
                               .task_body = [&pool, name, needs, body](shell::AppHandle& app, shell::Call call) {
                                 return run_command(pool, name, needs, body, app, std::move(call));
                               }});
}

// A body without arguments.
Body plain(std::function<Answer(const StoreStates&)> work) {
  // The call is ignored and a copy of the same work is handed out each time, so this stage cannot
  // answer with an error.
  return [work](const shell::Call&) -> std::expected<std::function<Answer(const StoreStates&)>, shell::CommandError> {
    return work;
  };
}

// Handed to the connect commands as their way to open a page; it rewraps the platform's error as
// the ride history error they expect.
store::HistoryResult<void> open_link(std::string_view url) {
  auto opened = platform::links::open_in_browser(url);
  if (!opened) return std::unexpected(store::RideHistoryError::sentence(opened.error().message()));
  return {};
}

}  // namespace

void add_store_commands(shell::CommandTable& table, async::BlockingPool& pool) {
  using Work = std::function<Answer(const StoreStates&)>;
  using Read = std::expected<Work, shell::CommandError>;
  namespace c = store::commands;

  add(table, pool, "list_rides", Rides, plain([](const StoreStates& s) { return c::list_rides(s.rides->shared()); }));
  // The pattern for commands with arguments: the id is read and checked first, then copied into
  // the work, because the call itself is not passed to the pool.
  add(table, pool, "ride_samples", Rides, [](const shell::Call& call) -> Read {
    auto id = call.required<std::int64_t>("ride_id");
    if (!id) return std::unexpected(id.error());
    return Work([id = *id](const StoreStates& s) { return c::ride_samples(s.rides->shared(), id); });
  });
  add(table, pool, "save_tcx", Rides, [](const shell::Call& call) -> Read {
    auto id = call.required<std::int64_t>("ride_id");
    if (!id) return std::unexpected(id.error());
    return Work([id = *id](const StoreStates& s) {
      // The folder is looked up when the job runs, not when the command is registered.
      return c::save_tcx(s.rides->shared(), id, downloads_folder(process_environment));
    });
  });
  add(table, pool, "ride_report", Rides | Identity, [](const shell::Call& call) -> Read {
    // There are two layers here: the check catches a read that failed, while the value inside may
    // itself be empty and is passed on like that.
    auto id = call.optional<std::int64_t>("ride_id");
    if (!id) return std::unexpected(id.error());
    auto uid = call.optional<std::string>("uid");
    if (!uid) return std::unexpected(uid.error());
    return Work([id = *id, uid = *uid](const StoreStates& s) {
      // The view points into the string captured by this work, which stays alive for the whole
      // call.
      return c::ride_report(s.rides->shared(), id, uid ? std::optional<std::string_view>(*uid) : std::nullopt,
                            directory_of(s), library_workout);
    });
  });
  // Uses the same pending deletes state as delete_ride_everywhere, together with the account, so a
  // change to how one command uses it concerns the other.
  add(table, pool, "list_your_rides", Rides | Identity | Pending, plain([](const StoreStates& s) {
        return c::list_your_rides(s.rides->shared(), directory_of(s), *s.pending, account_of(s));
      }));
  // Takes no Rides state, so s.rides is null here and the work has just the path and the directory
  // call to go on.
  add(table, pool, "import_ride", Identity, [](const shell::Call& call) -> Read {
    auto path = call.required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return Work([path = *path](const StoreStates& s) { return c::import_ride(path, directory_of(s)); });
  });
  // The ride is named by its uid string here, not by the integer ride_id that ride_samples and
  // save_tcx take.
  add(table, pool, "delete_ride_everywhere", Rides | Identity | Pending, [](const shell::Call& call) -> Read {
    auto uid = call.required<std::string>("uid");
    if (!uid) return std::unexpected(uid.error());
    return Work([uid = *uid](const StoreStates& s) {
      return c::delete_ride_everywhere(s.rides->shared(), directory_of(s), *s.pending, account_of(s), uid);
    });
  });
  add(table, pool, "strava_status", Identity,
      plain([](const StoreStates& s) -> Answer { return c::strava_status(directory_of(s)); }));
  // The only difference in shape from the status and disconnect commands is open_link, which the
  // connect commands receive as a callback.
  add(table, pool, "connect_strava", Identity,
      plain([](const StoreStates& s) { return c::connect_strava(directory_of(s), open_link); }));
  add(table, pool, "disconnect_strava", Identity,
      plain([](const StoreStates& s) { return c::disconnect_strava(directory_of(s)); }));
  add(table, pool, "garmin_status", Identity,
      plain([](const StoreStates& s) -> Answer { return c::garmin_status(directory_of(s)); }));
  add(table, pool, "connect_garmin", Identity,
      plain([](const StoreStates& s) { return c::connect_garmin(directory_of(s), open_link); }));
  add(table, pool, "disconnect_garmin", Identity,
      plain([](const StoreStates& s) { return c::disconnect_garmin(directory_of(s)); }));
}

}  // namespace quillmost::app
