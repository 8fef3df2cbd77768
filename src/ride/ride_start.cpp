/*
 * Starts a ride and, at its end, writes it to the history. A start picks a remote server or
 * launches a local one, joins it, builds the session, spawns its runner, inserts the ride's row
 * and publishes the running ride in the shared state. The finish takes that ride out again, stops
 * and joins the runner, and records the outcome under the row the start left behind. Between the
 * two, the sample keeper writes progress to the same row. Row writes go through the recorder's
 * exclusive call, and what is published together is set under the running-ride lock.
 */
#include "ride/ride_start.hpp"

#include <asio/ip/tcp.hpp>
#include <fmt/format.h>

#include <csignal>
#include <ctime>

#include "common/async/select.hpp"
#include "common/float_text.hpp"
#include "protocol/frame.hpp"
#include "ride/logging.hpp"
#include "store/ride_summary.hpp"
#include "transport/tcp.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

// Owns the session for as long as the loop runs and hands the loop's end to whoever joins the
// task. The ended signal is sent after the loop has returned, and skipped when nobody listens any
// more.
asio::awaitable<LoopEnd> ride_runner_task(std::unique_ptr<Session> session, async::WatchSender<bool> ride_ended) {
  LoopEnd end = co_await run_session_loop(std::move(session));
  if (ride_ended.receiver_count() > 0) ride_ended.send(true);
  co_return end;
}

// Binds the machine-wide start lock, waiting 10 ms between tries, at most
// start_lock_limit: a lock held for ever (a start that hangs, another program
// on the port) must not hold this start for ever.
asio::awaitable<std::expected<asio::ip::tcp::acceptor, SessionStartError>> take_start_lock(async::Clock& clock,
                                                                                          std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = clock.now() + start_lock_limit;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  for (;;) {
    // A fresh acceptor for each try, so that a failed one is closed before the wait. The acceptor
    // that gets to listen is itself the lock: the port stays taken for as long as the caller keeps
    // it, and destroying it lets the next start in.
    asio::ip::tcp::acceptor lock(executor);
    std::error_code error;
    lock.open(endpoint.protocol(), error);
    if (!error) lock.bind(endpoint, error);
    if (!error) lock.listen(asio::socket_base::max_listen_connections, error);
    if (!error) co_return std::move(lock);
    // Checked after a failed try, so at least one try is made however short the limit is.
    if (clock.now() >= deadline) {
      co_return std::unexpected(SessionStartError::start_lock_held(port, start_lock_limit));
    }
    co_await clock.sleep_for(start_poll);
  }
}

// Port 0 asks the system for any free port. The probe closes on return, which frees the port for
// the server to bind; the caller holds the start lock meanwhile, so that another start does not
// pick the same port in between.
std::expected<std::uint16_t, SessionStartError> free_local_port(const async::Executor& executor) {
  std::error_code error;
  asio::ip::tcp::acceptor probe(executor);
  const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  probe.open(any_port.protocol(), error);
  if (!error) probe.bind(any_port, error);
  std::uint16_t port = 0;
  // Reading the endpoint can fail as well; it reports into the same error, so the check below
  // covers all three steps.
  if (!error) port = probe.local_endpoint(error).port();
  if (error) return std::unexpected(SessionStartError::no_local_port(error.message()));
  return port;
}

// How the start error names a server's end: "exit code: 1" for a code, the
// process layer's own text for a signal.
std::string server_exit_text(const process::ExitStatus& status) {
  // A status without a code falls through to the text for a signal.
  if (const auto code = status.code()) return fmt::format("exit code: {}", *code);
  return status.text();
}

