/*
 * Answers the page's ride commands and announces changes in the ride to it. A control command goes
 * through on_running_ride, which holds the session lock, and then send_ride_control, which hands
 * it to the ride's own channel. Finishing records the ride first and then gathers the answer from
 * the record and the store. The group board and world files are read from the catalogue, and two
 * detached watchers turn the ride's watched flags into events. register_commands ties all of it to
 * the names the page calls.
 */
#include "ride/commands.hpp"

#include "common/errors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <utility>

#include "catalogue/schedule.hpp"
#include "catalogue/world_catalogue.hpp"
#include "common/async/task.hpp"
#include "ride/notices.hpp"
#include "ride/snapshot_event.hpp"
#include "ride/start_command.hpp"
#include "store/notices.hpp"
#include "store/ride_report.hpp"
#include "store/ride_rows.hpp"

namespace quillmost::ride {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_ride_running = "no ride is running";
constexpr std::string_view ride_already_ended = "the ride has already ended";
constexpr std::string_view ride_has_no_workout = "this ride has no workout";
constexpr std::string_view difficulty_not_finite = "difficulty must be a finite number";

std::unexpected<RideCommandError> refuse(std::string_view text) {
  return std::unexpected(RideCommandError(std::string(text)));
}

// The position in this list becomes the WorkoutControlKind, so the order has to match the
// enumerators' values: "step_intensity" is at index 1 and is cast to the enumerator of value 1.
constexpr std::array<std::string_view, 6> control_kind_names{"toggle_erg",     "step_intensity", "accept_easier",
                                                             "decline_easier", "skip_block",     "end_effort"};

// Runs `body` on the running ride under the ride-session lock; "no ride is
// running" without one.
template <class Body>
std::expected<void, RideCommandError> on_running_ride(RideSessionState& state, Body body) {
  // The check and the body share one hold of the lock, so the ride cannot be taken away between
  // them. The body's reference must not be kept after it returns.
  return state.running_ride.with([&](std::optional<RunningRide>& running) -> std::expected<void, RideCommandError> {
    if (!running) return refuse(no_ride_running);
    return body(*running);
  });
}

std::string system_text(int error) { return std::system_category().message(error); }

// Seconds since the Unix epoch; 0 for a clock set before it.
double unix_seconds(std::chrono::system_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  return seconds < 0.0 ? 0.0 : seconds;
}

// The road's pacers, computed once per road while the program runs.
std::shared_ptr<const std::vector<sim::BuiltInPacer>> road_pacers(RideSessionState& state, const std::string& route_id,
                                                                  const sim::RiddenRoad& road) {
  // Held during the computation too, so two callers asking for the same road compute its pacers
  // once; callers for other roads wait meanwhile. The shared pointer lets a caller go on reading
  // after the lock is released.
  std::lock_guard lock(state.route_pacers_mutex);
  // A new id gets a null entry here, which the next line fills. The cache looks at the id alone,
  // so once an entry is filled the `road` passed in is not used.
  auto& cached = state.route_pacers[route_id];
  if (!cached) cached = std::make_shared<const std::vector<sim::BuiltInPacer>>(sim::pacers_for_route(road));
  return cached;
}

// Hands the page the whole error as a JSON value, where finish_ride_task passes on just the
// message text.
shell::CommandError ride_error_value(const RideError& error) {
  return shell::CommandError::from_value(json::to_ordered_json(error));
}

// Ends the running ride, stores it and answers with its summary. The order matters: the notice and
// the lookup of bests both need the id that recording gives. If the bests cannot be read the
// command fails, though by then the ride is stored and its notice told.
asio::awaitable<shell::Outcome> finish_ride_task(shell::AppHandle& app, shell::Call) {
  QUILLMOST_CO_TRY(state, app.states().take<RideSessionState>("state", "finish_ride"));
  QUILLMOST_CO_TRY(rides, app.states().take<store::RideDatabase>("rides", "finish_ride"));
  app.notices().tell(RideHere{});
  auto recorded = co_await finish_and_record_ride(state);
  if (!recorded) co_return std::unexpected(shell::CommandError(recorded.error().message()));
  // The upload starts on this notice, on a thread of its own.
  app.notices().tell(store::RideRecorded{recorded->id});
  auto bests = store::ride_bests_with_records(rides->shared(), store::RideId{recorded->id});
  if (!bests) co_return std::unexpected(shell::CommandError(bests.error().message()));
  // Moves the recorded ride away, so its id has to be used before this line.
  const FinishedRide answer = finished_ride(std::move(*recorded), std::move(*bests));
  co_return finished_ride_reply(answer);
}

}  // namespace

