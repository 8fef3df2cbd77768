// The session loop on the virtual clock, against a scripted server in this
// process over real loopback: the server paces its frames on the same clock,
// so the watchdog, the reconnecting notice and the reclaim happen at exact
// instants, and a loop that woke without end shows as handlers that never
// run out.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/testing/expected.hpp"
#include "hardware/ble_link.hpp"
#include "protocol/frame.hpp"
#include "ride/session.hpp"
#include "ride/simulated.hpp"
#include "ride/testing/test_rider.hpp"
#include "ride/testing/virtual_loopback.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
using async::Duration;
using async::Instant;
using protocol::ServerMessage;

constexpr std::uint64_t scripted_rider_id = 7;
constexpr Duration snapshot_every = 50ms;

protocol::RiderWire rider() { return testing::test_rider("Loop Test"); }

protocol::RouteWire route() {
  protocol::RouteWire r;
  r.name = "Scripted Road";
  r.points = {{0.0, 0.0, 0.0, 0.0}, {1000.0, 0.0, 0.0, 0.0}};
  return r;
}

// A loop that wakes itself without ever yielding never gives this thread
// back: past `limit` of real time the test binary fails loudly instead of
// hanging until CTest kills it.
class HangGuard {
 public:
  explicit HangGuard(const char* what, std::chrono::seconds limit = 10s)
      : thread_([this, what, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            std::abort();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

using Harness = testing::VirtualLoopback;
using testing::most_handlers_at_once;

template <class Stream>
asio::awaitable<void> send(Stream& stream, ServerMessage message) {
  const auto bytes = protocol::encode_server_message(message);
  quillmost::testing::value_of(co_await transport::send_frame(stream, bytes));
}

struct Accepted {
  Instant at;
  std::optional<std::string> token;
};

// Accepts one connection, reads its Join and answers Joined for `rider_id`
// after `reply_after`.
asio::awaitable<transport::SessionStream> answer_join(Harness& h, std::vector<Accepted>& accepted,
                                                      std::uint64_t rider_id, Duration reply_after,
                                                      protocol::RouteWire road = route()) {
  auto socket = co_await h.acceptor.async_accept(asio::use_awaitable);
  auto stream = transport::SessionStream::from_tcp(std::move(socket));
  auto frame = co_await transport::recv_frame(stream);
  if (!frame || !*frame) throw std::runtime_error("no Join");
  auto join = protocol::decode_client_frame((*frame)->bytes());
  const auto* body = join ? std::get_if<protocol::ClientMessage::Join>(&join->value) : nullptr;
  if (!body) throw std::runtime_error("not a Join");
  accepted.push_back({h.clock.now(), body->session_token});
  if (reply_after > Duration::zero()) co_await h.clock.sleep_for(reply_after);
  ServerMessage::Joined joined;
  joined.rider_id = rider_id;
  joined.route = std::move(road);
  joined.session_token = "token-" + std::to_string(accepted.size());
  joined.rider_count = 1;
  co_await send(stream, joined);
  co_return stream;
}

// Snapshots of the rider for ticks [first, last], one every 50 ms; answers
// when the last one went out.
asio::awaitable<Instant> snapshots(Harness& h, transport::SessionStream& stream, std::uint64_t first,
                                   std::uint64_t last) {
  for (std::uint64_t tick = first;; ++tick) {
    ServerMessage::Snapshot snapshot;
    snapshot.tick = tick;
    protocol::RiderStateWire own;
    own.id = scripted_rider_id;
    own.distance_m = static_cast<double>(tick);
    own.speed_ms = 8.0;
    snapshot.riders = {own};
    co_await send(stream, snapshot);
    if (tick == last) co_return h.clock.now();
    co_await h.clock.sleep_for(snapshot_every);
  }
}

// Forty snapshots, then silence on a connection left open; the reclaim is
// answered after `reply_after`, twenty more snapshots and the finish follow.
asio::awaitable<void> stall_script(Harness& h, std::vector<Accepted>& accepted, Duration reply_after,
                                   Instant& last_before_stall, std::optional<transport::SessionStream>& stalled) {
  auto first = co_await answer_join(h, accepted, scripted_rider_id, Duration::zero());
  co_await h.clock.sleep_for(snapshot_every);
  last_before_stall = co_await snapshots(h, first, 1, 40);
  stalled = std::move(first);  // kept open and silent: a stall, not a close
  auto second = co_await answer_join(h, accepted, scripted_rider_id, reply_after);
  co_await snapshots(h, second, 41, 60);
  co_await send(second, ServerMessage::Finished{scripted_rider_id});
  co_await h.clock.sleep_for(1h);
}

// Sixty snapshots, silence, and a reclaim answered for another rider.
asio::awaitable<void> other_rider_script(Harness& h, std::vector<Accepted>& accepted, Instant& last_before_stall,
                                         std::vector<transport::SessionStream>& held) {
  auto first = co_await answer_join(h, accepted, scripted_rider_id, Duration::zero());
  co_await h.clock.sleep_for(snapshot_every);
  last_before_stall = co_await snapshots(h, first, 1, 60);
  held.push_back(std::move(first));
  held.push_back(co_await answer_join(h, accepted, scripted_rider_id + 1, Duration::zero()));
  co_await h.clock.sleep_for(1h);
}

// Ten snapshots, a second's pause, ten more and the finish.
asio::awaitable<void> paused_script(Harness& h, std::vector<Accepted>& accepted) {
  auto stream = co_await answer_join(h, accepted, scripted_rider_id, Duration::zero());
  co_await h.clock.sleep_for(snapshot_every);
  co_await snapshots(h, stream, 1, 10);
  co_await h.clock.sleep_for(1s);
  co_await snapshots(h, stream, 11, 20);
  co_await send(stream, ServerMessage::Finished{scripted_rider_id});
  co_await h.clock.sleep_for(1h);
}

// Ten snapshots, then the client's frames are read until it says Leave or
// closes: `left` tells which.
asio::awaitable<void> leave_script(Harness& h, std::vector<Accepted>& accepted, bool& left, bool& closed) {
  auto stream = co_await answer_join(h, accepted, scripted_rider_id, Duration::zero());
  co_await h.clock.sleep_for(snapshot_every);
  co_await snapshots(h, stream, 1, 10);
  for (;;) {
    auto frame = co_await transport::recv_frame(stream);
    if (!frame || !*frame) {
      closed = true;
      co_return;
    }
    auto message = protocol::decode_client_frame((*frame)->bytes());
    if (message && message->as<protocol::ClientMessage::Leave>()) {
      left = true;
      co_return;
    }
  }
}

// The client side: joins, builds the session with go set and runs the loop.
struct Client {
  // What the ride is set up with (the simulated trainer when none is given).
  std::shared_ptr<hardware::TrainerHandle> trainer;
  GearsSetting gears;
  float difficulty = 1.0F;

  async::Task<LoopEnd> loop;
  std::optional<ControlSender> control;
  std::optional<async::WatchSender<bool>> stop;
  std::optional<async::WatchReceiver<bool>> reconnecting;
  std::shared_ptr<std::uint64_t> views = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<std::vector<SessionView>> seen = std::make_shared<std::vector<SessionView>>();
  HeartRateHub heart_rate;
};

asio::awaitable<void> start_client(Harness& h, std::optional<Duration> time_limit, Client& client) {
  SessionParams params;
  params.address = transport::ServerAddress{h.acceptor.local_endpoint()};
  params.route_id = "scripted";
  params.rider = rider();
  params.ftp_w = 220;
  params.time_limit = time_limit;
  params.gears = client.gears;
  params.difficulty = client.difficulty;
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<hardware::TrainerHandle> lent =
      client.trainer ? client.trainer : std::make_shared<SimulatedTrainer>(new_simulated_rider(220));
  auto trainer = std::make_shared<RelayTrainer>(std::move(lent), new_trainer_hub(), executor);
  auto joined = quillmost::testing::value_of(co_await connect_and_join(h.clock, params, std::nullopt));
  auto built = build_session(h.clock, params, trainer, std::move(joined), subscribe_heart_rate(client.heart_rate),
                             [views = client.views, seen = client.seen](const SessionView& view, std::uint64_t) {
                               ++*views;
                               seen->push_back(view);
                             });
  client.control = std::move(built.control);
  client.stop = attach_stop_signal(*built.session);
  attach_go_signal(*built.session).send(true);
  client.reconnecting = built.session->reconnecting.subscribe();
  client.loop = async::spawn(executor, run_session_loop(std::move(built.session)));
}

struct StallCase {
  const char* name;
  Duration reply_after;  // how long the reclaim waits for its Joined
  bool notice;           // whether the reconnecting notice rises
};

TEST(SessionLoop, AStallIsCaughtAfterTwoSecondsAndTheNoticeRisesOnlyPastFive) {
  const std::vector<StallCase> cases = {
      {"answered at once", Duration::zero(), false},
      {"answered after 2.9 s", 2900ms, false},
      {"answered after 4 s", 4s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    std::vector<Accepted> accepted;
    std::optional<transport::SessionStream> stalled;
    Instant last_before_stall{};
    auto server = async::spawn(h.io.get_executor(), stall_script(h, accepted, c.reply_after, last_before_stall, stalled));
    Client client;
    auto starting = async::spawn(h.io.get_executor(), start_client(h, Duration(60s), client));

    std::optional<Instant> rose;
    std::optional<Instant> fell;
    const Instant start = h.clock.now();
    h.run_until(start + 30s, [&] {
      if (client.reconnecting) {
        const bool up = client.reconnecting->get();
        if (up && !rose) rose = h.clock.now();
        if (!up && rose && !fell) fell = h.clock.now();
      }
      return client.loop.valid() && client.loop.is_finished();
    });
    ASSERT_LT(h.most_at_once, most_handlers_at_once);
    ASSERT_TRUE(client.loop.valid() && client.loop.is_finished());
    auto end = client.loop.try_join();
    ASSERT_TRUE(end && end->has_value());
    EXPECT_FALSE((*end)->error.has_value()) << (*end)->error->message();

    // Snapshots every 50 ms never trip the watchdog; the silence after the
    // last one does, 2 s later to the instant, with the first token.
    ASSERT_EQ(accepted.size(), 2U);
    EXPECT_EQ(accepted[1].at - last_before_stall, 2s);
    EXPECT_EQ(accepted[1].token, "token-1");
    if (c.notice) {
      ASSERT_TRUE(rose.has_value());
      EXPECT_EQ(*rose - last_before_stall, 5001ms);
      ASSERT_TRUE(fell.has_value());  // the first snapshot of the new connection
      EXPECT_EQ(*fell - last_before_stall, 2s + c.reply_after);
    } else {
      EXPECT_FALSE(rose.has_value());
    }
    EXPECT_EQ(*client.views, 60U);
    EXPECT_FALSE((*end)->outcome.samples.empty());
  }
}

TEST(SessionLoop, AReclaimAnsweredWithAnotherRiderEndsTheRideWithWhatItRode) {
  Harness h;
  std::vector<Accepted> accepted;
  std::vector<transport::SessionStream> held;
  Instant last_before_stall{};
  auto server = async::spawn(h.io.get_executor(), other_rider_script(h, accepted, last_before_stall, held));
  Client client;
  auto starting = async::spawn(h.io.get_executor(), start_client(h, Duration(60s), client));
  h.run_until(h.clock.now() + 30s, [&] { return client.loop.valid() && client.loop.is_finished(); });
  ASSERT_TRUE(client.loop.valid() && client.loop.is_finished());
  auto end = client.loop.try_join();
  ASSERT_TRUE(end && end->has_value());
  // Ended normally, at once, and not with the other rider's frames.
  EXPECT_FALSE((*end)->error.has_value()) << (*end)->error->message();
  EXPECT_EQ(h.clock.now() - last_before_stall, 2s);
  EXPECT_EQ(accepted.size(), 2U);
  EXPECT_EQ(*client.views, 60U);
  // Three seconds of ride: a sample at each whole second.
  const auto& samples = (*end)->outcome.samples;
  ASSERT_EQ(samples.size(), 3U);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].t_s, i + 1);
}

TEST(SessionLoop, AStopSignalWhoseSenderIsGoneIsNoStopAndNoEndlessWaking) {
  for (const bool with_time_limit : {false, true}) {
    SCOPED_TRACE(with_time_limit ? "with a time limit" : "without a time limit");
    Harness h;
    std::vector<Accepted> accepted;
    auto server = async::spawn(h.io.get_executor(), paused_script(h, accepted));
    Client client;
    auto starting = async::spawn(h.io.get_executor(), start_client(h, with_time_limit ? std::optional<Duration>(60s) : std::nullopt, client));
    const Instant start = h.clock.now();
    h.run_until(start + 800ms);
    ASSERT_EQ(*client.views, 10U);
    client.stop.reset();  // the only sender: the signal is closed, not set
    HangGuard guard("the loop kept waking on the closed stop signal");
    h.run_until(start + 30s, [&] { return client.loop.valid() && client.loop.is_finished(); });
    EXPECT_LT(h.most_at_once, most_handlers_at_once) << "the loop kept waking on the closed signal";
    ASSERT_TRUE(client.loop.valid() && client.loop.is_finished());
    auto end = client.loop.try_join();
    ASSERT_TRUE(end && end->has_value());
    EXPECT_FALSE((*end)->error.has_value()) << (*end)->error->message();
    EXPECT_EQ(*client.views, 20U);  // the ride went on to the server's finish
    EXPECT_EQ(accepted.size(), 1U);
  }
}

// A rider who ends the ride leaves the session at once: a server that only
// saw the connection drop keeps the rider for its linger window, and the
// rider's next ride on that road would list it twice.
TEST(SessionLoop, EndingTheRideTellsTheServerTheRiderLeft) {
  for (const bool with_time_limit : {false, true}) {
    SCOPED_TRACE(with_time_limit ? "with a time limit" : "without a time limit");
    Harness h;
    std::vector<Accepted> accepted;
    bool left = false;
    bool closed = false;
    auto server = async::spawn(h.io.get_executor(), leave_script(h, accepted, left, closed));
    Client client;
    auto starting = async::spawn(
        h.io.get_executor(), start_client(h, with_time_limit ? std::optional<Duration>(60s) : std::nullopt, client));
    const Instant start = h.clock.now();
    h.run_until(start + 800ms);
    ASSERT_EQ(*client.views, 10U);
    client.stop->send(true);
    h.run_until(start + 10s, [&] { return client.loop.valid() && client.loop.is_finished() && (left || closed); });
    ASSERT_TRUE(client.loop.valid() && client.loop.is_finished());
    auto end = client.loop.try_join();
    ASSERT_TRUE(end && end->has_value());
    EXPECT_FALSE((*end)->error.has_value()) << (*end)->error->message();
    EXPECT_TRUE(left) << "the server saw the connection close without a Leave";
  }
}

// A trainer that keeps the demands it is sent and reports what the test set.
class RecordingTrainer final : public hardware::TrainerHandle {
 public:
  explicit RecordingTrainer(hardware::TrainerCapabilities capabilities) : capabilities_(std::move(capabilities)) {}
  hardware::ReadingsReceiver subscribe_trainer_readings() override { return readings_.subscribe(); }
  asio::awaitable<std::expected<void, hardware::TrainerError>> set_demand(hardware::TrainerDemand demand) override {
    demands.push_back(demand);
    co_return std::expected<void, hardware::TrainerError>{};
  }
  std::uint8_t link_status() const override { return hardware::LinkStatus::connected; }
  hardware::TrainerCapabilities capabilities() const override { return capabilities_; }

  std::vector<hardware::TrainerDemand> demands;

 private:
  hardware::TrainerCapabilities capabilities_;
  hardware::ReadingsSender readings_ = async::broadcast<hardware::TrainerReading>(64);
};

// What the client wrote after its Join, in order: "Go", "RideOn <id>",
// "Input <tick>".
using ClientFrames = std::shared_ptr<std::vector<std::string>>;

std::vector<std::uint64_t> input_ticks(const std::vector<std::string>& frames) {
  std::vector<std::uint64_t> ticks;
  for (const auto& frame : frames) {
    if (frame.starts_with("Input ")) ticks.push_back(std::stoull(frame.substr(6)));
  }
  return ticks;
}

// Joins with `road`, sends `snapshots` one every 50 ms and finishes the
// rider; keeps what the client writes.
asio::awaitable<void> snapshot_script(Harness& h, protocol::RouteWire road, std::vector<ServerMessage::Snapshot> snapshots,
                                      ClientFrames frames) {
  std::vector<Accepted> accepted;
  auto stream = co_await answer_join(h, accepted, scripted_rider_id, Duration::zero(), std::move(road));
  auto [reader, writer] = transport::split_session_stream(std::move(stream));
  auto inputs = async::spawn(h.io.get_executor(), [](transport::SessionReader in, ClientFrames seen)
                                                      -> asio::awaitable<void> {
    for (;;) {
      auto frame = co_await transport::recv_frame(in);
      if (!frame || !*frame) co_return;
      auto message = protocol::decode_client_frame((*frame)->bytes());
      if (!message) continue;
      if (const auto* input = std::get_if<protocol::ClientMessage::Input>(&message->value)) {
        seen->push_back("Input " + std::to_string(input->tick));
      } else if (const auto* ride_on = std::get_if<protocol::ClientMessage::RideOn>(&message->value)) {
        seen->push_back("RideOn " + std::to_string(ride_on->target));
      } else if (std::holds_alternative<protocol::ClientMessage::Go>(message->value)) {
        seen->push_back("Go");
      }
    }
  }(std::move(reader), std::move(frames)));
  for (auto& snapshot : snapshots) {
    co_await h.clock.sleep_for(snapshot_every);
    co_await send(writer, std::move(snapshot));
  }
  co_await send(writer, ServerMessage::Finished{scripted_rider_id});
  co_await h.clock.sleep_for(1h);
}

protocol::RiderStateWire rider_at(std::uint64_t id, double distance_m, float gradient, std::uint16_t power_w) {
  protocol::RiderStateWire r;
  r.id = id;
  r.distance_m = distance_m;
  r.speed_ms = 8.0;
  r.gradient = gradient;
  r.power_w = power_w;
  return r;
}

// Runs the client against the script to the rider's finish; `at_start`
// runs once the loop waits for its first snapshot.
LoopEnd ride_script(Harness& h, Client& client, protocol::RouteWire road, std::vector<ServerMessage::Snapshot> snapshots,
                    ClientFrames frames, const std::function<void(Client&)>& at_start = {}) {
  auto server = async::spawn(h.io.get_executor(), snapshot_script(h, std::move(road), std::move(snapshots), frames));
  auto starting = async::spawn(h.io.get_executor(), start_client(h, std::nullopt, client));
  h.settle();
  if (!client.loop.valid()) throw std::runtime_error("the ride did not start");
  if (at_start) at_start(client);
  h.run_until(h.clock.now() + 30s, [&] { return client.loop.valid() && client.loop.is_finished(); });
  if (!client.loop.valid() || !client.loop.is_finished()) throw std::runtime_error("the ride did not end");
  auto end = client.loop.try_join();
  if (!end || !end->has_value()) throw std::runtime_error("the loop failed");
  return std::move(**end);
}

TEST(RideStep, LapsSamplesInputFramesZonesAndNames) {
  // A 1000 m loop; the rider starts at 980 m and rides 2 m a tick, crossing
  // the line at tick 15. Another rider sends its name once and has an FTP;
  // a third has none.
  protocol::RouteWire loop{"Scripted Loop", {{0.0, 0.0, 47.0, 8.0}, {1000.0, 0.0, 47.009, 8.0}}, true};
  std::vector<ServerMessage::Snapshot> snapshots;
  for (std::uint64_t tick = 5; tick <= 45; ++tick) {
    ServerMessage::Snapshot s;
    s.tick = tick;
    auto own = rider_at(scripted_rider_id, std::fmod(980.0 + 2.0 * static_cast<double>(tick - 5), 1000.0), 0.0F, 200);
    auto other = rider_at(8, 100.0, 0.0F, 300);
    other.ftp_w = 300;
    if (tick == 5) other.name = "Eight";
    s.riders = {own, other, rider_at(9, 50.0, 0.0F, 150)};
    snapshots.push_back(std::move(s));
  }
  Harness h;
  Client client;
  auto frames = std::make_shared<std::vector<std::string>>();
  const LoopEnd end = ride_script(h, client, loop, std::move(snapshots), frames);
  EXPECT_FALSE(end.error.has_value());

  const auto& views = *client.seen;
  ASSERT_EQ(views.size(), 41U);
  // The crossing adds one lap: 80 m ridden, not 80 − 1000.
  EXPECT_DOUBLE_EQ(views.front().distance_ridden_m, 0.0);
  EXPECT_DOUBLE_EQ(views.back().distance_ridden_m, 80.0);
  // Go was set before the ride began and no tow was seen: the ride clock is
  // the tick, so a ride clock from 5 samples first at 20, then at 40.
  ASSERT_EQ(end.outcome.samples.size(), 2U);
  EXPECT_EQ(end.outcome.samples[0].t_s, 1U);
  EXPECT_EQ(end.outcome.samples[1].t_s, 2U);
  EXPECT_DOUBLE_EQ(end.outcome.samples[0].distance_m, 30.0);
  EXPECT_FALSE(views.front().average_power_w.has_value());
  // The Input frames count themselves, from 1.
  const auto ticks = input_ticks(*frames);
  ASSERT_EQ(ticks.size(), 41U);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], i + 1);
  // Zones: the own rider against the session's FTP (200 of 220 W: 909 per
  // mille, zone 2), the other by its own FTP (zone 3), the third has none.
  EXPECT_EQ(views.back().maps.zones, (std::map<std::uint64_t, std::uint8_t>{{scripted_rider_id, 2}, {8, 3}}));
  // A name sent once stays while the rider is in the snapshots.
  EXPECT_EQ(views.back().maps.names, (std::map<std::uint64_t, std::string>{{8, "Eight"}}));
}

