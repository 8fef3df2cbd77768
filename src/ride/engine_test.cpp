// The engine end to end over real loopback, against the stand-in session
// server as a separate process: local rides (the engine starts the server),
// rides on a given server over TLS, a server that dies, and every way a
// start can fail.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/async/runtime.hpp"
#include "common/testing/expected.hpp"
#include "common/testing/files.hpp"
#include "common/testing/wait.hpp"
#include "devices/pairing.hpp"
#include "platform/ble/virtual_central.hpp"
#include "ride/start_command.hpp"
#include "ride/testing/memory_recorder.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/store_recorder.hpp"
#include "ride/testing/test_rider.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "transport/testing/support.hpp"
#include "workout/library.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
namespace tt = transport::testing;

// Resolved against the working directory when the test binary loads, so the tests must be run from
// the folder that holds testdata.
const std::filesystem::path catalogue_fixture = std::filesystem::current_path() / "testdata" / "catalogue";

using quillmost::testing::eventually;

// What the publishing callback has seen so far. The callback writes it while the ride runs and the
// test thread reads it, so every access to the fields takes the mutex.
struct Views {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::uint64_t last_tick = 0;
  // Every level and ride-on the views carried, in order.
  std::vector<std::uint8_t> levels;
  // Flattened: a view that carries several ride-ons adds one element for each of them.
  std::vector<std::uint64_t> ride_ons;
  std::uint64_t count_now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// Returns a copy of the first built-in workout that is not a ramp test, so tests do not depend on
// a particular id. It throws when there is none, because a function with a return value cannot use
// the ASSERT macros.
workout::LibraryEntry short_builtin_workout() {
  for (auto& entry : workout::builtin_workouts()) {
    if (!entry.ramp_test) return entry;
  }
  throw std::runtime_error("no built-in workout");
}

// One rider's side of a ride, as the tests drive it: build a request with local, remote_tcp or
// start_request, pass it to start, open the ride with go, wait with ride_for_views, then call
// finish. Each call blocks the test thread while the work runs on the engine's own runtime. The
// runtime is declared first, so it is destroyed after the state, recorder and simulated rider that
// were set up beside it.
class Engine {
 public:
  // Without an argument rides are recorded into the engine's own MemoryRecorder. With one, that
  // recorder is wired in instead and `recorder` sees nothing, so such a test must read its rows
  // from the recorder it passed.
  explicit Engine(std::shared_ptr<RideRecorder> use = nullptr) {
    state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                               use ? use : std::shared_ptr<RideRecorder>(recorder));
    state->local_server_path = SESSION_SERVER_PATH;
    state->catalogue_dirs = {catalogue_fixture};
  }
  ~Engine() {
    // A test that stops at a failed ASSERT may leave a ride running. Clearing it here drops the
    // ride, with any local server it owns, while the runtime and the state still exist.
    state->running_ride.set(std::nullopt);
  }

  // The part that local and remote requests share. Trainer and publisher are built on the same
  // simulated rider, and the FTP of 250 is the value expect_read_back later looks for in the row.
  // No ride name is set, so a test that wants its own must fill in ride_name.
  SessionStart start_request(SessionTarget target) {
    SessionStart start;
    start.target = std::move(target);
    start.rider = testing::test_rider("Test Rider", 250);
    start.ftp_w = 250;
    start.trainer = std::make_shared<SimulatedTrainer>(simulated);
    // The callback holds its own reference to the Views, not to the Engine, so a view published
    // late still has somewhere valid to go.
    start.publish = with_simulated_rider(simulated, [views = views](const SessionView& view, std::uint64_t) {
      std::lock_guard lock(views->mutex);
      ++views->count;
      views->last_tick = view.tick;
      // Most views carry no level, and those add nothing, so the list holds only the levels that
      // were really shown.
      if (view.rider_level_reached) views->levels.push_back(*view.rider_level_reached);
      views->ride_ons.insert(views->ride_ons.end(), view.ride_ons_received.begin(), view.ride_ons_received.end());
    });
    start.state = state;
    return start;
  }
  // A plain TCP ride on a server that already listens on this machine. `road` is the name the
  // request asks for, which need not be a road the catalogue has.
  SessionStart remote_tcp(std::uint16_t port, std::string road) {
    return start_request({SessionTarget::Remote{
        transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)}, std::move(road),
        std::nullopt, std::nullopt, std::nullopt}});
  }
  SessionStart local(RouteChoice route = {RouteChoice::Default{}}) {
    return start_request({SessionTarget::Local{std::move(route), std::nullopt, {}}});
  }

  // block_on wraps the coroutine's result in one more layer; value_of takes that layer off, so
  // callers see only the start's own success or error.
  std::expected<RideStarted, SessionStartError> start(SessionStart request) {
    return quillmost::testing::value_of(runtime.block_on(start_ride_session(std::move(request))));
  }
  void go() {
    // Opens the gate a started ride waits at. It dereferences the running ride, so it may be
    // called only between a successful start and the finish.
    state->running_ride.with([](auto& running) { running->go.send(true); });
  }
  std::expected<RecordedRide, SessionStartError> finish() {
    return quillmost::testing::value_of(runtime.block_on(finish_and_record_ride(state)));
  }
  // Rides until `views` more views have been published.
  void ride_for_views(std::uint64_t more) {
    // Counted from the moment of the call, so views published earlier do not shorten the wait.
    const std::uint64_t target = views->count_now() + more;
    // Views come about 50 ms apart, and the limit grows with the number asked for: 140 views may
    // take 30 s + 7 s = 37 s. A failed ASSERT here leaves only this helper; the calling test goes
    // on to its next line.
    ASSERT_TRUE(eventually([&] { return views->count_now() >= target; }, std::chrono::milliseconds(30s) + more * 50ms));
  }

  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<testing::MemoryRecorder> recorder = std::make_shared<testing::MemoryRecorder>();
  std::shared_ptr<RideSessionState> state;
  std::shared_ptr<SimulatedRider> simulated = new_simulated_rider(250);
  std::shared_ptr<Views> views = std::make_shared<Views>();
};

