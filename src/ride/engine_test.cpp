// The engine end to end over real loopback, against the stand-in session
// server as a separate process: local rides (the engine starts the server),
// rides on a given server over TLS, a server that dies, and every way a
// start can fail.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/async/runtime.hpp"
#include "ride/memory_recorder.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/store_recorder.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "transport/test_support.hpp"
#include "workout/library.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
namespace tt = transport::testing;

const std::filesystem::path kCatalogue = std::filesystem::current_path() / "testdata" / "catalogue";

protocol::RiderWire test_rider() {
  protocol::RiderWire r;
  r.name = "Test Rider";
  r.rider_kg = 75.0;
  r.bike_kg = 9.0;
  r.cda = 0.3;
  r.crr = 0.004;
  r.drivetrain_eff = 0.975;
  r.ftp_w = 250;
  return r;
}

// Waits in real time until `done`, polling; false after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Views {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::uint64_t last_tick = 0;
  std::uint64_t count_now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

workout::LibraryEntry short_builtin_workout() {
  for (auto& entry : workout::builtin_workouts()) {
    if (!entry.ramp_test) return entry;
  }
  throw std::runtime_error("no built-in workout");
}

class Engine {
 public:
  explicit Engine(std::shared_ptr<RideRecorder> use = nullptr) {
    state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                               use ? use : std::shared_ptr<RideRecorder>(recorder));
    state->local_server_path = SESSION_SERVER_PATH;
    state->catalogue_folder = kCatalogue;
  }
  ~Engine() {
    std::lock_guard lock(state->running_mutex);
    state->running.reset();
  }

  SessionStart start_request(SessionTarget target) {
    SessionStart start;
    start.target = std::move(target);
    start.rider = test_rider();
    start.ftp_w = 250;
    start.trainer = std::make_shared<SimulatedTrainer>(simulated);
    start.publish = with_simulated_rider(simulated, [views = views](const SessionView& view, std::uint64_t) {
      std::lock_guard lock(views->mutex);
      ++views->count;
      views->last_tick = view.tick;
    });
    start.state = state;
    return start;
  }
  SessionStart remote_tcp(std::uint16_t port, std::string road) {
    return start_request({SessionTarget::Remote{
        transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)}, std::move(road),
        std::nullopt, std::nullopt, std::nullopt}});
  }
  SessionStart local(RouteChoice route = {RouteChoice::Default{}}) {
    return start_request({SessionTarget::Local{std::move(route), std::nullopt, {}}});
  }

  std::expected<RideStarted, std::string> start(SessionStart request) {
    auto result = runtime.block_on(start_ride_session(std::move(request)));
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
  }
  void go() {
    std::lock_guard lock(state->running_mutex);
    state->running->go.send(true);
  }
  std::expected<RecordedRide, std::string> finish() {
    auto result = runtime.block_on(finish_and_record_ride(state));
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
  }
  // Rides until `views` more views have been published.
  void ride_for_views(std::uint64_t more) {
    const std::uint64_t target = views->count_now() + more;
    ASSERT_TRUE(eventually([&] { return views->count_now() >= target; }));
  }

  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<testing::MemoryRecorder> recorder = std::make_shared<testing::MemoryRecorder>();
  std::shared_ptr<RideSessionState> state;
  std::shared_ptr<SimulatedRider> simulated = new_simulated_rider(250);
  std::shared_ptr<Views> views = std::make_shared<Views>();
};

TEST(RideEngine, LocalRideWithAWorkoutIsRecorded) {
  Engine engine;
  auto request = engine.local();
  const auto entry = short_builtin_workout();
  request.workout = entry.workout;
  request.workout_id = entry.id;
  auto started = engine.start(std::move(request));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->route.name, "default-loop");
  ASSERT_TRUE(started->workout.has_value());
  EXPECT_EQ(started->workout->id, entry.id);
  EXPECT_TRUE(engine.state->riding.get());
  EXPECT_TRUE(engine.state->ride_running);

  engine.go();
  engine.ride_for_views(50);  // two and a half seconds of ride
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  EXPECT_FALSE(engine.state->riding.get());
  EXPECT_FALSE(engine.state->ride_running);
  EXPECT_FALSE(engine.state->running.has_value());

  ASSERT_EQ(engine.recorder->rows.size(), 1U);
  const auto& row = engine.recorder->rows.at(recorded->id);
  EXPECT_EQ(row.name, "default-loop");
  ASSERT_TRUE(row.workout.has_value());
  EXPECT_EQ(row.workout->name, entry.workout.name);
  EXPECT_EQ(row.workout_plan, workout_plan_json(entry.workout));
  EXPECT_EQ(row.ftp_w, 250);
  EXPECT_FALSE(row.ride_sha256.has_value());
  ASSERT_GE(row.samples.size(), 2U);
  for (std::size_t i = 0; i < row.samples.size(); ++i) EXPECT_EQ(row.samples[i].t_s, i);
  EXPECT_GT(row.samples.back().power_w, 0);
  EXPECT_FALSE(row.blocks.empty());
  EXPECT_TRUE(row.totals.has_value());

  auto again = engine.runtime.block_on(finish_and_record_ride(engine.state));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->error(), "no ride is running");
}

