// The ride engine's cost per snapshot and per ride.
//
// RideStepInThread: the work of one tick, in this thread, as the session loop
// does it for each snapshot: decode a binary snapshot of 100 riders, the ride
// step (the own rider's go and start, distance, heart rate, per-rider maps,
// controls, virtual gears, the busiest built-in workout in the player, the
// trainer demand and its throttle, zones, the view published to the
// simulated rider, which steps its model and answers a trainer reading, the
// sample kept for the finish), the admitted demand handed to the simulated
// trainer and the Input frame encoded. The loop keeps the samples in memory
// and writes them at the finish (HourLongRide measures that). The goal is
// 0.1 % of the 50 ms tick: 50 µs.
//
// RideStepOverLoopback: the whole loop, on a real loopback connection whose
// far end this program drives (it writes the snapshots and drains the Input
// frames), over batches of 1000 snapshots. Besides the step it measures the
// far end's writes, the kernel's loopback I/O and the wake-ups of the loop's
// threads, so it is an upper bound of the step.
//
// HourLongRide: an hour of ride (72000 snapshots) at full speed over
// loopback, then finish_and_record_ride: the runner's outcome recorded into
// a real rides.sqlite (finish_ms is that finish alone).
//
// For both step benchmarks, range(0) is 1 when each view is also turned into
// every rider's event view (JSON), as the snapshot publisher will; 0 for the
// engine alone.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/async/runtime.hpp"
#include "protocol/frame.hpp"
#include "ride/records.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/step.hpp"
#include "ride/store_recorder.hpp"
#include "store/ride_store.hpp"
#include "transport/tcp.hpp"
#include "transport/testing/support.hpp"
#include "workout/library.hpp"

namespace {

using namespace quillmost;
using namespace std::chrono_literals;

constexpr std::uint64_t own_id = 1;
constexpr std::size_t riders_in_snapshot = 100;

protocol::RouteWire loop_road() {
  protocol::RouteWire road{.name = "bench-loop", .points = {}, .loops = true};
  for (int i = 0; i <= 100; ++i) {
    road.points.push_back({i * 40.0, 100.0 + 5.0 * std::sin(i / 8.0), 47.0 + i * 1e-4, 8.0});
  }
  return road;
}

// Sets the tick of an encoded snapshot frame: header (4), kind (1), then the
// tick, little-endian.
void set_frame_tick(std::vector<std::uint8_t>& frame, std::uint64_t tick) {
  for (int b = 0; b < 8; ++b) frame[5 + b] = static_cast<std::uint8_t>(tick >> (8 * b));
}

std::vector<std::uint8_t> snapshot_frame(std::uint64_t tick) {
  protocol::ServerMessage::Snapshot s;
  s.tick = tick;
  for (std::size_t i = 0; i < riders_in_snapshot; ++i) {
    protocol::RiderStateWire r;
    r.id = own_id + i;
    r.distance_m = std::fmod(tick * 0.4 + i * 13.0, 4000.0);
    r.speed_ms = 8.0 + (i % 5);
    r.elevation_m = 100.0;
    // The own rider climbs and rolls (never steep enough downhill for the
    // simulated rider to coast), the others spread over -4 to 4 %.
    r.gradient = i == 0 ? static_cast<float>(tick % 64) / 16.0F - 1.0F : static_cast<float>((i % 9) - 4);
    r.power_w = static_cast<std::uint16_t>(150 + i);
    r.cadence_rpm = 85;
    r.name = "Rider " + std::to_string(i);
    r.ftp_w = 250;
    r.w_per_kg_tenths = 30;
    r.distance_ridden_m = static_cast<std::uint32_t>(tick / 2);
    r.country = std::array<std::uint8_t, 2>{'C', 'H'};
    s.riders.push_back(std::move(r));
  }
  return protocol::encode_snapshot_frame(s);
}

// The built-in workout with the most blocks, so that an hour's ride enters
// many blocks and the finish writes as many block rows.
workout::Workout busiest_workout() {
  std::optional<workout::Workout> busiest;
  for (auto& entry : workout::builtin_workouts()) {
    if (!entry.ramp_test && (!busiest || entry.workout.blocks.size() > busiest->blocks.size())) busiest = entry.workout;
  }
  return *busiest;
}

ride::SessionParams bench_params() {
  ride::SessionParams params;
  params.route_id = "bench-loop";
  params.rider = protocol::RiderWire{.name = "Bench", .rider_kg = 75, .bike_kg = 9, .cda = 0.3, .crr = 0.004,
                                     .drivetrain_eff = 0.975, .ftp_w = 250, .kit = {}};
  params.ftp_w = 250;
  params.workout = busiest_workout();
  params.gears = ride::GearsSetting{.on = true, .hint_shown = false};
  return params;
}

// What the application's snapshot publisher adds to each view with
// `event_json`: every rider's event view built as JSON.
void publish_event_views(const ride::SessionView& view, bool event_json) {
  if (!event_json) return;
  std::size_t n = 0;
  for (const auto& r : view.riders) n += json::to_ordered_json(ride::rider_view_of(r)).size();
  benchmark::DoNotOptimize(n);
}

// A running session loop on one end of a loopback connection.
struct Harness {
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  asio::io_context far_io;
  asio::ip::tcp::socket far{far_io};
  std::thread drainer;
  std::atomic<std::uint64_t> views{0};
  ride::HeartRateHub heart_rate;
  std::optional<async::WatchSender<bool>> stop;
  std::optional<async::WatchSender<bool>> go;
  std::optional<ride::ControlSender> control;
  std::optional<async::Task<ride::LoopEnd>> loop;
  std::uint64_t tick = 0;