shell::Reply finished_ride_reply(const FinishedRide& finished) {
  return shell::OrderedJson{json::to_ordered_json(finished)};
}

// ---------------------------------------------------------------------------
// Ride controls

std::expected<WorkoutControlWire, json::Error> json_read(json::Tag<WorkoutControlWire>, const json::Node& node) {
  // Reads "kind" first and then just the field that kind needs. Other members are passed over:
  // {"kind":"skip_block","steps":9} is a plain skip_block.
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "internally tagged enum WorkoutControlWire"));
  const json::Node* kind_node = node.find("kind");
  if (kind_node == nullptr) return std::unexpected(json::missing_field("kind", node.end()));
  auto kind_name = json::read<std::string>(*kind_node);
  if (!kind_name) return std::unexpected(std::move(kind_name.error()));
  const auto found = std::find(control_kind_names.begin(), control_kind_names.end(), *kind_name);
  if (found == control_kind_names.end()) {
    return std::unexpected(json::unknown_variant(*kind_name, control_kind_names, node.end()));
  }
  WorkoutControlWire control;
  // The distance from the start of the list is the enumerator's value, which is why a name missing
  // from the list has to be refused first.
  control.kind = static_cast<WorkoutControlKind>(found - control_kind_names.begin());
  // The other kinds carry no count, so they leave with `steps` at its default.
  if (control.kind != WorkoutControlKind::StepIntensity) return control;
  // Counted by hand so that a repeated key is refused and not settled by picking one: "steps":1
  // followed by "steps":2 ends with `seen` at 2.
  std::size_t seen = 0;
  const json::Node* steps = nullptr;
  for (const auto& member : node.members()) {
    if (member.key != "steps") continue;
    ++seen;
    steps = &member.value;
  }
  if (seen == 0) return std::unexpected(json::missing_field("steps", node.end()));
  if (seen > 1) return std::unexpected(json::duplicate_field("steps", node.end()));
  // The count has to fit a signed 8-bit number, -128 to 127; 200 is an error here, not a wrapped
  // value.
  auto value = json::read<std::int8_t>(*steps);
  if (!value) return std::unexpected(std::move(value.error()));
  control.steps = *value;
  return control;
}

// Every control ends up here, called with the ride-session lock held. The workout check comes
// first, so a workout control on a ride without one gets that answer even if the ride is already
// over. A send that fails means nobody is receiving any more, which is told as the ride having
// ended.
std::expected<void, RideCommandError> send_ride_control(RunningRide& ride, RideControl control) {
  if (std::holds_alternative<RideControl::WorkoutControl>(control.value) && !ride.has_workout) {
    return refuse(ride_has_no_workout);
  }
  if (!ride.control.send(std::move(control))) return refuse(ride_already_ended);
  return {};
}

std::expected<void, RideCommandError> ride_go(RideSessionState& state) {
  // The start is signalled twice, through the ride's `go` channel and through the clock's flag.
  // The clock is entered while the running ride is still held, so other code that nests the two
  // needs the same order to avoid a deadlock.
  return on_running_ride(state, [&](RunningRide& ride) -> std::expected<void, RideCommandError> {
    ride.go.send(true);
    state.ride_clock.with([](RideClock& clock) { clock.go_flag->store(true); });
    return {};
  });
}

std::expected<void, RideCommandError> workout_control(RideSessionState& state, const WorkoutControlWire& control) {
  return on_running_ride(state, [&](RunningRide& ride) {
    // The kind travels as its number, the index into control_kind_names. `steps` is passed for
    // every kind but was read from the page just for step_intensity.
    return send_ride_control(ride, RideControl{RideControl::WorkoutControl{static_cast<std::uint8_t>(control.kind),
                                                                           control.steps}});
  });
}

