// Hostile session servers, over real loopback: the stand-in sends a header
// announcing 4 GiB, a header of exactly the frame limit and then nothing, a
// JSON message nested 100000 deep, or a snapshot whose rider count is far
// more than its bytes. The ride ends with the error's sentence (or, with a
// time limit, the watchdog takes the rider back) and no frame is ever
// buffered beyond the frame limit.

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/testing/expected.hpp"
#include "ride/session.hpp"
#include "ride/simulated.hpp"
#include "ride/testing/test_rider.hpp"
#include "transport/testing/support.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
namespace tt = transport::testing;

protocol::RiderWire rider() { return testing::test_rider("Hostile Test"); }

// Joins the stand-in with `fault` and rides until the loop ends, or until
// `stop_after` has passed and the rider stops.
LoopEnd ride_against(const std::vector<std::string>& fault_args, std::optional<async::Duration> time_limit,
                     std::chrono::milliseconds stop_after, std::string* server_log = nullptr) {
  std::vector<std::string> args{"--port", "0"};
  args.insert(args.end(), fault_args.begin(), fault_args.end());
  tt::ServerProcess server(args);
  if (!server.ready()) throw std::runtime_error("the stand-in did not start");
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  auto& clock = runtime.clock();
  HeartRateHub heart_rate;
  auto ended = runtime.block_on([&]() -> asio::awaitable<LoopEnd> {
    SessionParams params;
    params.address = transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.tcp_port())};
    params.route_id = "default-loop";
    params.rider = rider();
    params.ftp_w = 220;
    params.time_limit = time_limit;
    auto trainer = std::make_shared<RelayTrainer>(std::make_shared<SimulatedTrainer>(new_simulated_rider(220)),
                                                  new_trainer_hub(), co_await asio::this_coro::executor);
    auto joined = quillmost::testing::value_of(co_await connect_and_join(clock, params, std::nullopt));
    auto built = build_session(clock, params, trainer, std::move(joined), subscribe_heart_rate(heart_rate), {});
    auto stop = attach_stop_signal(*built.session);
    auto go = attach_go_signal(*built.session);
    go.send(true);
    auto loop = async::spawn(co_await asio::this_coro::executor, run_session_loop(std::move(built.session)));
    auto which = co_await async::select_biased(loop, async::deadline(clock, clock.now() + stop_after));
    if (which.index() == 0) co_return std::move(*std::get<0>(which));
    stop.send(true);
    auto result = co_await loop.join();
    co_return std::move(*result);
  }());
  if (server_log) *server_log = server.log();
  return quillmost::testing::value_of(std::move(ended));
}

TEST(HostileServer, AFourGibibyteHeaderEndsTheRideAtOnce) {
  const LoopEnd end = ride_against({"--fault", "huge-header", "--fault-after", "5"}, std::nullopt, 8000ms);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(end.error->message(), "transport error: frame of 4294967295 bytes exceeds the 4194304 byte maximum");
}

TEST(HostileServer, ADeepMessageEndsTheRideWithAProtocolError) {
  const LoopEnd end = ride_against({"--fault", "deep-json", "--fault-after", "5"}, std::nullopt, 8000ms);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_TRUE(end.error->message().starts_with("protocol error: ")) << end.error->message();
}

TEST(HostileServer, ARiderCountBeyondTheSnapshotsBytesEndsTheRideWithAProtocolError) {
  const LoopEnd end = ride_against({"--fault", "rider-count-overflow", "--fault-after", "5"}, std::nullopt, 8000ms);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_TRUE(end.error->message().starts_with("protocol error: ")) << end.error->message();
}

TEST(HostileServer, AHeaderOfExactlyTheLimitThenSilenceIsAStall) {
  // Without a time limit the ride waits for the body until the rider stops,
  // and stops normally with what it rode.
  const LoopEnd waited = ride_against({"--fault", "limit-header-stall", "--fault-after", "5"}, std::nullopt, 1000ms);
  EXPECT_FALSE(waited.error.has_value());

  // With one the watchdog sees the silence and the rider is taken back on a
  // new connection; the half-read frame of the old one is dropped with it.
  std::string log;
  const LoopEnd reclaimed = ride_against({"--fault", "limit-header-stall", "--fault-after", "5"},
                                         async::Duration(60s), 3500ms, &log);
  EXPECT_FALSE(reclaimed.error.has_value());
  EXPECT_NE(log.find("reclaimed"), std::string::npos);
}

}  // namespace
}  // namespace quillmost::ride