  explicit Harness(bool event_json = true) {
    asio::ip::tcp::acceptor acceptor(far_io, {asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    auto stream = runtime.block_on(transport::connect_tcp({asio::ip::address_v4::loopback(), port}));
    acceptor.accept(far);
    drainer = std::thread([this] {
      std::array<std::uint8_t, 65536> sink{};
      std::error_code error;
      while (!error) far.read_some(asio::buffer(sink), error);
    });
    ride::SessionParams params = bench_params();
    params.address = transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)};
    auto simulated = ride::new_simulated_rider(250);
    auto trainer = std::make_shared<ride::RelayTrainer>(std::make_shared<ride::SimulatedTrainer>(simulated),
                                                        ride::new_trainer_hub(), runtime.executor());
    protocol::ServerMessage::Joined joined{.rider_id = own_id, .route = loop_road(), .pacers = {}, .session_token = "t",
                                           .rider_count = riders_in_snapshot, .ride_sha256 = {}, .tow_refused = {}, .admin = false};
    auto built = ride::build_session(
        runtime.clock(), params, trainer, ride::JoinedSession{std::move(**stream), std::move(joined)},
        ride::subscribe_heart_rate(heart_rate),
        ride::with_simulated_rider(simulated, [this, event_json](const ride::SessionView& view, std::uint64_t) {
          publish_event_views(view, event_json);
          views.fetch_add(1, std::memory_order_release);
          views.notify_all();
        }));
    stop.emplace(ride::attach_stop_signal(*built.session));
    go.emplace(ride::attach_go_signal(*built.session));
    go->send(true);
    control.emplace(std::move(built.control));
    loop.emplace(runtime.spawn(ride::run_session_loop(std::move(built.session))));
  }

  // Sends `count` snapshots and waits until the loop has stepped on each.
  void ride(std::uint64_t count, const std::vector<std::vector<std::uint8_t>>& frames) {
    const std::uint64_t target = views.load() + count;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto frame = frames[tick % frames.size()];
      set_frame_tick(frame, ++tick);
      asio::write(far, asio::buffer(frame));
    }
    for (auto seen = views.load(std::memory_order_acquire); seen < target; seen = views.load(std::memory_order_acquire)) {
      views.wait(seen);
    }
  }