TEST(RideEngine, TheServerDyingEndsTheRideWithItsErrorAndTheRideIsRecorded) {
  Engine engine;
  auto started = engine.start(engine.local());
  ASSERT_TRUE(started.has_value()) << started.error();
  engine.go();
  engine.ride_for_views(30);
  {
    std::lock_guard lock(engine.state->running_mutex);
    engine.state->running->local_server->child().kill(SIGKILL);
  }
  ASSERT_TRUE(eventually([&] { return started->ride_ended.get(); }));
  auto recorded = engine.finish();
  ASSERT_FALSE(recorded.has_value());
  EXPECT_TRUE(recorded.error() == "ride client error: the server closed the connection before the ride finished" ||
              recorded.error().starts_with("ride client error: transport error: "))
      << recorded.error();
  const auto& row = engine.recorder->rows.begin()->second;
  EXPECT_FALSE(row.samples.empty());
  EXPECT_TRUE(row.totals.has_value());
  EXPECT_FALSE(engine.state->ride_running);
}

TEST(RideEngine, ARemoteRideOverTlsSurvivesAStallByReclaimingTheRider) {
  tt::TempDir dir;
  const auto pki = tt::make_test_pki(dir.path(), "IP:127.0.0.1");
  tt::ServerProcess server({"--port", "0", "--tls-port", "0", "--tls-cert", pki.server_cert.string(), "--tls-key",
                            pki.server_key.string(), "--route", (kCatalogue / "lakeside.gpx").string(), "--fault",
                            "stall", "--fault-after", "10", "--rejoin-delay-ms", "3300"});
  ASSERT_TRUE(server.ready() && server.tls_port());
  Engine engine;
  auto request = engine.start_request({SessionTarget::Remote{
      transport::ServerAddress{transport::HostPort{"127.0.0.1", *server.tls_port()}}, "lakeside", std::nullopt,
      std::nullopt, std::nullopt}});
  request.tls_config = [ca = pki.ca_pem] {
    transport::TlsClientConfig config({});
    (void)config.add_anchors_pem(ca);
    return config;
  };
  auto started = engine.start(std::move(request));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->route.name, "lakeside");
  async::WatchReceiver<bool> reconnecting = [&] {
    std::lock_guard lock(engine.state->running_mutex);
    return engine.state->running->reconnecting;
  }();
  engine.go();

  // The stall: 2 s later the reclaim starts, and its answer takes long
  // enough for the silence to pass 5 s: the notice rises, then falls with
  // the first snapshot of the reclaimed connection.
  ASSERT_TRUE(eventually([&] { return reconnecting.get(); }, 9000ms));
  ASSERT_TRUE(eventually([&] { return !reconnecting.get(); }, 5000ms));
  engine.ride_for_views(10);
  EXPECT_NE(server.log().find("reclaimed"), std::string::npos);

  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const auto& row = engine.recorder->rows.at(recorded->id);
  EXPECT_EQ(row.name, "Lakeside Loop");
  EXPECT_FALSE(row.samples.empty());
  EXPECT_TRUE(row.totals.has_value());
}

TEST(RideEngine, ARideIsRecordedIntoTheRideDatabase) {
  tt::TempDir dir;
  auto opened = store::open_ride_store(dir.path() / "rides.sqlite");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto db = std::make_shared<store::RideStore>(std::move(*opened));
  // Ten times faster than the clock on the wall: ten ride seconds in one.
  tt::ServerProcess server({"--port", "0", "--time-scale", "10", "--route", (kCatalogue / "lakeside.gpx").string()});
  ASSERT_TRUE(server.ready());
  Engine engine(std::make_shared<StoreRecorder>(db));
  auto request = engine.remote_tcp(server.tcp_port(), "lakeside");
  const auto entry = short_builtin_workout();
  request.workout = entry.workout;
  request.workout_id = entry.id;
  ASSERT_TRUE(engine.start(std::move(request)).has_value());
  engine.go();
  engine.ride_for_views(200);  // ten ride seconds
  auto recorded = engine.finish();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();

  const store::RideId id{recorded->id};
  auto row = store::select_ride_by_id(*db, id);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->name, "Lakeside Loop");
  EXPECT_TRUE((*row)->finished);
  EXPECT_EQ((*row)->workout_name, entry.workout.name);
  EXPECT_EQ((*row)->workout_plan, workout_plan_json(entry.workout));
  EXPECT_EQ((*row)->ftp_w, 250);
  ASSERT_TRUE((*row)->summary.has_value());
  EXPECT_EQ((*row)->summary, recorded->summary);

  auto samples = store::ride_sample_rows(*db, id);
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(*samples, recorded->samples);
  EXPECT_GE(samples->size(), 8U);
  auto blocks = store::ride_block_rows(*db, id);
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(*blocks, recorded->blocks);
  EXPECT_FALSE(blocks->empty());
  auto bests = store::ride_power_bests_report(*db, id);
  ASSERT_TRUE(bests.has_value());
  ASSERT_FALSE(recorded->power_bests.empty());
  ASSERT_TRUE(bests->front().best.has_value());
  EXPECT_EQ(*bests->front().best, recorded->power_bests.front());
}