// The processes this one started that still exist (running or not yet
// collected).
std::vector<int> child_processes() {
  // Finds children by reading the parent id of each process in /proc, which also shows a child
  // that has exited but was not waited for. An empty result therefore proves both that the server
  // ended and that it was collected.
  std::vector<int> found;
  const int self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; the others are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the fields are counted from the last one.
    const auto close = text.rfind(')');
    // A process can vanish between the listing and the read, which leaves the text empty. It is
    // then passed over instead of failing the test.
    if (close == std::string::npos || close + 2 > text.size()) continue;
    // Skips the parenthesis and the space after it. In "812 (sh) S 800 ..." the parenthesis is at
    // index 7, so the rest starts at 9 with "S 800", giving state S and parent 800.
    std::istringstream rest(text.substr(close + 2));
    char run_state = 0;
    int parent = 0;
    if (rest >> run_state >> parent && parent == self) found.push_back(std::stoi(name));
  }
  return found;
}

// Whether the start lock can be taken (another test's start may hold it for
// a moment).
bool start_lock_free() {
  // The lock is a bound loopback port: whoever has it bound holds the lock. Binding it here is the
  // test, and the acceptor's destructor gives it back on return.
  asio::io_context io;
  asio::ip::tcp::acceptor lock(io);
  std::error_code error;
  lock.open(asio::ip::tcp::v4(), error);
  // 200 tries with 10 ms between them, so about two seconds before the lock counts as stuck.
  for (int i = 0; i < 200; ++i) {
    lock.bind({asio::ip::address_v4::loopback(), machine_start_lock_port}, error);
    if (!error) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A stand-in "local server" that is the real one with more arguments.
std::filesystem::path server_with(const std::filesystem::path& folder, const std::string& extra) {
  const auto script = folder / "quillmost-server";
  // The engine's own arguments pass through "$@" and the extra ones follow them. With exec the
  // server replaces the shell and keeps its process id, so a kill or a wait on the child reaches
  // the server itself.
  quillmost::testing::write_text(script, fmt::format("#!/bin/sh\nexec '{}' \"$@\" {}\n", SESSION_SERVER_PATH, extra));
  // A freshly written file is not executable, and the engine starts this path as a program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// A draft's ride profile: a road no catalogue has.
std::filesystem::path draft_profile(const std::filesystem::path& folder) {
  // The road takes its name from the part before ".draft.ride.json": the failed-start case that
  // uses this file expects a road called "hill".
  const auto path = folder / "hill.draft.ride.json";
  // Two points 500 m apart that rise 20 m, an even 4 % climb, in a road that does not loop.
  quillmost::testing::write_text(path, R"({"loops": false, "points": [
    {"distance_m": 0.0, "elevation_m": 10.0, "lat": 47.0, "lon": 8.0, "width_m": 6.0},
    {"distance_m": 500.0, "elevation_m": 30.0, "lat": 47.0045, "lon": 8.0, "width_m": 6.0}]})");
  return path;
}

// A real rides.sqlite in a folder of its own.
struct RideDatabase {
  RideDatabase() {
    // Opened in the constructor body, when the folder member already exists.
    db = std::make_shared<store::RideStore>(quillmost::testing::value_of(store::open_ride_store(dir.path() / "rides.sqlite")));
  }
  // Declared before the store, so it is destroyed after this struct has let go of the store. Tests
  // declare the database before the Engine for the same reason: the engine's recorder shares the
  // store and goes first.
  tt::TempDir dir;
  std::shared_ptr<store::RideStore> db;
};

// Reads the recorded ride back from the database: its finished row with the
// workout, its samples, blocks and power bests as the finish answered them.
void expect_read_back(store::RideStore& db, const RecordedRide& recorded, const std::string& name,
                      const workout::LibraryEntry& entry) {
  // The finish answers with a plain id; the store's queries take the typed one.
  const store::RideId id{recorded.id};
  auto row = store::select_ride_by_id(db, id);
  // Two layers: the query can fail, and a query that succeeds can still find no such row.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->name, name);
  EXPECT_TRUE((*row)->finished);
  EXPECT_EQ((*row)->workout_name, entry.workout.name);
  EXPECT_EQ((*row)->workout_plan, workout_plan_json(entry.workout));
  EXPECT_EQ((*row)->ftp_w, 250);
  ASSERT_TRUE((*row)->summary.has_value());
  EXPECT_EQ((*row)->summary, recorded.summary);

  auto samples = store::ride_sample_rows(db, id);
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(*samples, recorded.samples);
  // The loop below compares neighbours, so with fewer than two samples it would check nothing and
  // pass.
  ASSERT_GE(samples->size(), 2U);
  // Samples are one per ride second without gaps or repeats: each time is exactly one more than
  // the one before.
  for (std::size_t i = 1; i < samples->size(); ++i) EXPECT_EQ((*samples)[i].t_s, (*samples)[i - 1].t_s + 1);
  EXPECT_GT(samples->back().power_w, 0);
  auto blocks = store::ride_block_rows(db, id);
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(*blocks, recorded.blocks);
  EXPECT_FALSE(blocks->empty());
  auto bests = store::ride_power_bests_report(db, id);
  ASSERT_TRUE(bests.has_value());
  ASSERT_FALSE(recorded.power_bests.empty());
  // The first entry is the shortest power best. It has a value only when the ride lasted at least
  // that long, so callers must ride past five seconds before using this check.
  ASSERT_TRUE(bests->front().best.has_value());
  EXPECT_EQ(*bests->front().best, recorded.power_bests.front());
}

TEST(RideEngine, ALocalRideWithAWorkoutIsRecordedIntoTheRideDatabase) {
  RideDatabase database;
  // The recorder and the test share one store, so what is read back below went through the same
  // database the engine wrote to.
  Engine engine(std::make_shared<StoreRecorder>(std::make_shared<store::RideDatabase>(database.db)));
  auto request = engine.local();
  const auto entry = short_builtin_workout();
  request.workout = entry.workout;
  request.workout_id = entry.id;
  // A name that would break a statement built from text: every value is bound.
  const std::string name = "Robert'); DROP TABLE rides;--";
  request.ride_name = name;
  auto started = engine.start(std::move(request));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->route.name, "default-loop");
  ASSERT_TRUE(started->workout.has_value());
  EXPECT_EQ(started->workout->id, entry.id);
  EXPECT_TRUE(engine.state->riding.get());
  EXPECT_TRUE(engine.state->ride_running.get());

  engine.go();
  engine.ride_for_views(140);  // seven seconds of ride: past the shortest power best (5 s)
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  EXPECT_FALSE(engine.state->riding.get());
  EXPECT_FALSE(engine.state->ride_running.get());
  EXPECT_FALSE(engine.state->running_ride.with([](const auto& running) { return running.has_value(); }));
  // Nothing to wait for here: the finish has to end and collect the server before it returns.
  EXPECT_EQ(child_processes(), std::vector<int>{});  // the local server was ended
  expect_read_back(*database.db, *recorded, name, entry);
  auto rows = store::list_ride_rows(*database.db);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 1U);

  // A second finish finds no ride and says so. block_on is called directly, so has_value looks at
  // the outer layer and the refusal is the error inside it.
  auto again = engine.runtime.block_on(finish_and_record_ride(engine.state));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->error().message(), "no ride is running");
}

