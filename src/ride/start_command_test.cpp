/*
 * Exercises the start of a ride piece by piece: looking up a workout, the shape of the reply, the
 * place told to the feed, the refusals of start_ride_on_road and the whole start_ride command
 * behind a dispatcher. The start tests cover refusals only and compare exact texts, with some
 * requests carrying two faults so that the answer also shows which check comes first. The tests
 * that call start_ride_on_road keep one session state for their rows and use its ride_lease to see
 * how far a start got. The command test builds a new fixture for each row, because it reads what
 * that one command left in the clock, the events and the notice.
 */
#include "ride/start_command.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "online/testing/directory.hpp"
#include "platform/ble/virtual_central.hpp"
#include "ride/testing/memory_recorder.hpp"
#include "shell/events.hpp"
#include "shell/testing/call_command.hpp"
#include "store/commands.hpp"
#include "workout/library.hpp"
#include "workout/road.hpp"

namespace quillmost::ride {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::TempDir;
using quillmost::testing::write_text;

// Ids from the built-in list and the road list resolve while the folder is still empty; the files
// written afterwards matter to the "imported:" ids alone.
TEST(FindWorkout, BuiltInRoadAndImportedIdsElseUnknown) {
  TempDir folder;
  const auto builtin = workout::builtin_workouts().front();
  EXPECT_EQ(find_workout(builtin.id, folder.path()).value().name, builtin.workout.name);
  const auto road = workout::all_road_workouts().front();
  EXPECT_EQ(find_workout(road.id, folder.path()).value().name, road.workout.name);

  // The part after "imported:" is the file's stem, so imported:ab12 is read from ab12.zwo. The
  // file holds a built-in workout's own text, which is why the parsed name must equal the
  // built-in's.
  write_text(folder.path() / "ab12.zwo", builtin.text);
  EXPECT_EQ(find_workout("imported:ab12", folder.path()).value().name, builtin.workout.name);
  // This file exists but does not parse, and must be answered just like the missing ffff below.
  write_text(folder.path() / "cd34.zwo", "not a workout");
  // A pipe named like a workout would hold the start forever waiting for a
  // writer; it, a folder and a dangling link are no workout.
  ASSERT_EQ(::mkfifo((folder.path() / "ee56.zwo").c_str(), 0600), 0);
  fs::create_directory(folder.path() / "ef78.zwo");
  // gone.zwo is not created, so the link leads nowhere.
  fs::create_symlink(folder.path() / "gone.zwo", folder.path() / "fa90.zwo");
  // Besides the files above, the ids cover a missing file (ffff), a path that climbs out of the
  // folder (../ab12), a prefix with nothing after it and an id with no known prefix (nope).
  for (const std::string id : {"imported:cd34", "imported:ffff", "imported:../ab12", "imported:", "nope",
                               "imported:ee56", "imported:ef78", "imported:fa90"}) {
    // The id is quoted back whole, prefix included, and the cause is not told apart: a broken file
    // reads the same as a missing one.
    EXPECT_EQ(find_workout(id, folder.path()).error().message(), "unknown workout id \"" + id + "\"") << id;
  }
}

// The page reads the started ride's keys in order, the route's and the
// pacers' as their records declare them.
TEST(RideStartedAnswer, KeepsItsKeyOrder) {
  // ride_ended is a live watch receiver and not data for the page, so these five fields give a
  // reply of four keys.
  const RideStarted started{
      .route = protocol::RouteWire{.name = "Demo", .points = {}, .loops = true},
      .pacers = {{.id = 7, .catalogue_id = "p1", .name = "Pat", .w_per_kg = 3.5, .lap_duration_s = 600.0}},
      .workout = std::nullopt,
      .admin = true,
      .ride_ended = async::watch<bool>(false).second};
  // Compared as text, since comparing parsed objects would not notice a changed key order. An
  // absent workout is written as null and not left out.
  EXPECT_EQ(shell::json_text(ride_started_reply(started)),
            R"({"route":{"name":"Demo","points":[],"loops":true},)"
            R"("pacers":[{"id":7,"catalogue_id":"p1","name":"Pat","w_per_kg":3.5,"lap_duration_s":600.0}],)"
            R"("workout":null,"admin":true})");
}

// The social feed is told where a started ride runs, except on a filmed
// road: the rider's own footage, where no friend is ever "here".
TEST(StartOnRoad, TheFeedIsToldThePlaceOfALiveRoadOnly) {
  // An empty place means the feed is told nothing.
  struct Case {
    std::string road;
    std::optional<RidePlace> place;
  };
  // The place is made of the server's host and the road id. The last row has nothing after
  // "filmed/", which shows that the prefix alone decides.
  const std::vector<Case> cases{
      {"demo-loop", RidePlace{"h1", "demo-loop"}},
      {"filmed/my-road-1", std::nullopt},
      {"filmed/", std::nullopt},  // never admitted, but filmed all the same
  };
  for (const auto& c : cases) {
    // The first four values are the road's id, name, host and port; h1 comes back as the first
    // half of the expected place.
    const AdmittedRoad admitted{online::Road{c.road, "Road", "h1", 1}, "ticket", std::nullopt, std::nullopt};
    EXPECT_EQ(feed_place(admitted), c.place) << c.road;
  }
}

// The checks before any device is touched (no device state is given).
TEST(StartOnRoad, ChecksBeforeTheSetUp) {
  async::TestRuntime runtime;
  auto state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                                  std::make_shared<testing::MemoryRecorder>());
  TempDir tmp;
  // This folder is not created, so no catalogue is found and the road "nowhere" ends as an unknown
  // route id instead of a catalogue error.
  state->catalogue_dirs = {tmp.path() / "none"};
  // A marker for the check after the loop: none of these refusals may empty or replace the lease.
  state->ride_lease.set("kept");
  const auto road_workout = workout::all_road_workouts().front();
  struct Case {
    std::optional<std::string> pacer;
    std::optional<std::string> workout;
    std::string road;
    std::string want;
  };
  // In the first row builtin:x is no real workout either, yet the answer is about the pacer, so
  // that clash is judged before the workout is looked up. The second row takes a workout tied to
  // one road and asks for another road.
  const std::vector<Case> cases{
      {"orzo", "builtin:x", "demo-loop", "a workout cannot be ridden with a pacer"},
      {std::nullopt, road_workout.id, "elsewhere",
       road_workout.workout.name + " is ridden on " + road_workout.road_id + " and nowhere else"},
      {std::nullopt, std::nullopt, "nowhere", "unknown route id \"nowhere\" — select a route from list_routes"},
  };
  for (const auto& c : cases) {
    StartRideArgs args;
    args.pacer_id = c.pacer;
    args.workout_id = c.workout;
    // The admitted road brings a lease of its own, different from "kept", so storing it too early
    // would show at the end.
    AdmittedRoad admitted{online::Road{c.road, "Road", "127.0.0.1", 1}, "ticket", "lease", std::nullopt};
    auto started = runtime.block_on(start_ride_on_road(state, nullptr, std::nullopt, admitted, args, {}));
    // An ASSERT, because the next line reads error(), which exists only when the start was
    // refused.
    ASSERT_FALSE(started) << c.want;
    EXPECT_EQ(started.error().message(), c.want);
  }
  // The lease was seeded once and not between rows, so a single look after the loop covers all of
  // them.
  EXPECT_EQ(state->ride_lease.get(), "kept");
}

