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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "protocol/frame.hpp"
#include "ride/session.hpp"
#include "ride/simulated.hpp"
#include "ride/test_rider.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
using async::Duration;
using async::Instant;
using protocol::ServerMessage;

constexpr std::uint64_t kRider = 7;
constexpr Duration kSnapshotEvery = 50ms;
// More handlers than this in one quiet moment means something wakes itself.
constexpr std::size_t kMostHandlersAtOnce = 20000;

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

// One io_context and one virtual clock, driven by hand.
struct Harness {
  async::VirtualClock clock;
  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  std::size_t most_at_once = 0;

  // Runs what is ready, real loopback I/O included, until it stays quiet.
  void settle() {
    for (int quiet = 0; quiet < 3;) {
      io.restart();
      std::size_t ran = 0;
      while (ran < kMostHandlersAtOnce && io.poll_one() > 0) ++ran;
      most_at_once = std::max(most_at_once, ran);
      if (ran >= kMostHandlersAtOnce) return;
      if (ran == 0) {
        ++quiet;
        std::this_thread::sleep_for(200us);
      } else {
        quiet = 0;
      }
    }
  }
  // Moves time deadline by deadline up to `end` (or until `done`), letting
  // everything due run before time moves on.
  void run_until(Instant end, const std::function<bool()>& done = [] { return false; }) {
    settle();
    while (!done() && clock.now() < end && most_at_once < kMostHandlersAtOnce) {
      const auto next = clock.next_deadline();
      clock.advance_to(next && *next < end ? *next : end);
      settle();
    }
  }
};

asio::awaitable<void> send(transport::SessionStream& stream, ServerMessage message) {
  const auto bytes = protocol::encode_server_message(message);
  auto sent = co_await transport::send_frame(stream, bytes);
  if (!sent) throw std::runtime_error("the scripted server could not write");
}

struct Accepted {
  Instant at;
  std::optional<std::string> token;
};

// Accepts one connection, reads its Join and answers Joined for `rider_id`
// after `reply_after`.
asio::awaitable<transport::SessionStream> answer_join(Harness& h, std::vector<Accepted>& accepted,
                                                      std::uint64_t rider_id, Duration reply_after) {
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
  joined.route = route();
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
    own.id = kRider;
    own.distance_m = static_cast<double>(tick);
    own.speed_ms = 8.0;
    snapshot.riders = {own};
    co_await send(stream, snapshot);
    if (tick == last) co_return h.clock.now();
    co_await h.clock.sleep_for(kSnapshotEvery);
  }
}

// Forty snapshots, then silence on a connection left open; the reclaim is
// answered after `reply_after`, twenty more snapshots and the finish follow.
asio::awaitable<void> stall_script(Harness& h, std::vector<Accepted>& accepted, Duration reply_after,
                                   Instant& last_before_stall, std::optional<transport::SessionStream>& stalled) {
  auto first = co_await answer_join(h, accepted, kRider, Duration::zero());
  co_await h.clock.sleep_for(kSnapshotEvery);
  last_before_stall = co_await snapshots(h, first, 1, 40);
  stalled = std::move(first);  // kept open and silent: a stall, not a close
  auto second = co_await answer_join(h, accepted, kRider, reply_after);
  co_await snapshots(h, second, 41, 60);
  co_await send(second, ServerMessage::Finished{kRider});
  co_await h.clock.sleep_for(1h);
}

// Sixty snapshots, silence, and a reclaim answered for another rider.
asio::awaitable<void> other_rider_script(Harness& h, std::vector<Accepted>& accepted, Instant& last_before_stall,
                                         std::vector<transport::SessionStream>& held) {
  auto first = co_await answer_join(h, accepted, kRider, Duration::zero());
  co_await h.clock.sleep_for(kSnapshotEvery);
  last_before_stall = co_await snapshots(h, first, 1, 60);
  held.push_back(std::move(first));
  held.push_back(co_await answer_join(h, accepted, kRider + 1, Duration::zero()));
  co_await h.clock.sleep_for(1h);
}

// Ten snapshots, a second's pause, ten more and the finish.
asio::awaitable<void> paused_script(Harness& h, std::vector<Accepted>& accepted) {
  auto stream = co_await answer_join(h, accepted, kRider, Duration::zero());
  co_await h.clock.sleep_for(kSnapshotEvery);
  co_await snapshots(h, stream, 1, 10);
  co_await h.clock.sleep_for(1s);
  co_await snapshots(h, stream, 11, 20);
  co_await send(stream, ServerMessage::Finished{kRider});
  co_await h.clock.sleep_for(1h);
}

// The client side: joins, builds the session with go set and runs the loop.
struct Client {
  async::Task<LoopEnd> loop;
  std::optional<async::WatchSender<bool>> stop;
  std::optional<async::WatchReceiver<bool>> reconnecting;
  std::shared_ptr<std::uint64_t> views = std::make_shared<std::uint64_t>(0);
  HeartRateHub heart_rate;
};

asio::awaitable<void> start_client(Harness& h, std::optional<Duration> time_limit, Client& client) {
  SessionParams params;
  params.address = transport::ServerAddress{h.acceptor.local_endpoint()};
  params.route_id = "scripted";
  params.rider = rider();
  params.ftp_w = 220;
  params.time_limit = time_limit;
  const auto executor = co_await asio::this_coro::executor;
  auto trainer = std::make_shared<RelayTrainer>(std::make_shared<SimulatedTrainer>(new_simulated_rider(220)),
                                                new_trainer_hub(), executor);
  auto joined = co_await connect_and_join(h.clock, params, std::nullopt);
  if (!joined) throw std::runtime_error(joined.error().message());
  auto built = build_session(h.clock, params, trainer, std::move(*joined), subscribe_heart_rate(client.heart_rate),
                             [views = client.views](const SessionView&, std::uint64_t) { ++*views; });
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
    ASSERT_LT(h.most_at_once, kMostHandlersAtOnce);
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
    EXPECT_LT(h.most_at_once, kMostHandlersAtOnce) << "the loop kept waking on the closed signal";
    ASSERT_TRUE(client.loop.valid() && client.loop.is_finished());
    auto end = client.loop.try_join();
    ASSERT_TRUE(end && end->has_value());
    EXPECT_FALSE((*end)->error.has_value()) << (*end)->error->message();
    EXPECT_EQ(*client.views, 20U);  // the ride went on to the server's finish
    EXPECT_EQ(accepted.size(), 1U);
  }
}

}  // namespace
}  // namespace quillmost::ride