// Waits until the server accepts a connection, it exits, or 30 s pass.
asio::awaitable<std::expected<void, SessionStartError>> wait_until_listening(async::Clock& clock, LocalServer& server,
                                                                            const asio::ip::tcp::endpoint& endpoint) {
  const auto deadline = clock.now() + listen_limit;
  for (;;) {
    // A connection is the sign that the server is ready; it carries no data and is closed at once,
    // and the ride opens its own later.
    auto probe = co_await transport::connect_tcp(endpoint);
    if (probe) {
      probe->close();
      co_return std::expected<void, SessionStartError>{};
    }
    // Looked at after each failed connect, so that a server that quits early, say with code 1, is
    // reported with its exit text at once instead of as a timeout after the full limit.
    if (auto status = server.child().try_wait()) {
      co_return std::unexpected(SessionStartError::server_exited(server_exit_text(*status)));
    }
    if (clock.now() >= deadline) {
      // A server that still runs but does not listen is killed before the timeout is reported.
      server.child().kill(SIGKILL);
      co_return std::unexpected(SessionStartError::listen_timeout(listen_limit));
    }
    co_await clock.sleep_for(start_poll);
  }
}

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned; it becomes 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void subscribe_shifter(RunningRide& ride, async::BroadcastReceiver<hardware::ShifterEvent> presses,
                       const async::Executor& executor) {
  // The old relay has to go before a new one starts: two relays feeding one control channel would
  // turn each press into two shifts.
  if (ride.shifter_relay) ride.shifter_relay->abort();
  ride.shifter_relay = async::spawn(executor, relay_shifter_presses(std::move(presses), ride.control));
}

// A start that fails after its row was inserted takes the row back, so that
// no unfinished ride of a start that never ran stays in the history. Called
// under the database lock.
void take_back_row(RideRecorder& db, RideRowId row) {
  // A failed removal is logged and not returned, so the caller still answers with the error that
  // made the start fail.
  if (auto removed = db.delete_ride(row); !removed) {
    logger(LogTarget::Engine).warn("the row of a ride that failed to start could not be removed",
                      {{"error", removed.error().message()}, {"ride_id", row}});
  }
}

// The ride's row with its numbers, road hash and workout plan; a failure
// after the insert takes the row back. Called under the database lock.
std::expected<RideRowId, SessionStartError> record_ride_row(RideRecorder& db, const std::string& ride_name,
                                                            std::uint64_t started_at,
                                                            const std::optional<RideWorkoutPair>& workout_pair,
                                                            const protocol::RiderWire& rider,
                                                            const std::string& ride_sha256,
                                                            const std::optional<workout::Workout>& workout) {
  auto inserted = db.insert_ride(ride_name, started_at, workout_pair);
  // Nothing was inserted yet, so this failure returns directly; the ones below go through fail,
  // which removes the row first.
  if (!inserted) {
    return std::unexpected(SessionStartError::recording("could not start recording the ride", inserted.error().message()));
  }
  const RideRowId row = *inserted;
  auto fail = [&](std::string what_failed, const RideRecorder::Failure& error) {
    take_back_row(db, row);
    return std::unexpected(SessionStartError::recording(std::move(what_failed), error.message()));
  };
  if (auto done = db.set_ride_numbers(row, rider.ftp_w, rider.rider_kg); !done) {
    return fail("could not record the ride's numbers", done.error());
  }
  // An empty hash means the server named none; the row is then left without one.
  if (!ride_sha256.empty()) {
    if (auto done = db.set_ride_sha256(row, ride_sha256); !done) {
      return fail("could not record the ride's road", done.error());
    }
  }
  if (workout) {
    if (auto done = db.set_ride_workout_plan(row, workout_plan_json(*workout)); !done) {
      return fail("could not record the ride's workout plan", done.error());
    }
  }
  return row;
}

// The keeper's write: the samples and the blocks so far, under the database
// lock. The state is held weakly: a keeper never keeps the session alive.
SampleKeeper::Write keep_progress(const std::shared_ptr<RideSessionState>& shared,
                                  std::optional<workout::Workout> plan) {
  // The plan is held by value because the keeper goes on calling this after the start has
  // returned.
  return [weak = std::weak_ptr(shared), plan = std::move(plan)](
             RideRowId row, std::span<const RideSample> samples, const std::vector<workout::BlockRecord>* records,
             std::uint64_t length_s) -> std::expected<void, RideRecorder::Failure> {
    std::optional<std::vector<RideBlockRow>> blocks;
    // Worked out before the database lock is taken, which keeps the time under the lock to the
    // write itself. Without records the recorder gets a null pointer, which is distinct from an
    // empty list of blocks.
    if (records) blocks = ride_block_rows(*records, plan, length_s);
    // The strong reference lasts for this one write, so the state cannot vanish between the check
    // and the end of the write.
    auto state = weak.lock();
    if (!state) return std::unexpected(RideRecorder::Failure("the ride's state is gone"));
    std::expected<void, RideRecorder::Failure> kept;
    state->recorder->exclusive(
        [&] { kept = state->recorder->keep_ride_progress(row, samples, blocks ? &*blocks : nullptr); });
    return kept;
  };
}