// The set-up's refusals in their order, on a filmed road (no catalogue to
// resolve): each answers the first failing step's text, and the lease of an
// earlier ride is emptied by every set-up that passes the running-ride check.
TEST(StartOnRoad, TheSetUpRefusesInItsOrder) {
  async::TestRuntime runtime;
  auto state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                                  std::make_shared<testing::MemoryRecorder>());
  // The Bluetooth side is virtual and no trainer has been chosen, so a request that passes the
  // earlier checks stops at the trainer.
  auto devices = std::make_shared<devices::DeviceState>(
      runtime.clock(), runtime.executor(),
      std::make_shared<platform::ble::VirtualCentral>(runtime.executor(), runtime.clock()), devices::DeviceRelays{});
  // NaN needs a check of its own: it compares false with every bound, so a clamp by comparison
  // would let it through.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Rows expecting this text are the ones whose change is accepted: reaching the trainer step
  // proves that the workout, difficulty and rider checks before it passed.
  const std::string not_chosen =
      "cannot start a ride: trainer \"AA:BB:CC:DD:EE:FF\" is not the chosen trainer — choose it in the Devices "
      "room; real hardware is not silently substituted";
  // change spoils one request that is otherwise good; running puts a ride in progress before the
  // start is tried.
  struct Case {
    const char* what;
    std::function<void(StartRideArgs&)> change;
    std::string want;
    bool running = false;
  };
  // Order is shown by rows with two faults: the first one has a ride running and a NaN difficulty,
  // and must answer about the running ride.
  const std::vector<Case> cases{
      {"a second ride", [](StartRideArgs& a) { a.difficulty = nan; },
       "a ride is already running — finish it before starting another", true},
      {"the workout before the difficulty", [&](StartRideArgs& a) {
         // Both values are bad, and the answer names the workout, so it is looked up before the
         // difficulty is judged.
         a.workout_id = "builtin:none";
         a.difficulty = nan;
       }, "unknown workout id \"builtin:none\""},
      {"NaN difficulty before the rider", [&](StartRideArgs& a) {
         // A rider mass of 0 is refused as well, as a later row shows, so this answer proves that
         // the difficulty comes first.
         a.difficulty = nan;
         a.rider_mass_kg = 0;
       }, "difficulty must be a finite number"},
      {"infinite difficulty", [&](StartRideArgs& a) { a.difficulty = inf; }, "difficulty must be a finite number"},
      {"negative infinite difficulty", [&](StartRideArgs& a) { a.difficulty = -inf; },
       "difficulty must be a finite number"},
      {"a difficulty past 1 is clamped, not refused", [](StartRideArgs& a) { a.difficulty = 7.5F; }, not_chosen},
      {"a negative difficulty is clamped, not refused", [](StartRideArgs& a) { a.difficulty = -3.0F; }, not_chosen},
      {"zero rider mass", [](StartRideArgs& a) { a.rider_mass_kg = 0; }, "invalid rider profile: Mass"},
      {"NaN bike mass", [](StartRideArgs& a) { a.bike_mass_kg = std::nan(""); }, "invalid rider profile: Mass"},
      {"negative drag area", [](StartRideArgs& a) { a.cda = -0.1; }, "invalid rider profile: Cda"},
      {"zero drag area passes", [](StartRideArgs& a) { a.cda = 0; }, not_chosen},
      {"a set threshold under 50", [](StartRideArgs& a) {
         // The flag is what makes the threshold count: 49 is refused here, while 0 passes two rows
         // further down where the flag stays false.
         a.ftp_set_by_rider = true;
         a.ftp_w = 49;
       }, "invalid rider profile: Ftp"},
      {"a set threshold over 1000", [](StartRideArgs& a) {
         // One above the upper bound, as 49 is one below the lower.
         a.ftp_set_by_rider = true;
         a.ftp_w = 1001;
       }, "invalid rider profile: Ftp"},
      {"a threshold the rider did not set is not checked", [](StartRideArgs& a) { a.ftp_w = 0; }, not_chosen},
      {"the mass before the drag area", [](StartRideArgs& a) {
         // Both values are out of range; only the first one found is reported.
         a.rider_mass_kg = -1;
         a.cda = -1;
       }, "invalid rider profile: Mass"},
      {"the simulated trainer is never lent", [](StartRideArgs& a) { a.trainer_id = "simulated"; },
       "No trainer is paired — pair one in Devices to ride."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so changes do not add up. Apart from the trainer its values are
    // acceptable, and a row's answer therefore comes from its own change.
    StartRideArgs args{.route_id = "filmed/mine-1", .difficulty = 0.5F, .gears = {},
                       .trainer_id = "AA:BB:CC:DD:EE:FF", .rider_name = "Ann", .rider_mass_kg = 70.0,
                       .bike_mass_kg = 8.0, .cda = 0.3, .ftp_w = 250, .ftp_set_by_rider = false, .kit = {},
                       .pacer_id = {}, .workout_id = {}, .join_friend = {}};
    c.change(args);
    // Seeded again for each row, because the row before has usually emptied it.
    state->ride_lease.set("kept");
    if (c.running) {
      // Only the presence of a running ride matters, so it has no server, runner or keeper. The
      // channels just fill the record; their other ends go out of scope with this block.
      auto [control, control_receiver] = async::unbounded_queue<RideControl>();
      auto [go, go_receiver] = async::watch<bool>(false);
      auto [ended, ended_receiver] = async::watch<bool>(false);
      auto [reconnecting, reconnecting_receiver] = async::watch<bool>(false);
      state->running_ride.set(RunningRide{.local_server = std::nullopt, .control = control, .go = go,
                                          .runner = std::nullopt, .stop = std::nullopt,
                                          .shifter_relay = std::nullopt, .has_workout = false, .keeper = nullptr,
                                          .ride_ended = ended_receiver, .reconnecting = reconnecting_receiver});
    }
    AdmittedRoad admitted{online::Road{args.route_id, "Road", "127.0.0.1", 1}, "ticket", "lease", std::nullopt};
    auto started = runtime.block_on(start_ride_on_road(state, devices, std::nullopt, admitted, args, {}));
    // Cleared before the ASSERT, which leaves the test when it fails, and before the next row,
    // which would otherwise be refused for a ride already running.
    state->running_ride.set(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.want);
    // True for the running-ride row alone, which must leave the earlier lease in place. In the
    // other rows it must be empty: the old lease is gone and the admitted one has not been stored
    // by a start that was refused.
    EXPECT_EQ(state->ride_lease.get().has_value(), c.running);
  }
}

