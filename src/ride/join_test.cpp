// Connecting, joining and reclaiming on the virtual clock: the attempts and
// their back-offs, the cycles inside a time limit, the linger window.

#include "ride/join.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <fmt/format.h>

#include "common/async/runtime.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

SessionParams params_for(std::uint16_t port) {
  SessionParams params;
  params.address = transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)};
  params.route_id = "default-loop";
  params.rider.name = "Join Test";
  params.rider.rider_kg = 70;
  params.rider.bike_kg = 8;
  return params;
}

TEST(Join, AClosedPortFailsAfterThreeAttemptsAndTwoPauses) {
  async::TestRuntime rt;
  const std::uint16_t port = closed_port();
  const auto start = rt.clock().now();
  auto result = rt.block_on(connect_with_retries(rt.clock(), params_for(port).address, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), RideClientError::Kind::Connect);
  EXPECT_TRUE(result.error().message().starts_with(
      fmt::format("could not connect to 127.0.0.1:{} after 3 attempts: I/O error: ", port)))
      << result.error().message();
  EXPECT_EQ(rt.clock().now() - start, 60ms);  // 20 ms, then 40 ms
}

TEST(Join, WithoutATimeLimitOneCycleOnly) {
  async::TestRuntime rt;
  const auto start = rt.clock().now();
  auto result = rt.block_on(connect_and_join(rt.clock(), params_for(closed_port()), std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), RideClientError::Kind::Connect);
  EXPECT_EQ(rt.clock().now() - start, 60ms);
}

TEST(Join, AGivenServerIsTriedForItsSixtySeconds) {
  async::TestRuntime rt;
  const auto start = rt.clock().now();
  auto result = rt.block_on(connect_and_join(rt.clock(), params_for(closed_port()), async::Duration(60s)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), RideClientError::Kind::Connect);
  // The last pause ends at the deadline; one more cycle (its own 60 ms of
  // pauses) follows it.
  EXPECT_EQ(rt.clock().now() - start, 60s + 60ms);
}

TEST(Join, AHostThatIsNoServerNameFailsEveryAttempt) {
  async::TestRuntime rt;
  const transport::ServerAddress address{transport::HostPort{"bad host!", 443}};
  auto result = rt.block_on(connect_with_retries(rt.clock(), address, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "could not connect to bad host!:443 after 3 attempts: I/O error: bad host! is not a valid server name");
}

TEST(Reclaim, AnEmptyLingerWindowGivesNothingAtOnce) {
  async::TestRuntime rt;
  auto [stop_sender, stop] = async::watch<bool>(false);
  const auto start = rt.clock().now();
  auto result = rt.block_on(reclaim_rider(rt.clock(), async::Duration::zero(), params_for(closed_port()),
                                          std::string("token"), stop));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(rt.clock().now(), start);
}

TEST(Reclaim, RetriesUntilTheLingerWindowCloses) {
  async::TestRuntime rt;
  auto [stop_sender, stop] = async::watch<bool>(false);
  const auto start = rt.clock().now();
  auto result =
      rt.block_on(reclaim_rider(rt.clock(), async::Duration(10s), params_for(closed_port()), std::string("t"), stop));
  EXPECT_FALSE(result.has_value());
  EXPECT_GE(rt.clock().now() - start, 10s);
  EXPECT_LT(rt.clock().now() - start, 10s + 100ms);
}

TEST(Reclaim, AStopDuringAPauseEndsItWithoutWaiting) {
  async::TestRuntime rt;
  auto [stop_sender, stop] = async::watch<bool>(false);
  const auto start = rt.clock().now();
  auto stopper = rt.spawn([](async::Clock& clock, async::WatchSender<bool> sender) -> asio::awaitable<void> {
    co_await clock.sleep_for(1500ms);
    sender.send(true);
  }(rt.clock(), stop_sender));
  auto result =
      rt.block_on(reclaim_rider(rt.clock(), async::Duration(60s), params_for(closed_port()), std::string("t"), stop));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(rt.clock().now() - start, 1500ms);
}

}  // namespace
}  // namespace quillmost::ride