// The finished ride's samples not kept yet, its blocks, power bests, totals
// and test result; the first failure, if any. Called under the database lock.
std::optional<SessionStartError> record_finished_ride(RideRecorder& db, const RecordedRide& recorded,
                                                      const SessionOutcome& outcome, std::size_t kept) {
  const RideRowId id = recorded.id;
  // Skips what the keeper has already written: with 600 samples and 580 kept, the last 20 remain.
  // The clamp gives an empty span when kept exceeds the count, where subspan would be undefined.
  const std::span<const RideSample> unkept =
      std::span<const RideSample>(outcome.samples).subspan(std::min(kept, outcome.samples.size()));
  if (auto done = db.insert_ride_samples(id, unkept); !done) {
    return SessionStartError::recording("could not record a sample", done.error().message());
  }
  if (auto done = db.insert_ride_blocks(id, recorded.blocks); !done) {
    return SessionStartError::recording("could not record a block", done.error().message());
  }
  if (auto done = db.insert_power_bests(id, recorded.power_bests); !done) {
    return SessionStartError::recording("could not record the ride's power bests", done.error().message());
  }
  // Comes after the samples, blocks and bests, so a failure in any of those returns before the row
  // is marked finished.
  if (auto done = db.finish_ride_row(id, recorded.summary); !done) {
    return SessionStartError::recording("could not persist the finished ride", done.error().message());
  }
  // Both levels of the optional must be filled before there is a verdict to store; either one
  // empty means no test result.
  if (outcome.ramp && *outcome.ramp) {
    if (auto done = db.set_ride_ftp_test(id, ftp_test_row(**outcome.ramp)); !done) {
      return SessionStartError::recording("could not persist the FTP test result", done.error().message());
    }
  }
  return std::nullopt;
}

}  // namespace

// Builds the server's command line from the route choice. A choice that is none of the three file
// kinds adds no --route, and a draft also passes the distance to start from. Pacers travel as one
// argument joined by commas: "a" and "b" become "a,b", and an empty list adds nothing.
std::vector<std::string> local_server_args(std::uint16_t port, double time_scale, const RouteChoice& route,
                                           const std::vector<std::string>& pacers) {
  std::vector<std::string> args{"--port", std::to_string(port), "--time-scale", json::plain_real(time_scale)};
  if (const auto* gpx = std::get_if<RouteChoice::GpxFile>(&route.value)) {
    args.insert(args.end(), {"--route", gpx->path.string()});
  } else if (const auto* draft = std::get_if<RouteChoice::DraftProfile>(&route.value)) {
    args.insert(args.end(), {"--route", draft->path.string(), "--start-distance-m", json::plain_real(draft->start_distance_m)});
  } else if (const auto* profile = std::get_if<RouteChoice::RideProfile>(&route.value)) {
    args.insert(args.end(), {"--route", profile->path.string()});
  }
  if (!pacers.empty()) {
    std::string joined;
    for (const auto& p : pacers) joined += (joined.empty() ? "" : ",") + p;
    args.insert(args.end(), {"--pacers", joined});
  }
  return args;
}

std::expected<LocalServer, SessionStartError> start_local_server(const std::filesystem::path& program,
                                                                 std::uint16_t port, double time_scale,
                                                                 const RouteChoice& route,
                                                                 const std::vector<std::string>& pacers) {
  process::Command command;
  command.program = program;
  command.args = local_server_args(port, time_scale, route, pacers);
  // No stream of the server is connected to the program, so its failures are seen through its exit
  // status and whether it listens.
  command.stdin_from = process::Input::Null;
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::null();
  // However the program ends, killed included, its server ends with it.
  command.end_with_parent = true;
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(SessionStartError::server_binary(program.string(), child.error().reason()));
  return LocalServer(std::move(*child));
}