// start_ride behind the dispatcher as the bridge calls it, with a sign-in
// the test controls and no directory, server or trainer behind it: every
// case here ends before the admission's first request, or at it.
class StartRideCommand {
 public:
  // Wires the command in the order it needs: the table from the registry, then the states and the
  // listener, and the dispatcher last.
  StartRideCommand() {
    shell::Registry registry;
    register_start_command(registry);
    shell::CommandTable table;
    for (const auto& [name, declared] : registry.declarations()) table.add(declared.command);
    // Set before a command can run, so each start through this fixture meets a rider who is signed
    // out.
    identity->fail_with(online::DirectoryError::sign_in());
    // The shared pointers are handed over, so the command works on the same objects that the test
    // prepares and reads back.
    app_.states().manage(state);
    app_.states().manage(devices);
    app_.states().manage(std::make_shared<store::RiderDirectory>(store::RiderDirectory{identity, {}}));
    // Counts how often the feed was told a place. The counter is atomic because the runtime has
    // worker threads of its own.
    app_.notices().listen<RideHere>([this](const RideHere&) { ++told_here; });
    // Held in an optional because it takes over the finished table, which exists only inside this
    // constructor.
    dispatcher_.emplace(std::move(table), app_);
  }
  // Runs before the members are destroyed, so whatever a running ride holds is let go while the
  // runtime still exists.
  ~StartRideCommand() { state->running_ride.set(std::nullopt); }