struct DemandCase {
  const char* name;
  hardware::Controllability::State controllability;
  std::optional<hardware::InclinationRange> range;
  bool gears;
  float difficulty;
  float gradient;
  std::optional<float> sent_grade;     // the first demand, none when nothing is sent
  std::optional<float> trainer_limit;  // in the first view
  bool gears_view;
  std::optional<AtLimit> at_limit;
};

TEST(RideStep, TheTrainerDemand) {
  const hardware::InclinationRange range{-10.0, 20.0, 0.1};
  using State = hardware::Controllability::State;
  const std::vector<DemandCase> cases = {
      {"clamped to the trainer's maximum", State::Controllable, range, false, 1.0F, 25.0F, 20.0F, 20.0F, false, {}},
      {"clamped to the trainer's minimum", State::Controllable, range, false, 1.0F, -15.0F, -10.0F, -10.0F, false, {}},
      {"half the road at difficulty 0.5", State::Controllable, std::nullopt, false, 0.5F, 8.0F, 4.0F, {}, false, {}},
      {"not controllable: nothing sent, no gears", State::NotControllable, range, true, 1.0F, 5.0F, {}, {}, false, {}},
      {"virtual gears at the trainer's limit", State::Controllable, range, true, 1.0F, 25.0F, 20.0F, {}, true,
       AtLimit::NoHarder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hardware::TrainerCapabilities capabilities;
    capabilities.controllability.state = c.controllability;
    capabilities.inclination_range = c.range;
    auto trainer = std::make_shared<RecordingTrainer>(capabilities);
    std::vector<ServerMessage::Snapshot> snapshots;
    for (std::uint64_t tick = 1; tick <= 3; ++tick) {
      ServerMessage::Snapshot s;
      s.tick = tick;
      s.riders = {rider_at(scripted_rider_id, 10.0 * static_cast<double>(tick), c.gradient, 200)};
      snapshots.push_back(std::move(s));
    }
    Harness h;
    Client client;
    client.trainer = trainer;
    client.gears = GearsSetting{c.gears, true};
    client.difficulty = c.difficulty;
    (void)ride_script(h, client, route(), std::move(snapshots), std::make_shared<std::vector<std::string>>());

    ASSERT_EQ(client.seen->size(), 3U);
    const SessionView& first = client.seen->front();
    if (c.sent_grade) {
      ASSERT_FALSE(trainer->demands.empty());
      ASSERT_TRUE(trainer->demands.front().is_grade());
      EXPECT_FLOAT_EQ(trainer->demands.front().grade_pct(), *c.sent_grade);
    } else {
      EXPECT_TRUE(trainer->demands.empty());
    }
    EXPECT_EQ(first.trainer_limit, c.trainer_limit);
    EXPECT_EQ(first.gears.has_value(), c.gears_view);
    if (first.gears) {
      EXPECT_EQ(first.gears->at_limit, c.at_limit);
    }
  }
}

// Snapshots of the own rider for ticks [first, last], riding 2 m a tick
// from 100 m; `shape` may change each.
std::vector<ServerMessage::Snapshot> ridden(std::uint64_t first, std::uint64_t last, float gradient = 0.0F,
                                            const std::function<void(ServerMessage::Snapshot&)>& shape = {}) {
  std::vector<ServerMessage::Snapshot> snapshots;
  for (std::uint64_t tick = first; tick <= last; ++tick) {
    ServerMessage::Snapshot s;
    s.tick = tick;
    s.riders = {rider_at(scripted_rider_id, 100.0 + 2.0 * static_cast<double>(tick), gradient, 200)};
    if (shape) shape(s);
    snapshots.push_back(std::move(s));
  }
  return snapshots;
}

struct TowCase {
  const char* name;
  std::uint64_t towed_until;          // the last tick with a tow under way, 0 for none
  std::vector<std::uint32_t> sample_times;
  double ridden_at_last;              // metres, in the view of tick 60
};

TEST(RideStep, ATowHoldsTheStartUntilItEnds) {
  const std::vector<TowCase> cases = {
      // Go was set before the ride began and no tow came: the ride clock is
      // the tick (samples at 20, 40, 60), the distance counted from tick 1.
      {"no tow", 0, {1, 2, 3}, 118.0},
      // Towed to tick 10: the ride starts at tick 11, its clock from 0 there
      // (samples at ticks 11, 31, 51), the distance counted from tick 11.
      {"towed for ten ticks", 10, {0, 1, 2}, 98.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Client client;
    auto frames = std::make_shared<std::vector<std::string>>();
    const LoopEnd end = ride_script(h, client, route(), ridden(1, 60, 0.0F, [&](ServerMessage::Snapshot& s) {
                                      if (s.tick <= c.towed_until) s.progress.tow_remaining_s = 3;
                                    }),
                                    frames);
    ASSERT_FALSE(end.error.has_value());
    const auto& views = *client.seen;
    ASSERT_EQ(views.size(), 60U);
    for (std::uint64_t tick = 1; tick <= c.towed_until + 1; ++tick) {
      EXPECT_DOUBLE_EQ(views[tick - 1].distance_ridden_m, 0.0) << "tick " << tick;
    }
    EXPECT_DOUBLE_EQ(views.back().distance_ridden_m, c.ridden_at_last);
    std::vector<std::uint32_t> sample_times;
    for (const auto& sample : end.outcome.samples) sample_times.push_back(sample.t_s);
    EXPECT_EQ(sample_times, c.sample_times);
    // Go goes out once, at the first step, towed or not.
    ASSERT_FALSE(frames->empty());
    EXPECT_EQ(frames->front(), "Go");
    EXPECT_EQ(std::count(frames->begin(), frames->end(), "Go"), 1);
  }
}

struct HeartRateCase {
  const char* name;
  std::uint8_t monitor;  // the watched link state; 255: no monitor
  std::optional<std::uint8_t> reading;
  std::uint64_t shown_until;  // the last tick whose view shows it, 0: never
};

TEST(RideStep, AHeartRateIsShownWhileFreshAndOnlyWithAMonitor) {
  const std::vector<HeartRateCase> cases = {
      // Taken at the step of tick 1: shown through tick 100 (99 ticks
      // later), gone at 101.
      {"a reading from a paired monitor", 2, 150, 100},
      {"a reading without a monitor", no_heart_rate_monitor, 150, 0},
      {"a monitor whose reading carries no value", 2, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Client client;
    (void)ride_script(h, client, route(), ridden(1, 110), std::make_shared<std::vector<std::string>>(),
                      [&](Client& started) {
                        started.heart_rate.paired.send(c.monitor);
                        (void)started.heart_rate.readings.send(c.reading);
                      });
    const auto& views = *client.seen;
    ASSERT_EQ(views.size(), 110U);
    for (const auto& view : views) {
      EXPECT_EQ(view.heart_rate.monitor_paired, c.monitor != no_heart_rate_monitor);
      const bool shown = view.tick <= c.shown_until;
      EXPECT_EQ(view.heart_rate.bpm, shown ? c.reading : std::nullopt) << "tick " << view.tick;
    }
  }
}

TEST(RideStep, ControlsAreTakenInQueueOrderAtTheNextStep) {
  hardware::TrainerCapabilities capabilities;
  capabilities.controllability.state = hardware::Controllability::State::Controllable;
  for (const bool gears : {false, true}) {
    SCOPED_TRACE(gears ? "with virtual gears" : "without virtual gears");
    auto trainer = std::make_shared<RecordingTrainer>(capabilities);
    Harness h;
    Client client;
    client.trainer = trainer;
    client.gears = GearsSetting{gears, true};
    auto frames = std::make_shared<std::vector<std::string>>();
    (void)ride_script(h, client, route(), ridden(1, 3, 8.0F), frames, [](Client& started) {
      for (const RideControl control :
           {RideControl{RideControl::Difficulty{0.5F}}, RideControl{RideControl::RideOn{42}},
            RideControl{RideControl::Shift{true}}, RideControl{RideControl::Shift{true}},
            RideControl{RideControl::Shift{false}}, RideControl{RideControl::RideOn{43}},
            RideControl{RideControl::WorkoutControl{1, 1}}}) {
        ASSERT_TRUE(started.control->send(control).has_value());
      }
    });
    // The ride-ons go out after the trainer demand, in queue order, before
    // the step's Input frame.
    ASSERT_GE(frames->size(), 4U);
    EXPECT_EQ(std::vector<std::string>(frames->begin(), frames->begin() + 4),
              (std::vector<std::string>{"Go", "RideOn 42", "RideOn 43", "Input 1"}));
    EXPECT_EQ(std::count_if(frames->begin(), frames->end(), [](const auto& f) { return f.starts_with("RideOn"); }), 2);
    ASSERT_FALSE(trainer->demands.empty());
    ASSERT_TRUE(trainer->demands.front().is_grade());
    const auto& first = client.seen->front();
    if (gears) {
      // Two presses harder and one easier: one gear up from the start; the
      // difficulty is not the gears' business.
      ASSERT_TRUE(first.gears.has_value());
      EXPECT_EQ(first.gears->gear, initial_gear + 1);
    } else {
      // The presses are dropped and the difficulty halves the road's 8 %.
      EXPECT_FALSE(first.gears.has_value());
      EXPECT_FLOAT_EQ(trainer->demands.front().grade_pct(), 4.0F);
    }
  }
}

}  // namespace
}  // namespace quillmost::ride