  ride::LoopEnd end() {
    stop->send(true);
    auto result = runtime.block_on(loop->join());
    loop.reset();
    return std::move(**result);
  }

  ~Harness() {
    if (loop) (void)end();
    std::error_code error;
    far.shutdown(asio::socket_base::shutdown_both, error);
    far.close(error);
    drainer.join();
  }
};

std::vector<std::vector<std::uint8_t>> frames() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint64_t t = 0; t < 64; ++t) out.push_back(snapshot_frame(t));
  return out;
}

// The session as the ride start gathers it, without a connection: the
// simulated trainer, the busiest workout in the player, virtual gears, go set.
// This thread runs the trainer's relay and does the loop's forwarding of its
// readings into the step.
class StepInThread {
 public:
  explicit StepInThread(bool event_json) : simulated_(ride::new_simulated_rider(250)) {
    auto trainer = std::make_shared<ride::RelayTrainer>(std::make_shared<ride::SimulatedTrainer>(simulated_),
                                                        ride::new_trainer_hub(), io_.get_executor());
    protocol::ServerMessage::Joined joined{.rider_id = own_id, .route = loop_road(), .pacers = {}, .session_token = "t",
                                           .rider_count = riders_in_snapshot, .ride_sha256 = {}, .tow_refused = {}, .admin = false};
    auto built = ride::gather_session(
        clock_, bench_params(), std::move(trainer), std::move(joined), ride::subscribe_heart_rate(heart_rate_),
        ride::with_simulated_rider(simulated_, [event_json](const ride::SessionView& view, std::uint64_t) {
          publish_event_views(view, event_json);
        }));
    session_ = std::move(built.session);
    control_.emplace(std::move(built.control));
    go_.emplace(ride::attach_go_signal(*session_));
    go_->send(true);
    stop_.emplace(ride::attach_stop_signal(*session_));
    auto [senders, feed] = ride::reading_feed(session_->params.gears.on);
    feed_.emplace(std::move(senders));
    step_.emplace(*session_, std::move(feed));
  }

  // One tick on `frame` (a snapshot frame whose tick it sets to the next).
  void tick(std::vector<std::uint8_t>& frame) {
    set_frame_tick(frame, ++tick_);
    now_ += 50ms;
    auto message = protocol::decode_frame(frame);
    auto* snapshot = message ? std::get_if<protocol::ServerMessage::Snapshot>(&message->value) : nullptr;
    if (snapshot == nullptr) throw std::runtime_error("the snapshot frame did not decode");
    auto writes = step_->step(*snapshot, now_);
    if (!writes) throw std::runtime_error("the snapshot lacks the own rider");
    // The writes the loop makes, short of the socket.
    if (writes->go) step_->go_written();
    if (writes->trainer_demand) {
      asio::co_spawn(io_, session_->trainer->send(*writes->trainer_demand), asio::detached);
      ++demands_;
    }
    for (const auto target : writes->ride_ons) {
      benchmark::DoNotOptimize(protocol::encode_client_message(protocol::ClientMessage::RideOn{target}));
    }
    benchmark::DoNotOptimize(protocol::encode_client_message(writes->input));
    // The trainer's relay and the loop's reading forwarder: the simulated
    // rider's answer to this view into the step's latest reading and the gear
    // detector's queue.
    io_.poll();
    for (auto got = session_->readings.try_recv(); got; got = session_->readings.try_recv()) {
      if (feed_->gear_queue) (void)feed_->gear_queue->send(*got);
      feed_->latest.send(*got);
    }
  }

  std::uint64_t demands() const { return demands_; }
  std::size_t samples() { return step_->outcome().samples.size(); }