TEST(RideEngine, TheServerDyingEndsTheRideWithItsErrorAndTheRideIsRecorded) {
  Engine engine;
  auto started = engine.start(engine.local());
  ASSERT_TRUE(started.has_value()) << started.error().message();
  engine.go();
  engine.ride_for_views(30);
  {
    // SIGKILL gives the server no chance to say goodbye, so the client learns of the death only
    // from its connection.
    engine.state->running_ride.with([](auto& running) { running->local_server->child().kill(SIGKILL); });
  }
  // The ride must notice the end by itself, before anyone asks it to finish.
  ASSERT_TRUE(eventually([&] { return started->ride_ended.get(); }));
  auto recorded = engine.finish();
  ASSERT_FALSE(recorded.has_value());
  // Depending on how the dead process's socket closes, the client sees either an orderly end of
  // the stream or a transport error. Both are right, and the second one's tail is the system's own
  // text.
  EXPECT_TRUE(recorded.error().message() == "ride client error: the server closed the connection before the ride finished" ||
              recorded.error().message().starts_with("ride client error: transport error: "))
      << recorded.error().message();
  // A failed finish returns no id, so the only row is taken from the map. Its samples and totals
  // show that the ride was saved although the finish reported an error.
  const auto& row = engine.recorder->rows.begin()->second;
  EXPECT_FALSE(row.samples.empty());
  EXPECT_TRUE(row.totals.has_value());
  EXPECT_FALSE(engine.state->ride_running.get());
}