// Runs the numbered steps in order and returns at the first failure. What was acquired so far sits
// in local variables, so an early return drops it; only the database row needs taking back by
// hand. The order matters: the runner is spawned before the row exists, and the ride becomes
// visible to others only once its row is known.
asio::awaitable<std::expected<RideStarted, SessionStartError>> start_ride_session(SessionStart start) {
  RideSessionState& state = *start.state;
  async::Clock& clock = state.clock;
  using Failed = std::unexpected<SessionStartError>;
  // An early refusal that spares the work of a server and a join. It does not settle the matter,
  // since another start can finish while this one awaits; step 14 tests again under the lock.
  if (state.running_ride.with([](const std::optional<RunningRide>& running) { return running.has_value(); })) {
    co_return Failed(SessionStartError::already_running());
  }

  // 1. ramp test, summary and the row's workout pair
  const bool ramp_test = builtin_is_ramp_test(start.workout_id);
  std::optional<WorkoutSummary> summary;
  std::optional<RideWorkoutPair> workout_pair;
  if (start.workout) {
    summary = build_workout_summary(start.workout_id.value_or(""), false, *start.workout, start.ftp_w, ramp_test);
    // The row keeps the FTP the workout is ridden at: with an override of 240 W and a rider at 250
    // W it stores 240, while the summary above is built with the rider's 250.
    workout_pair = RideWorkoutPair{start.workout->name, start.workout->ftp_override_w.value_or(start.ftp_w)};
  }
  // 2. heart rate
  HeartRateFeed heart_rate = subscribe_heart_rate(state.heart_rate_hub);

  // 3 to 7. where the ride runs
  SessionParams params;
  params.rider = start.rider;
  params.workout = start.workout;
  params.difficulty = start.difficulty;
  params.gears = start.gears;
  params.ftp_w = start.ftp_w;
  params.ramp_test = ramp_test;
  params.tls_config = start.tls_config;
  std::optional<LocalServer> server;
  // A remote server's road is checked against the catalogue; of the local rides, only a draft
  // profile is.
  bool check_road = true;
  if (const auto* remote = std::get_if<SessionTarget::Remote>(&start.target.value)) {
    params.address = remote->address;
    params.route_id = remote->route_id;
    params.pacer_id = remote->pacer_id;
    params.ticket = remote->ticket;
    params.tow_to = remote->tow_to;
    params.time_limit = async::Duration(remote_time_limit);
  } else {
    const auto& local = std::get<SessionTarget::Local>(start.target.value);
    // Settled before the lock is taken, so that a bad route choice fails without waiting for other
    // starts.
    auto route_id = local_route_id(local.route);
    if (!route_id) co_return Failed(route_id.error());
    params.route_id = std::move(*route_id);
    params.pacer_id = local.pacer_id;
    check_road = std::holds_alternative<RouteChoice::DraftProfile>(local.route.value);
    // Held to the end of this branch: from the choice of the port until the server listens on it.
    // After that the port is visibly taken and the next start may go ahead.
    auto lock = co_await take_start_lock(clock, state.start_lock_port);
    if (!lock) co_return Failed(lock.error());
    auto port = free_local_port(state.executor);
    if (!port) co_return Failed(port.error());
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *port);
    params.address = transport::ServerAddress{endpoint};
    auto started = start_local_server(state.local_server_path, *port, 1.0, local.route, local.pacers);
    if (!started) co_return Failed(started.error());
    // Moved into the outer variable, so that the server outlives this branch and any later failed
    // return still drops it.
    server.emplace(std::move(*started));
    auto listening = co_await wait_until_listening(clock, *server, endpoint);
    if (!listening) co_return Failed(listening.error());
  }

  // 8. join
  auto relay = std::make_shared<RelayTrainer>(start.trainer, new_trainer_hub(), state.executor);
  auto joined = co_await connect_and_join(clock, params, params.time_limit);
  if (!joined) {
    // A version mismatch also leaves the server's own text in the update notice, which stays in
    // the state after this start has failed.
    if (joined.error().kind() == RideClientError::Kind::Incompatible) {
      state.update_notice.set(joined.error().server_text());
    }
    co_return Failed(SessionStartError::client(joined.error()));
  }
  // Copied out here because the join result is moved into the session below, while these are still
  // needed for the check, the row and the answer.
  const protocol::RouteWire road = joined->joined.route;
  const std::vector<protocol::PacerRosterEntryWire> pacers = joined->joined.pacers;
  const std::string ride_sha256 = joined->joined.ride_sha256;
  const bool admin = joined->joined.admin;

  // 9. session
  BuiltSession built = build_session(clock, std::move(params), relay, std::move(*joined), std::move(heart_rate),
                                     start.publish);

  // 10. road check
  if (check_road) {
    // Both ways to be refused are gathered here, so that the Leave below is sent from one place.
    std::optional<SessionStartError> refused;
    auto catalogue = catalogue::load_catalogue(state.catalogue_dirs);
    if (!catalogue) {
      refused = SessionStartError::catalogue(catalogue.error().message());
    } else if (auto checked = check_server_road(*catalogue, road, ride_sha256); !checked) {
      refused = checked.error();
    }
    if (refused) {
      const auto leave = protocol::encode_client_message(protocol::ClientMessage::Leave{});
      (void)co_await transport::send_frame(*built.session->writer, leave);
      co_return Failed(std::move(*refused));
    }
  }

  // 11. runner
  auto keeper = std::make_shared<SampleKeeper>();
  // The session gets the keeper now, but its writes begin in step 14, when there is a row to write
  // to.
  built.session->keeper = keeper;
  // The signals and the reconnecting subscription must be taken from the session before it is
  // moved into the runner; afterwards built.session is null.
  async::WatchSender<bool> stop = attach_stop_signal(*built.session);
  async::WatchSender<bool> go = attach_go_signal(*built.session);
  auto [ride_ended_sender, ride_ended] = async::watch<bool>(false);
  auto reconnecting = built.session->reconnecting.subscribe();
  auto runner = async::spawn(state.executor, ride_runner_task(std::move(built.session), std::move(ride_ended_sender)));
  RunningRide ride{.local_server = std::move(server),
                   .control = std::move(built.control),
                   .go = std::move(go),
                   .runner = std::move(runner),
                   .stop = std::move(stop),
                   .shifter_relay = std::nullopt,
                   .has_workout = start.workout.has_value(),
                   .keeper = keeper,
                   .ride_ended = ride_ended,
                   .reconnecting = std::move(reconnecting)};
  subscribe_shifter(ride, state.shifter_hub.subscribe(), state.executor);

  // 12. name and start time
  std::string ride_name;
  // The caller's name wins, then the catalogue entry's, then the road name as the server gave it.
  // A catalogue that fails to load is no error here, it just leaves the road name.
  if (start.ride_name) {
    ride_name = *start.ride_name;
  } else {
    ride_name = road.name;
    if (auto catalogue = catalogue::load_catalogue(state.catalogue_dirs)) {
      if (const catalogue::Entry* entry = catalogue::find_entry(*catalogue, road.name)) ride_name = entry->name;
    }
  }
  const std::uint64_t started_at = unix_seconds_now();

  // 13. the ride's row
  RideRowId row = 0;
  {
    std::optional<std::expected<RideRowId, SessionStartError>> recorded;
    state.recorder->exclusive([&] {
      recorded.emplace(record_ride_row(*state.recorder, ride_name, started_at, workout_pair, start.rider, ride_sha256,
                                       start.workout));
    });
    // The row is already taken back at this point; returning drops the local ride as well.
    if (!*recorded) co_return Failed(recorded->error());
    row = **recorded;
  }

  // 14. publish. The row and plan slots are filled under the running-ride
  // lock, so that a ride is never seen running without them.
  const bool another_ride = state.running_ride.with([&](std::optional<RunningRide>& running) {
    // The test and the filling share one locked call, so two starts cannot both find the place
    // empty. When it is taken, nothing has been moved, and this start's ride is still in the local
    // variable to be dropped.
    if (running) return true;
    state.ride_row.set(row);
    state.workout_plan.set(start.workout);
    running.emplace(std::move(ride));
    return false;
  });
  // Started after the ride is published, so that a ride that lost its place never writes to a row
  // about to be removed.
  if (!another_ride) keeper->start(row, keep_progress(start.state, start.workout), sample_keep_period);
  if (another_ride) {
    // A ride that started meanwhile is never silently replaced: this one is
    // dropped (its runner aborted, its server ended) and its row taken back.
    state.recorder->exclusive([&] { take_back_row(*state.recorder, row); });
    co_return Failed(SessionStartError::already_running());
  }
  state.riding.send(true);
  state.ride_running.set(true);
  co_return RideStarted{road, pacers, std::move(summary), admin, std::move(ride_ended)};
}