// Widens a float to the double its shortest decimal text stands for. A direct cast of 0.7F gives
// 0.699999988..., and the page would show those digits; writing "0.7" and reading it back gives
// the double 0.7. Infinity and NaN skip the round trip.
double float_as_written(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::array<char, 32> digits{};
  const auto done = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  double widened = 0.0;
  std::from_chars(digits.data(), done.ptr, widened);
  return widened;
}

std::expected<double, RideCommandError> set_difficulty(RideSessionState& state, double fraction) {
  // Read as a 32-bit float: a number beyond its range is infinite.
  const float narrowed = static_cast<float>(fraction);
  // Has to come before the clamp, which would turn infinity into 1.0 and let NaN through.
  if (!std::isfinite(narrowed)) return refuse(difficulty_not_finite);
  // Finite values outside the range are pulled in, not refused: 1.7 becomes 1.0 and -0.2 becomes
  // 0.0.
  const float clamped = std::clamp(narrowed, 0.0F, 1.0F);
  auto sent = state.running_ride.with([&](std::optional<RunningRide>& running) -> std::expected<void, RideCommandError> {
    // Unlike the other controls, this one accepts that no ride is running: nothing is sent and the
    // caller still gets the clamped value.
    if (!running) return {};
    return send_ride_control(*running, RideControl{RideControl::Difficulty{clamped}});
  });
  if (!sent) return std::unexpected(std::move(sent.error()));
  return float_as_written(clamped);
}

std::expected<void, RideCommandError> shift(RideSessionState& state, Shift direction) {
  return on_running_ride(state, [&](RunningRide& ride) {
    // The control carries a plain bool, true for Harder and false for any other direction.
    return send_ride_control(ride, RideControl{RideControl::Shift{direction == Shift::Harder}});
  });
}

std::expected<void, RideCommandError> ride_on(RideSessionState& state, std::uint64_t target) {
  return on_running_ride(state,
                         [&](RunningRide& ride) { return send_ride_control(ride, RideControl{RideControl::RideOn{target}}); });
}

// ---------------------------------------------------------------------------
// Finishing

void json_write(json::ValueWriter& w, const FtpTestOutcome& outcome) {
  // Writes one of two shapes, told apart by "kind": a valid test has "ftp_w", "effort" and
  // "detail", an invalid one has just a "reason". The else branch expects RampInvalid, and
  // std::get throws on anything else, so a third verdict would need a branch of its own.
  w.begin_object();
  if (const auto* valid = std::get_if<workout::RampValid>(&outcome.verdict)) {
    w.member("kind", std::string_view("valid"));
    w.member("protocol", std::string_view("ramp"));
    w.member("ftp_w", valid->ftp_w);
    w.key("effort");
    w.begin_object();
    w.member("mean_w", valid->mean_w);
    w.member("over_s", valid->over_s);
    w.end_object();
    w.key("detail");
    w.begin_object();
    w.member("kind", std::string_view("ramp"));
    w.member("ramp_blocks", valid->ramp_blocks);
    w.member("highest_target_w", valid->highest_target_w);
    w.member("end", workout::ramp_end_name(valid->end));
    w.end_object();
  } else {
    w.member("kind", std::string_view("invalid"));
    w.member("protocol", std::string_view("ramp"));
    w.member("reason", workout::ramp_invalid_reason_name(std::get<workout::RampInvalid>(outcome.verdict).reason));
  }
  w.end_object();
}

// Takes both arguments by value and moves the samples, blocks and names out of them, which spares
// copying a long ride. A caller that moved its record in should not read it afterwards.
FinishedRide finished_ride(RecordedRide recorded, std::vector<store::PowerBestEntry> power_bests) {
  FinishedRide answer;
  answer.ride_id = recorded.id;
  answer.summary = recorded.summary;
  answer.samples = std::move(recorded.samples);
  answer.blocks = std::move(recorded.blocks);
  // `ramp` can be empty at two levels, and both are tested before the double dereference. If
  // either is empty, `ftp_test` stays unset.
  if (recorded.ramp && *recorded.ramp) answer.ftp_test = FtpTestOutcome{**recorded.ramp};
  answer.power_bests = std::move(power_bests);
  for (auto& segment : recorded.segment_times) {
    answer.segment_times.push_back(SegmentTime{std::move(segment.segment), std::move(segment.name), segment.elapsed_ms});
  }
  return answer;
}