 private:
  asio::io_context io_;
  async::VirtualClock clock_;  // the step takes its time from each tick
  std::shared_ptr<ride::SimulatedRider> simulated_;
  ride::HeartRateHub heart_rate_;
  std::optional<ride::ControlSender> control_;
  std::optional<async::WatchSender<bool>> go_;
  std::optional<async::WatchSender<bool>> stop_;
  std::unique_ptr<ride::Session> session_;
  std::optional<ride::ReadingFeedSenders> feed_;
  std::optional<ride::RideStep> step_;
  std::uint64_t tick_ = 0;
  async::Instant now_{};
  std::uint64_t demands_ = 0;
};

void RideStepInThread(benchmark::State& state) {
  auto snapshots = frames();
  StepInThread ride(state.range(0) == 1);
  std::size_t next = 0;
  for (int i = 0; i < 100; ++i) ride.tick(snapshots[next++ % snapshots.size()]);  // the ride starts
  for (auto _ : state) ride.tick(snapshots[next++ % snapshots.size()]);
  state.counters["snapshot_bytes"] = static_cast<double>(snapshots.front().size());
  state.counters["demands_sent"] = static_cast<double>(ride.demands());
  state.counters["samples"] = static_cast<double>(ride.samples());
}
BENCHMARK(RideStepInThread)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void RideStepOverLoopback(benchmark::State& state) {
  Harness harness(state.range(0) == 1);
  const auto snapshots = frames();
  harness.ride(100, snapshots);  // warm up: the ride starts, the first samples
  constexpr std::uint64_t batch = 1000;
  // The process's CPU time over the batches: the steps, and the far end's
  // few writes and reads besides, so an upper bound of a step's cost on a
  // machine where other work delays the wake-ups that real time would count.
  timespec cpu_start{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
  for (auto _ : state) harness.ride(batch, snapshots);
  timespec cpu_end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  const double seconds = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
                         static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) * 1e-9;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.counters["cpu_us_per_step"] = seconds * 1e6 / static_cast<double>(state.iterations() * batch);
}
BENCHMARK(RideStepOverLoopback)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void HourLongRide(benchmark::State& state) {
  const auto snapshots = frames();
  for (auto _ : state) {
    transport::testing::TempDir dir;
    auto db = std::make_shared<store::RideStore>(std::move(*store::open_ride_store(dir.path() / "rides.sqlite")));
    auto recorder = std::make_shared<ride::StoreRecorder>(std::make_shared<store::RideDatabase>(db));
    Harness harness;
    // The running ride as the start publishes it: its row, its plan and the
    // loop as its runner.
    auto session = std::make_shared<ride::RideSessionState>(harness.runtime.clock(), harness.runtime.executor(), recorder);
    session->ride_row.set(*recorder->insert_ride("bench", 1, std::nullopt));
    session->workout_plan.set(busiest_workout());
    session->running_ride.set(ride::RunningRide{.local_server = std::nullopt,
                                                .control = std::move(*harness.control),
                                                .go = std::move(*harness.go),
                                                .runner = std::move(*harness.loop),
                                                .stop = std::move(*harness.stop),
                                                .shifter_relay = std::nullopt,
                                                .has_workout = true,
                                                .ride_ended = async::watch<bool>(false).second,
                                                .reconnecting = async::watch<bool>(false).second});
    harness.loop.reset();
    harness.ride(72000, snapshots);
    // The finish: stop the loop, take its outcome, write samples, blocks,
    // bests and the finished row.
    const auto started = std::chrono::steady_clock::now();
    auto recorded = harness.runtime.block_on(ride::finish_and_record_ride(session));
    state.counters["finish_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!recorded || !*recorded) {
      state.SkipWithError("the ride was not recorded");
      break;
    }
    state.counters["samples"] = static_cast<double>((*recorded)->samples.size());
    state.counters["blocks"] = static_cast<double>((*recorded)->blocks.size());
  }
}
BENCHMARK(HourLongRide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