// Turns the block records into rows in whole seconds, at 20 ticks a second. A block ends where the
// next one starts, and the last one ends with the ride: starts at ticks 0 and 6010 in a 600 s ride
// give 0 to 300 s and 300 to 600 s.
std::vector<RideBlockRow> ride_block_rows(const std::vector<workout::BlockRecord>& records,
                                          const std::optional<workout::Workout>& plan, std::uint64_t ride_length_s) {
  std::vector<RideBlockRow> rows;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const workout::BlockRecord& r = records[i];
    const std::uint64_t started_s = r.started_tick / 20;
    const std::uint64_t end_s = i + 1 < records.size() ? records[i + 1].started_tick / 20 : ride_length_s;
    // A start at or past the end, possible when the ride's length is shorter than the ticks
    // suggest, gives 0 instead of wrapping around.
    const std::uint64_t actual_s = end_s > started_s ? end_s - started_s : 0;
    std::uint64_t extent_s = 0;
    // Without a plan, or with an index outside it, the extent stays 0. A timed block takes its
    // planned seconds; a distance block has none, so the time it really took stands in.
    if (plan && r.block_index < plan->blocks.size()) {
      const auto* seconds = std::get_if<workout::Seconds>(&plan->blocks[r.block_index].extent);
      extent_s = seconds ? seconds->value : actual_s;
    }
    RideBlockRow row;
    row.block_index = static_cast<std::int64_t>(r.block_index);
    row.started_t_s = static_cast<std::int64_t>(started_s);
    row.extent_s = static_cast<std::int64_t>(extent_s);
    // Whole seconds, rounded down: 59 counted ticks make 2 s.
    row.pedalled_s = r.counted_ticks / 20;
    row.in_target_s = r.in_target_ticks / 20;
    // Guards the division; a block without counted ticks keeps the row's initial average.
    if (r.counted_ticks > 0) {
      const std::uint64_t pedalled = r.counted_ticks;
      // Rounds to the nearest watt, halves up, in integers: a sum of 401 over 2 ticks is 200.5 and
      // gives (802 + 2) / 4 = 201.
      row.average_power_w = static_cast<std::uint16_t>((2 * r.power_sum_w + pedalled) / (2 * pedalled));
    }
    row.target_from_w = r.target_from_w;
    row.target_to_w = r.target_to_w;
    row.intensity_pct = r.intensity_pct;
    row.skipped = r.skipped;
    row.resting = r.resting;
    rows.push_back(row);
  }
  return rows;
}