std::expected<void, RideCommandError> record_ftp_offer(store::SharedStore shared, std::int64_t ride_id,
                                                       FtpOfferWire offer) {
  // Held until the function returns, so the store's answer is read before another user of the
  // store gets in.
  std::lock_guard lock(shared.lock);
  // Anything but Used is stored as Kept, so a new wire value would need its own case here.
  const store::FtpOffer stored = offer == FtpOfferWire::Used ? store::FtpOffer::Used : store::FtpOffer::Kept;
  auto done = store::record_ftp_offer(shared.store, store::RideId{ride_id}, stored);
  if (done) return {};
  // Only this kind is reworded, to name the ride; other store errors keep their own message.
  if (done.error().kind == store::StoreError::Kind::NoValidFtpTestResult) {
    return refuse(fmt::format("ride {} has no valid FTP test result to record an offer for", ride_id));
  }
  return std::unexpected(RideCommandError(done.error().message()));
}

// ---------------------------------------------------------------------------
// World files, group board, frame statistics

std::expected<std::string, RideError> load_world(std::span<const fs::path> catalogue_dirs, std::string_view route_id) {
  // An empty string is a normal answer with two sources: no catalogue was found, or the catalogue
  // has no world file for this road. Other failures, such as a catalogue that cannot be read, come
  // back as errors.
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  if (!catalogue) {
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return std::string();
    return std::unexpected(ride_start_failed(catalogue.error().message()));
  }
  constexpr std::string_view gpx_prefix = "gpx:";
  // Removed once from the front: "gpx:abc" is looked up as "abc", and an id without the prefix is
  // left as it is.
  if (route_id.starts_with(gpx_prefix)) route_id.remove_prefix(gpx_prefix.size());
  // The file is the catalogue's own name for the road, in the catalogue's
  // folder: nothing the page sends becomes part of a path.
  auto bytes = catalogue::world_file_bytes(*catalogue, route_id);
  if (!bytes) return std::unexpected(ride_start_failed(bytes.error().message()));
  return std::move(*bytes).value_or(std::string());
}

std::expected<std::vector<GroupBoardRow>, RideCommandError> group_board(RideSessionState& state,
                                                                        std::chrono::system_clock::time_point now) {
  // Goes from the manifest's groups to their roads and from each road to today's pacers, one row
  // per pacer and road. A missing catalogue gives an empty board; a road that cannot be used is
  // left out without failing the rest.
  std::vector<GroupBoardRow> rows;
  auto catalogue = catalogue::load_catalogue(state.catalogue_dirs);
  if (!catalogue) {
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return rows;
    return std::unexpected(RideCommandError(catalogue.error().message()));
  }
  // Taken once, so the positions in all rows belong to the same instant.
  const double now_s = unix_seconds(now);
  // The set drops repeats, so a road that is in two groups gets its rows once.
  std::set<std::string> road_ids;
  for (const auto& group : catalogue->manifest.groups) road_ids.insert(group.roads.begin(), group.roads.end());
  for (const std::string& route_id : road_ids) {
    const catalogue::Entry* entry = catalogue::find_entry(*catalogue, route_id);
    if (entry == nullptr || entry->ride.empty()) continue;
    // Passing an error code keeps the file check from throwing; a file that cannot be examined
    // counts as missing, and its road is skipped.
    std::error_code missing;
    if (!fs::is_regular_file(catalogue::catalogue_file(*catalogue, entry->ride), missing)) continue;
    auto road = catalogue::road_of_entry(*catalogue, route_id);
    // Covers both a road that failed to load and one that came back empty.
    if (!road || !*road) continue;
    const auto pacers = road_pacers(state, route_id, **road);
    for (const std::string& pacer_id : catalogue::pacers_today(*catalogue, route_id, now)) {
      const auto pacer = std::find_if(pacers->begin(), pacers->end(),
                                      [&](const sim::BuiltInPacer& p) { return p.id == pacer_id; });
      // An id listed for today without a matching built-in pacer gives no row.
      if (pacer == pacers->end()) continue;
      rows.push_back(GroupBoardRow{.pacer_id = pacer->id,
                                   .pacer_name = pacer->name,
                                   .w_per_kg = pacer->w_per_kg,
                                   .route_id = route_id,
                                   .route_name = entry->name,
                                   .route_total_m = entry->distance_m,
                                   .route_gain_m = entry->elevation_gain_m,
                                   .lap_duration_s = pacer->lap.lap_duration_s,
                                   .distance_now_m = sim::world_table_value(pacer->lap.table, now_s)});
    }
  }
  // Slowest pacers come first, and equal ones go by road id: 2.5 on "a", 2.0 on "b" and 2.5 on "b"
  // end up as 2.0 on "b", 2.5 on "a", 2.5 on "b". Rows equal in both keep the order they were
  // added in.
  std::stable_sort(rows.begin(), rows.end(), [](const GroupBoardRow& a, const GroupBoardRow& b) {
    if (a.w_per_kg != b.w_per_kg) return a.w_per_kg < b.w_per_kg;
    return a.route_id < b.route_id;
  });
  return rows;
}