struct FailedStart {
  const char* name;
  std::function<void(Engine&, SessionStart&)> arrange;
  std::string expected_prefix;
};

TEST(RideEngine, EveryFailedStartLeavesNothingBehind) {
  const std::vector<FailedStart> cases = {
      {"missing server binary",
       [](Engine& e, SessionStart&) { e.state->local_server_path = "/nonexistent/quillmost-server"; },
       "could not start the server binary /nonexistent/quillmost-server: "},
      {"server exits before listening", [](Engine& e, SessionStart&) { e.state->local_server_path = "/bin/false"; },
       "the server exited before it started listening: exit status: 1"},
      {"missing route file",
       [](Engine& e, SessionStart& s) {
         s = e.local({RouteChoice::GpxFile{"/nonexistent/track.gpx"}});
       },
       "invalid route file /nonexistent/track.gpx: could not read route file /nonexistent/track.gpx: "},
      {"recording fails", [](Engine& e, SessionStart&) { e.recorder->fail = "insert_ride"; },
       "could not start recording the ride: database error: disk I/O error"},
      {"plan cannot be recorded",
       [](Engine& e, SessionStart& s) {
         e.recorder->fail = "set_ride_workout_plan";
         s.workout = short_builtin_workout().workout;
       },
       "could not record the ride's workout plan: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    SessionStart request = engine.local();
    c.arrange(engine, request);
    auto started = engine.start(std::move(request));
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with(c.expected_prefix)) << started.error();
    EXPECT_FALSE(engine.state->running.has_value());
    EXPECT_FALSE(engine.state->riding.get());
    EXPECT_FALSE(engine.state->ride_running);
    EXPECT_FALSE(engine.state->ride_id.has_value());
    // The start lock is free again and no server is left listening.
    asio::io_context io;
    asio::ip::tcp::acceptor lock(io);
    std::error_code error;
    lock.open(asio::ip::tcp::v4(), error);
    lock.bind({asio::ip::address_v4::loopback(), START_LOCK_PORT}, error);
    bool free = !error;
    for (int i = 0; i < 200 && !free; ++i) {  // another test's start may hold it for a moment
      std::this_thread::sleep_for(10ms);
      lock.bind({asio::ip::address_v4::loopback(), START_LOCK_PORT}, error);
      free = !error;
    }
    EXPECT_TRUE(free);
    for (const auto& [id, row] : engine.recorder->rows) EXPECT_FALSE(row.totals.has_value());
  }
}

TEST(RideEngine, ARemoteRoadThisMachineLacksIsLeftWithoutARow) {
  tt::ServerProcess server({"--port", "0"});
  ASSERT_TRUE(server.ready());
  Engine engine;
  auto started = engine.start(engine.remote_tcp(server.tcp_port(), "default-loop"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "this server is riding \"default-loop\", which is not a road you have");
  EXPECT_TRUE(engine.recorder->rows.empty());
  EXPECT_TRUE(eventually([&] { return server.log().find("left") != std::string::npos; }));
}

TEST(RideEngine, AServerThatRefusesTheProtocolLeavesAnUpdateNotice) {
  tt::ServerProcess server({"--port", "0", "--fault", "protocol-mismatch"});
  ASSERT_TRUE(server.ready());
  Engine engine;
  auto started = engine.start(engine.remote_tcp(server.tcp_port(), "default-loop"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            "ride client error: this build cannot talk to the server: this server speaks protocol version 22");
  EXPECT_EQ(engine.state->update_notice, "this server speaks protocol version 22");
}

TEST(RideEngine, AStartWhileARideRunsIsRefused) {
  Engine engine;
  auto first = engine.start(engine.local());
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = engine.start(engine.local());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "a ride is already running");
  EXPECT_EQ(engine.recorder->rows.size(), 1U);
  EXPECT_TRUE(engine.finish().has_value());
}

}  // namespace
}  // namespace quillmost::ride