  // The failure's JSON text as the page receives it, or "answered".
  std::string refusal(const nlohmann::json& args) {
    // The arguments travel as JSON text. A start that succeeds gives "answered", which can't equal
    // the JSON of a RideError, so it fails the comparison.
    auto outcome = shell::testing::call_command(*dispatcher_, "start_ride", args.dump());
    if (outcome) return "answered";
    return outcome.error().value().dump();
  }
  // Waits zero milliseconds, so it returns only what has already arrived, or an empty text.
  std::string events() { return page_->take(std::chrono::milliseconds(0)).value_or(""); }

  // Declared before the states because they take its clock and executor when they are built;
  // members go in reverse order, so it also outlives them.
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<RideSessionState> state = std::make_shared<RideSessionState>(
      runtime.clock(), runtime.executor(), std::make_shared<testing::MemoryRecorder>());
  std::shared_ptr<devices::DeviceState> devices = std::make_shared<devices::DeviceState>(
      runtime.clock(), runtime.executor(),
      std::make_shared<platform::ble::VirtualCentral>(runtime.executor(), runtime.clock()), devices::DeviceRelays{});
  std::shared_ptr<online::testing::FakeIdentity> identity =
      std::make_shared<online::testing::FakeIdentity>(transport::HttpClient{});
  std::atomic<int> told_here{0};