TEST(RideEngine, ARemoteRideOverTlsSurvivesAStallByReclaimingTheRider) {
  tt::TempDir dir;
  const auto pki = tt::make_test_pki(dir.path(), "IP:127.0.0.1");
  // The delay is chosen against the two limits named below: the reclaim starts after 2 s of
  // silence and is answered 3.3 s later, so the silence lasts about 5.3 s, just past the 5 s at
  // which the notice rises. A delay under 3 s would end the stall before the notice.
  tt::ServerProcess server({"--port", "0", "--tls-port", "0", "--tls-cert", pki.server_cert.string(), "--tls-key",
                            pki.server_key.string(), "--route", (catalogue_fixture / "lakeside.gpx").string(), "--fault",
                            "stall", "--fault-after", "10", "--rejoin-delay-ms", "3300"});
  ASSERT_TRUE(server.ready() && server.tls_port());
  Engine engine;
  auto request = engine.start_request({SessionTarget::Remote{
      transport::ServerAddress{transport::HostPort{"127.0.0.1", *server.tls_port()}}, "lakeside", std::nullopt,
      std::nullopt, std::nullopt}});
  // The test's own certificate authority is added as an anchor, as no system store knows it. The
  // text is captured by value because the function is called later, from inside the start.
  request.tls_config = [ca = pki.ca_pem] {
    transport::TlsClientConfig config({});
    (void)config.add_anchors_pem(ca);
    return config;
  };
  auto started = engine.start(std::move(request));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->route.name, "lakeside");
  // The receiver is copied out while the running ride is held, so the polling below needs no
  // further access to the ride.
  async::WatchReceiver<bool> reconnecting = [&] {
    return engine.state->running_ride.with([](auto& running) { return running->reconnecting; });
  }();
  engine.go();

  // The stall: 2 s later the reclaim starts, and its answer takes long
  // enough for the silence to pass 5 s: the notice rises, then falls with
  // the first snapshot of the reclaimed connection.
  ASSERT_TRUE(eventually([&] { return reconnecting.get(); }, 9000ms));
  ASSERT_TRUE(eventually([&] { return !reconnecting.get(); }, 5000ms));
  engine.ride_for_views(10);
  // Proof that the old rider was reclaimed; a ride that simply joined anew could also have cleared
  // the notice.
  EXPECT_NE(server.log().find("reclaimed"), std::string::npos);

  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  const auto& row = engine.recorder->rows.at(recorded->id);
  // No ride name was given, so the row takes the road's display name from the catalogue, not its
  // id "lakeside".
  EXPECT_EQ(row.name, "Lakeside Loop");
  EXPECT_FALSE(row.samples.empty());
  EXPECT_TRUE(row.totals.has_value());
}

// The start as the page asks it, on an admitted road of the demo world that
// the session server rides, with the virtual trainer paired and held: the ride borrows that
// trainer (its riding slot is taken until the finish gives it back) and
// rides on its readings.
// A device state holding the virtual trainer, paired as the rider pairs it.
std::shared_ptr<devices::DeviceState> holding_the_virtual_trainer(Engine& engine) {
  auto central = std::make_shared<platform::ble::VirtualCentral>(engine.runtime.executor(), engine.runtime.clock());
  auto devices = std::make_shared<devices::DeviceState>(engine.runtime.clock(), engine.runtime.executor(), central,
                                                        devices::DeviceRelays{});
  const std::string trainer = platform::ble::virtual_trainer_id.to_string();
  // This function returns a value, so it can only EXPECT. Tests that build on it check HasFailure
  // before they go on.
  auto paired = quillmost::testing::value_of(engine.runtime.block_on(devices::connect_trainer(*devices, trainer, {})));
  EXPECT_TRUE(paired.has_value()) << paired.error().message();
  return devices;
}

// A publisher that counts the views into `views`.
SnapshotPublisher counting_views(std::shared_ptr<Views> views) {
  // Unlike the engine's own publisher this one is not wrapped with the simulated rider, because
  // these rides take their readings from the held trainer. It leaves levels and ride-ons alone.
  return [views](const SessionView& view, std::uint64_t) {
    std::lock_guard lock(views->mutex);
    ++views->count;
    views->last_tick = view.tick;
  };
}

// A start on the demo loop with the virtual trainer.
StartRideArgs demo_loop_args() {
  // The trainer id must be the one holding_the_virtual_trainer paired. No workout is chosen; a
  // test that wants one sets workout_id on the copy it gets.
  StartRideArgs args;
  args.route_id = "demo-loop";
  args.trainer_id = platform::ble::virtual_trainer_id.to_string();
  args.rider_name = "Test Rider";
  args.rider_mass_kg = 75.0;
  args.bike_mass_kg = 8.0;
  args.cda = 0.3;
  args.ftp_w = 250;
  return args;
}

// The demo loop's session server, an engine that finds the demo world, and
// the virtual trainer held.
struct DemoLoop {
  // The member order matters: the world path is initialised before the server whose arguments use
  // it, and the devices are destroyed before the engine whose runtime they run on.
  DemoLoop() : server({"--port", "0", "--route", (world / "demo-loop.gpx").string()}) {
    engine.state->catalogue_dirs = {world};
    // A constructor cannot ASSERT either. If the server did not come up, devices stays null, so
    // each test checks server.ready() before it touches them.
    if (server.ready()) devices = holding_the_virtual_trainer(engine);
  }
  const std::filesystem::path world = QUILLMOST_WORLDS_DIR;
  tt::ServerProcess server;
  Engine engine;
  std::shared_ptr<devices::DeviceState> devices;
};