std::expected<void, RideCommandError> append_frame_stats(const fs::path& log, std::string_view line) {
  // The limit applies to the text alone; the line feed added below is not counted.
  if (line.size() > frame_stats_line_limit) {
    return refuse(fmt::format("a frame statistics line is at most {} bytes; this one has {}", frame_stats_line_limit,
                              line.size()));
  }
  // Ignored because a folder that could not be made shows up in the open below, which reports it
  // with the path.
  std::error_code ignored;
  if (log.has_parent_path()) fs::create_directories(log.parent_path(), ignored);
  // With O_APPEND each write goes to the end of the file as it is at that moment, even if another
  // process has added to it since the open.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return refuse(fmt::format("could not open {}: {}", log.string(), system_text(errno)));
  // The line and its line feed go out as one append, so that two writers
  // never interleave inside a line and a short write cannot leave a line
  // without its end.
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  ssize_t written = 0;
  do {
    written = ::write(fd, whole.data(), whole.size());
  } while (written < 0 && errno == EINTR);
  // Saved now because close may change errno.
  const int write_error = written < 0 ? errno : 0;
  ::close(fd);
  if (write_error != 0) return refuse(fmt::format("could not write {}: {}", log.string(), system_text(write_error)));
  // The rest is not sent with another write, since a line from a different writer could land in
  // between; the caller is told instead.
  if (static_cast<std::size_t>(written) != whole.size()) {
    return refuse(fmt::format("could not write {}: {}", log.string(), "only part of the line was written"));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Events

asio::awaitable<void> watch_ride_end(shell::AppHandle& app, async::WatchReceiver<bool> ended) {
  // The value it holds now is tested first: a ride that ended before this
  // watcher ran is still announced.
  // Each co_await is a statement of its own: g++ 12 miscompiles one inside
  // a condition.
  while (!ended.get_and_update()) {
    // False means no further value can come, so the watcher leaves without an event.
    const bool changed = co_await ended.changed();
    if (!changed) co_return;
  }
  auto state = app.states().take<RideSessionState>("state", "ride_ended");
  if (!state) co_return;
  // By the time the flag turns, the ride may have been taken out of the session, and then there is
  // nothing to announce. The lock covers just this test; the event goes out after it is released.
  const bool still_there = (*state)->running_ride.with(
      [](const std::optional<RunningRide>& running) { return running.has_value(); });
  if (still_there) (void)app.emit("ride_ended", nullptr);
}

// Sends an event for each change it wakes up to, but not for the value held when it starts. The
// loop ends when no more changes can come.
asio::awaitable<void> watch_ride_reconnecting(shell::AppHandle& app, async::WatchReceiver<bool> reconnecting) {
  for (;;) {
    const bool changed = co_await reconnecting.changed();
    if (!changed) co_return;
    (void)app.emit("ride_reconnecting", reconnecting.get());
  }
}

// Has to be called once the running ride is in place; without one it starts nothing. The watchers
// are detached and keep a reference to `app`, which therefore has to outlive them.
void start_ride_watchers(shell::AppHandle& app, RideSessionState& state) {
  std::optional<async::WatchReceiver<bool>> reconnecting;
  std::optional<async::WatchReceiver<bool>> ended;
  // The receivers are picked up under the lock and the tasks started after it, so spawning does
  // not hold up other users of the ride.
  state.running_ride.with([&](const std::optional<RunningRide>& running) {
    if (!running) return;
    reconnecting.emplace(running->reconnecting);
    ended.emplace(running->ride_ended);
  });
  if (reconnecting) async::spawn(app.executor(), watch_ride_reconnecting(app, std::move(*reconnecting))).detach();
  if (ended) async::spawn(app.executor(), watch_ride_end(app, std::move(*ended))).detach();
}

// ---------------------------------------------------------------------------

void register_commands(shell::Registry& registry, RideCommandHost host) {
  register_start_command(registry);
  auto commands = registry.module("ride");
  // These names have to match the strings passed to emit; the two watchers send "ride_ended" with
  // no value and "ride_reconnecting" with a bool.
  commands.event<SnapshotPayload>("snapshot");
  commands.event<std::nullptr_t>("ride_ended");
  commands.event<bool>("ride_reconnecting");
  // The same "state" key that finish_ride_task and watch_ride_end use to take the session.
  const shell::State<RideSessionState> session{"state"};
  // The control handlers take a lock and send a message, without file access; the commands that
  // read or write files or the database are put on the Quick lane below.
  commands.add("ride_go", shell::Lane::Runtime, &ride_go, session);
  commands.add("workout_control", shell::Lane::Runtime, &workout_control, session,
               shell::Arg<WorkoutControlWire>{"control"});
  commands.add("set_difficulty", shell::Lane::Runtime, &set_difficulty, session, shell::Arg<double>{"fraction"});
  commands.add("shift", shell::Lane::Runtime, &shift, session, shell::Arg<Shift>{"direction"});
  commands.add("ride_on", shell::Lane::Runtime, &ride_on, session, shell::Arg<std::uint64_t>{"target"});

  // finish_ride_task receives a bare Call and returns a general outcome, so its arguments and
  // answer type are spelled out here by hand. They have to be kept in step with what
  // finished_ride_reply sends.
  commands.add_task("finish_ride", &finish_ride_task,
                    shell::Signature{.args = {},
                                     .answer = "FinishedRide",
                                     .raw_body = false,
                                     .declarations = &json::typescript_declarations<FinishedRide>});
  commands.add(
      "record_ftp_offer", shell::Lane::Quick,
      [](store::RideDatabase& rides, const std::int64_t& ride_id, const FtpOfferWire& offer) {
        return record_ftp_offer(rides.shared(), ride_id, offer);
      },
      shell::State<store::RideDatabase>{"rides"}, shell::Arg<std::int64_t>{"ride_id"},
      shell::Arg<FtpOfferWire>{"offer"});

  // Errors go through ride_error_value, so the page gets them as a value with fields. A world that
  // does not exist arrives as zero bytes, not as an error.
  commands.add(
      "load_world", shell::Lane::Quick,
      [](RideSessionState& s, const std::string& route_id) -> std::expected<shell::Bytes, shell::CommandError> {
        auto bytes = load_world(s.catalogue_dirs, route_id);
        if (!bytes) return std::unexpected(ride_error_value(bytes.error()));
        return shell::Bytes(bytes->begin(), bytes->end());
      },
      session, shell::Arg<std::string>{"route_id"});
  commands.add("ride_it_available", shell::Lane::Runtime, [] { return false; });
  commands.add(
      "group_board", shell::Lane::Quick,
      [](RideSessionState& s) { return group_board(s, std::chrono::system_clock::now()); },
      session);
  // Without a log path the command is not registered at all. Since this leaves the function, a
  // command added further down would go missing along with it; new ones belong above.
  if (!host.frames_log_path) return;
  // The path is asked for again with each line, so a change in what the host answers takes effect
  // at the next call.
  commands.add(
      "log_frame_stats", shell::Lane::Quick,
      [frames = host.frames_log_path](const std::string& line) { return append_frame_stats(frames(), line); },
      shell::Arg<std::string>{"line"});

}

}  // namespace quillmost::ride