// A valid verdict fills the three numbers, an invalid one just the name of its reason, so a row
// carries one or the other.
FtpTestRow ftp_test_row(const std::variant<workout::RampValid, workout::RampInvalid>& verdict) {
  FtpTestRow row;
  row.protocol = "ramp";
  if (const auto* valid = std::get_if<workout::RampValid>(&verdict)) {
    row.ftp_w = valid->ftp_w;
    row.effort_w = valid->mean_w;
    row.effort_s = valid->over_s;
  } else {
    row.invalid = std::string(workout::ramp_invalid_reason_name(std::get<workout::RampInvalid>(verdict).reason));
  }
  return row;
}

asio::awaitable<std::expected<RecordedRide, SessionStartError>> finish_and_record_ride(
    std::shared_ptr<RideSessionState> shared) {
  RideSessionState& state = *shared;
  using Failed = std::unexpected<SessionStartError>;
  // Taking the ride out in one exchange makes a second finish find nothing and answer that no ride
  // runs, even while this one still awaits the runner.
  std::optional<RunningRide> ride = state.running_ride.exchange(std::nullopt);
  if (!ride) co_return Failed(SessionStartError::not_running());
  state.riding.send(false);
  // The mark is cleared on every way out, so that a ride that failed to
  // record does not leave the machine believing a ride runs.
  struct ClearMark {
    RideSessionState& state;
    ~ClearMark() { state.ride_running.set(false); }
  } clear_mark{state};

  std::optional<SessionStartError> ended_with;
  std::optional<LoopEnd> end;
  if (!ride->stop || !ride->runner) {
    ended_with = SessionStartError::already_finished();
    ride->stop.reset();
  } else {
    // The loop may have ended by itself and dropped its receiver; then there is no one to tell,
    // and the join below just collects its result.
    if (ride->stop->receiver_count() > 0) ride->stop->send(true);
    auto result = co_await ride->runner->join();
    ride->runner.reset();
    if (!result) {
      // A task that failed has no LoopEnd, so end stays empty and the function returns before
      // recording.
      ended_with = SessionStartError::task_ended(result.error().message());
    } else {
      end = std::move(*result);
      // The error is remembered beside the outcome, not instead of it, because what was ridden is
      // still to be written.
      if (end->error) ended_with = SessionStartError::client(*end->error);
    }
    // Dropped after the join, so that the server is still there while the session loop winds down.
    ride->local_server.reset();
    ride->stop.reset();
  }
  // The samples the keeper has on disk are not written again. Its thread ends
  // here, before the database lock is taken below.
  const std::size_t kept = ride->keeper ? ride->keeper->stop() : 0;
  state.last_finished_at.set(state.clock.now());
  // The trainer goes back before anything is recorded, so a failed write cannot keep it on loan.
  if (std::optional<devices::RideLoan> hold = state.lent_trainer.exchange(std::nullopt)) {
    devices::release_lent_trainer(*hold);
  }
  // Without an outcome (no runner, or its task failed) nothing was ridden
  // that could be recorded. A loop that ended with an error still recorded
  // what was ridden: the ride is written first and the error answered after.
  if (!end) co_return Failed(*ended_with);

  // Emptied as it is read, so that the next ride does not find this one's row; the plan slot below
  // is treated the same way.
  const std::optional<RideRowId> id = state.ride_row.exchange(std::nullopt);
  if (!id) co_return Failed(SessionStartError::no_ride_row());
  const std::optional<workout::Workout> plan = state.workout_plan.exchange(std::nullopt);
  SessionOutcome& outcome = end->outcome;
  RecordedRide recorded;
  recorded.id = *id;
  recorded.summary = store::round_ride_summary(outcome.samples);
  recorded.power_bests = store::ride_record_summary(outcome.samples);
  // Sample times count from 0, so the length is the last time plus one: a last sample at 599 s
  // means 600 s. The 64-bit constant makes the sum 64 bits wide.
  const std::uint64_t length_s = outcome.samples.empty() ? 0 : outcome.samples.back().t_s + 1ULL;
  if (outcome.block_records) recorded.blocks = ride_block_rows(*outcome.block_records, plan, length_s);
  std::optional<SessionStartError> unrecorded;
  state.recorder->exclusive([&] { unrecorded = record_finished_ride(*state.recorder, recorded, outcome, kept); });
  // A failure to record is answered ahead of the loop's own error, which is returned once the ride
  // has been written.
  if (unrecorded) co_return Failed(std::move(*unrecorded));
  if (ended_with) co_return Failed(*ended_with);
  // Moved only now: the summary, the bests and the database write above all read the samples from
  // the outcome.
  recorded.samples = std::move(outcome.samples);
  recorded.segment_times = std::move(outcome.segment_times);
  recorded.ramp = std::move(outcome.ramp);
  co_return recorded;
}

}  // namespace quillmost::ride