TEST(RideEngine, AStartOnAnAdmittedRoadRidesTheHeldTrainer) {
  DemoLoop demo;
  ASSERT_TRUE(demo.server.ready());
  ASSERT_FALSE(::testing::Test::HasFailure());
  tt::ServerProcess& server = demo.server;
  Engine& engine = demo.engine;
  const auto& devices = demo.devices;
  // Looks into the trainer slot under its lock and takes a shared reference to the riding slot,
  // which stays valid after the lock is released. An empty slot, or one that holds another kind of
  // trainer, gives null.
  auto riding_slot = quillmost::testing::value_of(engine.runtime.block_on(
      [](devices::DeviceState& d) -> asio::awaitable<std::shared_ptr<devices::RidingSlot>> {
        auto slot = co_await d.trainer_slot.lock();
        const auto* real = *slot ? std::get_if<devices::RealTrainerHeld>(&**slot) : nullptr;
        co_return real ? real->record.riding_slot : nullptr;
      }(*devices)));
  ASSERT_NE(riding_slot, nullptr);
  // The riding slot exists but is empty: the trainer is held and nobody rides it yet.
  EXPECT_EQ(riding_slot->get(), nullptr);

  StartRideArgs args = demo_loop_args();
  const auto entry = short_builtin_workout();
  args.workout_id = entry.id;
  // An admission made by hand that sends the ride to the test's own server on loopback.
  AdmittedRoad admitted{online::Road{"demo-loop", "Demo Loop", "127.0.0.1", server.tcp_port()}, "ticket", std::nullopt,
                        std::nullopt};
  auto started = quillmost::testing::value_of(engine.runtime.block_on(
      start_ride_on_road(engine.state, devices, std::nullopt, admitted, args, counting_views(engine.views))));
  ASSERT_TRUE(started.has_value()) << started.error().message() << "\n" << server.log();
  EXPECT_FALSE(started->route.points.empty());
  EXPECT_NE(riding_slot->get(), nullptr) << "the held trainer is lent to the ride";
  EXPECT_TRUE(engine.state->lent_trainer.get().has_value());
  engine.go();
  engine.ride_for_views(40);

  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  EXPECT_FALSE(engine.recorder->rows.at(recorded->id).samples.empty());
  EXPECT_FALSE(engine.state->lent_trainer.get().has_value());
  EXPECT_EQ(riding_slot->get(), nullptr) << "the finish gave the trainer back";
}

// While a ride runs it holds the simulated heart-rate monitor's driver: the
// monitor plays the frame of the ride's own second (not the wall clock's),
// a monitor paired anew mid-ride starts again at frame 0, and the finish
// gives the monitor back to its own ticker.
TEST(RideEngine, ARideDrivesTheSimulatedMonitorFromItsOwnSteps) {
  DemoLoop demo;
  ASSERT_TRUE(demo.server.ready());
  ASSERT_FALSE(::testing::Test::HasFailure());
  Engine& engine = demo.engine;
  const auto& devices = demo.devices;
  const auto pair_simulated = [&] {
    auto paired = quillmost::testing::value_of(
        engine.runtime.block_on(devices::pair_heart_rate_monitor(*devices, "simulated", {})));
    ASSERT_TRUE(paired.has_value()) << paired.error().message();
  };
  // Looks the slot up again on every call, so after a new pairing it reports the monitor that is
  // in the slot now. No monitor gives nullopt, which is different from frame 0.
  const auto played = [&]() -> std::optional<std::uint64_t> {
    const auto cell = devices->simulated_monitor_slot->get();
    if (!cell) return std::nullopt;
    std::lock_guard lock(cell->mutex);
    return cell->monitor.last_tick;
  };
  pair_simulated();
  // A paired monitor without a ride has no driver counted; the start raises the count to one.
  EXPECT_EQ(devices->simulation_drivers->load(), 0);

  const AdmittedRoad admitted{online::Road{"demo-loop", "Demo Loop", "127.0.0.1", demo.server.tcp_port()}, "ticket",
                              std::nullopt, std::nullopt};
  auto started = quillmost::testing::value_of(engine.runtime.block_on(
      start_ride_on_road(engine.state, devices, std::nullopt, admitted, demo_loop_args(), counting_views(engine.views))));
  ASSERT_TRUE(started.has_value()) << started.error().message() << "\n" << demo.server.log();
  EXPECT_EQ(devices->simulation_drivers->load(), 1);
  engine.go();
  engine.ride_for_views(30);  // a second and a half of ride steps
  const auto first = played();
  ASSERT_TRUE(first.has_value());
  // 30 views of 50 ms are 1.5 ride seconds, so frame 1 is due; 2 leaves room for a few views more.
  EXPECT_LE(*first, 2U);

  pair_simulated();
  engine.ride_for_views(5);  // a quarter of a second: still the new monitor's first frame
  EXPECT_EQ(played(), 0U);

  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  // Polled because the driver may be let go a moment after the finish has returned.
  EXPECT_TRUE(eventually([&] { return devices->simulation_drivers->load() == 0; }, 5s));
}