 private:
  shell::EventHub hub_;
  // Subscribed while the fixture is built, before a command can publish anything.
  std::shared_ptr<shell::EventSubscription> page_ = hub_.subscribe();
  shell::AppHandle app_{hub_, runtime.executor()};
  std::optional<shell::Dispatcher> dispatcher_;
};

// The request as the page would send it, without gears, pacer, workout or friend; a row adds the
// key it needs.
nlohmann::json start_args(std::string route_id) {
  return {{"route_id", std::move(route_id)}, {"difficulty", 0.5}, {"trainer_id", "AA:BB:CC:DD:EE:FF"},
          {"rider_name", "Ann"}, {"rider_mass_kg", 70.0}, {"bike_mass_kg", 8.0}, {"cda", 0.3},
          {"ftp_w", 250}, {"ftp_set_by_rider", false},
          {"kit", nlohmann::json::object()}};
}

// As the page receives it: a plain JSON value, its keys sorted.
std::string error_text(const RideError& error) { return nlohmann::json::parse(json::write_compact(error)).dump(); }

// Each refusal of the start answers its RideError as the page reads it; each
// renews the ride's go flag and clock first (a stale clock would start the
// next ride's time where the last one left it), tells the feed no place, and
// passes on a notice that the server wants a newer build once.
TEST(StartRideCommand, RefusalsAnswerTheirRideErrorAndRenewTheClock) {
  struct Case {
    const char* what;
    nlohmann::json args;
    RideError refusal;
    bool update_notice = false;
  };
  auto friend_on_filmed = start_args("filmed/mine-1");
  friend_on_filmed["join_friend"] = "friend-7";
  // The rider is signed out in all rows, so the first two also show that the filmed-road checks
  // come before the sign-in. The expected errors are built with the same functions as the real
  // ones: the rows fix which error is chosen, and its wording is tested elsewhere.
  const std::vector<Case> cases{
      {"a friend is never joined on a filmed road", friend_on_filmed,
       ride_start_failed(road_not_open_text)},
      {"a filmed id that is not one", start_args("filmed/NOT_AN_ID"),
       RideError{std::string(filmed_not_yours_sentence), fmt::format("not a route id{}", detail_suffix)}},
      {"a live road while signed out", start_args("demo-loop"),
       ride_error_from_directory(online::DirectoryError::sign_in())},
      {"a filmed road while signed out", start_args("filmed/mine-1"),
       filmed_route_ride_error("sign_in", "mine-1")},
      {"a friend's road while signed out", [] {
         auto a = start_args("demo-loop");
         a["join_friend"] = "friend-7";
         return a;
       }(),
       ride_error_from_directory(online::DirectoryError::sign_in())},
      {"the engine left an update notice", start_args("demo-loop"),
       ride_error_from_directory(online::DirectoryError::sign_in()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row, so the event queue and the told_here count start empty.
    StartRideCommand command;
    // Made to look like the clock a ride leaves behind: the go flag up and a start time set.
    RideClock stale;
    stale.go_flag->store(true);
    (void)stale.started->set_once(command.runtime.clock().now());
    command.state->ride_clock.set(stale);
    if (c.update_notice) command.state->update_notice.set("Update Zembrane to ride here.");

    EXPECT_EQ(command.refusal(c.args), error_text(c.refusal));
    const RideClock renewed = command.state->ride_clock.get();
    // Compares the pointers: the flag must be a new object and not the old one set back, because a
    // reset would also reach whoever still holds the old ride's flag.
    EXPECT_NE(renewed.go_flag, stale.go_flag);
    EXPECT_FALSE(renewed.go_flag->load());
    EXPECT_FALSE(renewed.started->get().has_value());
    // A refused start has no place to tell, even when the road asked for is a live one.
    EXPECT_EQ(command.told_here.load(), 0);
    const std::string events = command.events();
    // Checked both ways: the event must be there when a notice was left and absent when none was.
    EXPECT_EQ(events.find("update_required") != std::string::npos, c.update_notice) << events;
    if (c.update_notice) {
      EXPECT_NE(events.find("Update Zembrane to ride here."), std::string::npos) << events;
      // Passing the notice on also empties it, so a second start would not send it again.
      EXPECT_FALSE(command.state->update_notice.get().has_value());
    }
  }
}

}  // namespace
}  // namespace quillmost::ride