// An imported workout is found in the folder the start is given, and only there.
TEST(RideEngine, AStartFindsAnImportedWorkoutInTheWorkoutsFolder) {
  DemoLoop demo;
  ASSERT_TRUE(demo.server.ready());
  ASSERT_FALSE(::testing::Test::HasFailure());
  tt::ServerProcess& server = demo.server;
  Engine& engine = demo.engine;
  const auto& devices = demo.devices;
  tt::TempDir workouts;
  const auto entry = short_builtin_workout();
  // The file name without its extension is the part of the id after "imported:".
  quillmost::testing::write_text(workouts.path() / "ab12.zwo", entry.text);
  StartRideArgs args = demo_loop_args();
  args.workout_id = "imported:ab12";
  const AdmittedRoad admitted{online::Road{"demo-loop", "Demo Loop", "127.0.0.1", server.tcp_port()}, "ticket",
                              std::nullopt, std::nullopt};

  // First with a folder that does not exist. The same engine is used again below, so this refusal
  // must also leave no ride running, or the second start would be turned away.
  auto elsewhere = quillmost::testing::value_of(engine.runtime.block_on(
      start_ride_on_road(engine.state, devices, std::nullopt, admitted, args, counting_views(engine.views),
                         workouts.path() / "none")));
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().message(), "unknown workout id \"imported:ab12\"");

  auto started = quillmost::testing::value_of(engine.runtime.block_on(
      start_ride_on_road(engine.state, devices, std::nullopt, admitted, args, counting_views(engine.views),
                         workouts.path())));
  ASSERT_TRUE(started.has_value()) << started.error().message() << "\n" << server.log();
  ASSERT_TRUE(started->workout.has_value());
  EXPECT_EQ(started->workout->name, entry.workout.name);
  engine.go();
  engine.ride_for_views(5);
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
}

TEST(RideEngine, ARideOnAGivenServerIsRecordedIntoTheRideDatabase) {
  RideDatabase database;
  // Ten times faster than the clock on the wall: ten ride seconds in one.
  tt::ServerProcess server({"--port", "0", "--time-scale", "10", "--route", (catalogue_fixture / "lakeside.gpx").string()});
  ASSERT_TRUE(server.ready());
  Engine engine(std::make_shared<StoreRecorder>(std::make_shared<store::RideDatabase>(database.db)));
  auto request = engine.remote_tcp(server.tcp_port(), "lakeside");
  const auto entry = short_builtin_workout();
  request.workout = entry.workout;
  request.workout_id = entry.id;
  ASSERT_TRUE(engine.start(std::move(request)).has_value());
  engine.go();
  // Views follow ride time: 200 of them at 50 ms are ten ride seconds, about one second on the
  // wall.
  engine.ride_for_views(200);  // ten ride seconds
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  // Ten ride seconds give about ten samples; eight leaves room for the edges of the ride.
  EXPECT_GE(recorded->samples.size(), 8U);
  expect_read_back(*database.db, *recorded, "Lakeside Loop", entry);
}

TEST(RideEngine, WhatTheServerSaysBetweenSnapshotsReachesTheViewsAndTheRecord) {
  // After the 20th snapshot the server sends a ride-on, levels 3, 7 and 5,
  // a segment time, an Error, another rider's Finished and a second segment
  // time, then rides on.
  tt::TempDir dir;
  Engine engine;
  // Only the local server's path changes; the engine starts the script as it would the real
  // server.
  engine.state->local_server_path = server_with(dir.path(), "--mid-ride-after 20");
  auto started = engine.start(engine.local());
  ASSERT_TRUE(started.has_value()) << started.error().message();
  engine.go();
  // Well past the 20th snapshot, so all the extra messages have arrived and the ride has gone on
  // after them.
  engine.ride_for_views(60);
  // Neither the Error nor another rider's Finished ended the ride.
  EXPECT_FALSE(started->ride_ended.get());
  {
    // The ride is still publishing, so the lists are read under the lock.
    std::lock_guard lock(engine.views->mutex);
    EXPECT_EQ(engine.views->ride_ons, std::vector<std::uint64_t>{4242});
    // The levels between two views: only the highest is shown.
    EXPECT_EQ(engine.views->levels, std::vector<std::uint8_t>{7});
  }
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  using Segment = protocol::ServerMessage::SegmentTimed;
  // Both times are kept in the order sent. The second one came after the Error and the other
  // rider's Finished, so it shows that the client went on reading.
  EXPECT_EQ(recorded->segment_times, (std::vector<Segment>{{"sprint-1", "Lakeside Sprint", 61234},
                                                           {"climb-1", "Lakeside Climb", 183000}}));
  EXPECT_FALSE(recorded->samples.empty());
}

TEST(RideEngine, TheServersRideHashIsCheckedAndKeptWithTheRide) {
  const std::string kept = "5f1c0d1e2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5";
  {
    SCOPED_TRACE("the hash the catalogue records for the road");
    tt::ServerProcess server(
        {"--port", "0", "--route", (catalogue_fixture / "lakeside.gpx").string(), "--ride-sha256", kept});
    ASSERT_TRUE(server.ready());
    Engine engine;
    auto started = engine.start(engine.remote_tcp(server.tcp_port(), "lakeside"));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // The row, with its hash, is written by the start itself, before go.
    ASSERT_EQ(engine.recorder->rows.size(), 1U);
    EXPECT_EQ(engine.recorder->rows.begin()->second.ride_sha256, kept);
    EXPECT_TRUE(engine.finish().has_value());
  }
  {
    SCOPED_TRACE("another version of the road");
    // A hash of the right length with other content, so it is the comparison that fails and not
    // the format.
    tt::ServerProcess server(
        {"--port", "0", "--route", (catalogue_fixture / "lakeside.gpx").string(), "--ride-sha256", std::string(64, 'a')});
    ASSERT_TRUE(server.ready());
    Engine engine;
    auto started = engine.start(engine.remote_tcp(server.tcp_port(), "lakeside"));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), "this server is riding a different version of \"lakeside\" than you have");
    EXPECT_TRUE(engine.recorder->rows.empty());
  }
}

// One way a start can fail. `arrange` runs on a fresh engine and a default local request, and may
// change the engine or replace the request; the folder is for files it needs. Only the beginning
// of the message is compared, since some end in the system's own text.
struct FailedStart {
  const char* name;
  std::function<void(Engine&, SessionStart&, const std::filesystem::path&)> arrange;
  std::string expected_prefix;
};

TEST(RideEngine, EveryFailedStartLeavesNothingBehind) {
  const std::vector<FailedStart> cases = {
      {"missing server binary",
       [](Engine& e, SessionStart&, const auto&) { e.state->local_server_path = "/nonexistent/quillmost-server"; },
       "could not start the server binary /nonexistent/quillmost-server: "},
      {"server exits before listening",
       [](Engine& e, SessionStart&, const auto&) { e.state->local_server_path = "/bin/false"; },
       "the server exited before it started listening: exit code: 1"},
      {"missing route file",
       [](Engine& e, SessionStart& s, const auto&) { s = e.local({RouteChoice::GpxFile{"/nonexistent/track.gpx"}}); },
       "invalid route file /nonexistent/track.gpx: could not read route file /nonexistent/track.gpx: "},
      {"the server refuses the join",
       [](Engine& e, SessionStart&, const auto& dir) {
         e.state->local_server_path = server_with(dir, "--fault reject-join --fault-connections 0");
       },
       "ride client error: the server rejected the join: the session is full"},
      {"a draft's road the catalogue lacks",
       [](Engine& e, SessionStart& s, const auto& dir) { s = e.local({RouteChoice::DraftProfile{draft_profile(dir), 0.0}}); },
       "this server is riding \"hill\", which is not a road you have"},
      {"recording fails", [](Engine& e, SessionStart&, const auto&) { e.recorder->fail = "insert_ride"; },
       "could not start recording the ride: database error: disk I/O error"},
      {"numbers cannot be recorded", [](Engine& e, SessionStart&, const auto&) { e.recorder->fail = "set_ride_numbers"; },
       "could not record the ride's numbers: database error: disk I/O error"},
      {"plan cannot be recorded",
       [](Engine& e, SessionStart& s, const auto&) {
         // `fail` names the recorder call that is to fail. The plan is written only for a ride
         // with a workout, so the request needs one for the call to happen at all.
         e.recorder->fail = "set_ride_workout_plan";
         s.workout = short_builtin_workout().workout;
       },
       "could not record the ride's workout plan: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the engine, so a server script in it lasts until the engine is gone.
    tt::TempDir dir;
    Engine engine;
    SessionStart request = engine.local();
    // Runs after the request is built and before the start, the only point where a case can still
    // swap either.
    c.arrange(engine, request, dir.path());
    auto started = engine.start(std::move(request));
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().message().starts_with(c.expected_prefix)) << started.error().message();
    EXPECT_FALSE(engine.state->running_ride.with([](const auto& running) { return running.has_value(); }));
    EXPECT_FALSE(engine.state->riding.get());
    EXPECT_FALSE(engine.state->ride_running.get());
    EXPECT_FALSE(engine.state->ride_row.get().has_value());
    // No server left running or uncollected, the start lock free again and
    // no row of a ride that never ran.
    EXPECT_EQ(child_processes(), std::vector<int>{});
    EXPECT_TRUE(start_lock_free());
    EXPECT_TRUE(engine.recorder->rows.empty());
  }
}

// A local start that fails, on the virtual clock: its text and how long it
// waited.
std::pair<std::string, async::Duration> failed_local_start(const std::filesystem::path& server, std::uint16_t lock_port) {
  async::TestRuntime runtime;
  auto state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                                  std::make_shared<testing::MemoryRecorder>());
  state->local_server_path = server;
  state->start_lock_port = lock_port;
  // Used only to fill in rider, trainer and publisher. The request's state is replaced next, so
  // the start uses the virtual clock and not this engine's runtime.
  Engine shape;
  SessionStart request = shape.local();
  request.state = state;
  const auto begun = runtime.clock().now();
  auto started = runtime.block_on(start_ride_session(std::move(request)));
  // A success would leave no error to return, so it is thrown and fails the test.
  if (started) throw std::runtime_error("the start succeeded");
  return {started.error().message(), runtime.clock().now() - begun};
}

TEST(RideEngine, TheStartLockAndTheListenWaitAreBounded) {
  // Someone holds the start lock for good: the start gives up after 60 s.
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is then read back and handed to the start as
  // its lock port.
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = holder.local_endpoint().port();
  const auto [held, held_for] = failed_local_start(SESSION_SERVER_PATH, port);
  EXPECT_EQ(held, fmt::format("another ride start held 127.0.0.1:{} for 60s; no local server was started", port));
  // Both sides are checked: giving up early would break the promise to wait, and more than 20 ms
  // late would mean the limit is not what ends the wait.
  EXPECT_GE(held_for, start_lock_limit);
  EXPECT_LT(held_for, start_lock_limit + 20ms);
  EXPECT_EQ(child_processes(), std::vector<int>{});

  // A server that neither listens nor exits is killed after 30 s.
  tt::TempDir dir;
  const auto silent = dir.path() / "quillmost-server";
  // With exec the sleep is the child itself, so killing the child leaves no sleeping process
  // behind.
  quillmost::testing::write_text(silent, "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  // A lock port of its own: another test's start holding the machine's lock
  // for a moment would be a long wait on the virtual clock.
  const std::uint16_t lock_port = [] {
    // Binds a free port only to learn its number. The probe closes when the lambda returns, so the
    // start can bind that port as its lock.
    asio::io_context probe_io;
    asio::ip::tcp::acceptor probe(probe_io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  const auto [deaf, waited] = failed_local_start(silent, lock_port);
  EXPECT_EQ(deaf, "the server did not start listening within 30s");
  EXPECT_GE(waited, listen_limit);
  EXPECT_LT(waited, listen_limit + 100ms);
  EXPECT_EQ(child_processes(), std::vector<int>{});
  // The lock was let go.
  asio::ip::tcp::acceptor again(io, {asio::ip::address_v4::loopback(), lock_port});
  // The constructor above throws if the port is still bound, so reaching this line already shows
  // that the lock was released.
  EXPECT_TRUE(again.is_open());
}

TEST(RideEngine, ARemoteRoadThisMachineLacksIsLeftWithoutARow) {
  tt::ServerProcess server({"--port", "0"});
  ASSERT_TRUE(server.ready());
  Engine engine;
  auto started = engine.start(engine.remote_tcp(server.tcp_port(), "default-loop"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "this server is riding \"default-loop\", which is not a road you have");
  EXPECT_TRUE(engine.recorder->rows.empty());
  // The client leaves after it has seen the road's name, and the server may log that a little
  // later than the start returns, hence the polling.
  EXPECT_TRUE(eventually([&] { return server.log().find("left") != std::string::npos; }));
}

TEST(RideEngine, AServerThatRefusesTheProtocolLeavesAnUpdateNotice) {
  tt::ServerProcess server({"--port", "0", "--fault", "protocol-mismatch"});
  ASSERT_TRUE(server.ready());
  Engine engine;
  auto started = engine.start(engine.remote_tcp(server.tcp_port(), "default-loop"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(),
            "ride client error: this build cannot talk to the server: this server speaks protocol version 22");
  // The notice holds the server's words alone, without the "ride client error" prefix that the
  // start's message puts before them.
  EXPECT_EQ(engine.state->update_notice.get(), "this server speaks protocol version 22");
}

TEST(RideEngine, ARideThatStartedMeanwhileIsNotReplaced) {
  Engine engine;
  // Another ride is published while this start records its row.
  auto [control, control_receiver] = async::unbounded_queue<RideControl>();
  auto [go, go_receiver] = async::watch<bool>(false);
  // The hook runs inside the start, after it found no ride running and before it publishes its
  // own. That is the gap in which a second ride can appear, and the start has to look again when
  // it publishes.
  engine.recorder->on_insert = [&] {
    // Just enough of a ride to occupy the place: no server, runner or workout. One receiver, which
    // stays false, serves as both ride_ended and reconnecting.
    engine.state->running_ride.set(RunningRide{.local_server = std::nullopt,
                                               .control = control,
                                               .go = go,
                                               .runner = std::nullopt,
                                               .stop = std::nullopt,
                                               .shifter_relay = std::nullopt,
                                               .has_workout = false,
                                               .ride_ended = go_receiver,
                                               .reconnecting = go_receiver});
  };
  auto started = engine.start(engine.local());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "a ride is already running");
  // The other ride stays; this one's row is taken back and its server ended.
  EXPECT_TRUE(engine.state->running_ride.with([](const auto& running) { return running.has_value(); }));
  EXPECT_FALSE(engine.state->ride_row.get().has_value());
  EXPECT_TRUE(engine.recorder->rows.empty());
  EXPECT_EQ(child_processes(), std::vector<int>{});
}

TEST(RideEngine, AStartWhileARideRunsIsRefused) {
  Engine engine;
  // The first ride never gets its go. A started ride that still waits at the gate already counts
  // as running.
  auto first = engine.start(engine.local());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = engine.start(engine.local());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "a ride is already running");
  // The refused start added no row, and the finish below shows that the first ride was not
  // disturbed.
  EXPECT_EQ(engine.recorder->rows.size(), 1U);
  EXPECT_TRUE(engine.finish().has_value());
}

}  // namespace
}  // namespace quillmost::ride
