// Connecting, joining and reclaiming on the virtual clock: the attempts and
// their back-offs, the cycles inside a time limit, the linger window; and,
// against the stand-in session server over real loopback, the frames before
// Joined, the stage limits and how a reclaim reads each refusal.

#include "ride/join.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>

#include "common/async/runtime.hpp"
#include "common/async/task.hpp"
#include "ride/testing/virtual_loopback.hpp"
#include "transport/testing/support.hpp"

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

namespace tt = transport::testing;
using testing::VirtualLoopback;

// Runs `body` on the virtual loopback to its end and answers its value.
template <class T>
T run_virtual(VirtualLoopback& h, asio::awaitable<T> body) {
  // The stand-in is another process: on a machine busy with a whole test
  // run it was seen to take more than 50 ms to answer a Join, and the clock
  // then moved on to the 5 s reply limit before the answer came.
  h.quiet_for = 200ms;
  auto task = async::spawn(h.io.get_executor(), std::move(body));
  // A first join has no reply limit, so while it waits for a stand-in that a
  // busy machine keeps from answering, no deadline is due and the virtual
  // hour passes at once: keep settling until it ends, in real time up to a
  // minute (a safety net only).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    h.run_until(h.clock.now() + std::chrono::hours(1), [&] { return task.is_finished(); });
  } while (!task.is_finished() && h.most_at_once < testing::most_handlers_at_once &&
           std::chrono::steady_clock::now() < give_up);
  if (!task.is_finished()) throw std::runtime_error("the operation did not end");
  auto result = task.try_join();
  if (!result || !result->has_value()) throw std::runtime_error("the operation failed");
  return std::move(**result);
}

tt::ServerProcess stand_in(std::vector<std::string> extra) {
  std::vector<std::string> args{"--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return tt::ServerProcess(std::move(args));
}

// How many connections the stand-in has taken so far.
std::size_t connections_opened(const tt::ServerProcess& server) {
  const std::string log = server.log();
  std::size_t count = 0;
  for (auto at = log.find(" opened"); at != std::string::npos; at = log.find(" opened", at + 1)) ++count;
  return count;
}

struct FramesCase {
  std::uint64_t before_joined;  // snapshots the server sends before Joined
  bool joined;
};

TEST(Join, FramesBeforeJoinedAreDroppedUpToTheLimit) {
  // The 512th frame read may still be Joined; the 513th is never read.
  const std::vector<FramesCase> cases = {{2, true}, {511, true}, {512, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_joined);
    auto server = stand_in({"--fault", "snapshots-first", "--fault-after", std::to_string(c.before_joined)});
    ASSERT_TRUE(server.ready());
    VirtualLoopback h;
    auto result = run_virtual(h, connect_and_join(h.clock, params_for(server.tcp_port()), std::nullopt));
    if (c.joined) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->joined.route.name, "default-loop");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), RideClientError::Kind::NoJoined);
      EXPECT_EQ(result.error().message(), "expected a Joined message from the server, got something else");
    }
  }
}

// A loopback listener whose queue of connections is full: a further connect
// is never answered (the kernel drops its SYN), so it waits until abandoned.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("could not listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~FullBacklog() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(Join, EachConnectionStageHasItsFiveSecondLimit) {
  {
    SCOPED_TRACE("a TCP connect nobody answers");
    FullBacklog backlog;
    VirtualLoopback h;
    const auto start = h.clock.now();
    auto result = run_virtual(h, connect_with_retries(h.clock, params_for(backlog.port()).address, {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              fmt::format("could not connect to 127.0.0.1:{} after 3 attempts: I/O error: connecting took longer "
                          "than 5000 ms",
                          backlog.port()));
    EXPECT_EQ(h.clock.now() - start, 15s + 60ms);
  }
  {
    SCOPED_TRACE("a TLS peer that never answers the handshake");
    tt::TempDir dir;
    const auto pki = tt::make_test_pki(dir.path(), "IP:127.0.0.1");
    auto server = stand_in({"--tls-port", "0", "--tls-cert", pki.server_cert.string(), "--tls-key",
                            pki.server_key.string(), "--fault", "silent-tls", "--fault-connections", "0"});
    ASSERT_TRUE(server.ready() && server.tls_port());
    VirtualLoopback h;
    const transport::ServerAddress address{transport::HostPort{"127.0.0.1", *server.tls_port()}};
    const auto start = h.clock.now();
    auto result = run_virtual(h, connect_with_retries(h.clock, address, {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              fmt::format("could not connect to 127.0.0.1:{} after 3 attempts: I/O error: the TLS handshake took "
                          "longer than 5000 ms",
                          *server.tls_port()));
    EXPECT_EQ(h.clock.now() - start, 15s + 60ms);
    EXPECT_EQ(connections_opened(server), 0U);  // none got as far as the session
  }
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> server;
  async::Duration linger;
  std::size_t attempts;       // Joins the server saw
  async::Duration took;       // until the reclaim gave nothing
};

TEST(Reclaim, TheAnswerDecidesWhetherItTriesAgain) {
  const std::vector<RefusalCase> cases = {
      {"an expired rider: given up at once",
       {"--fault", "reject-join", "--fault-connections", "0", "--reject-message", "the session token has expired"},
       60s, 1, 0ms},
      {"\"expired\" inside a longer text: given up at once",
       {"--fault", "reject-join", "--fault-connections", "0", "--reject-message", "rider 7 expired an hour ago"},
       60s, 1, 0ms},
      {"a protocol mismatch: given up at once", {"--fault", "protocol-mismatch", "--fault-connections", "0"}, 60s, 1,
       0ms},
      // Attempts at 0, 20, 60, 140, 300 and 620 ms; the next pause is cut
      // short by the window, which has closed at the loop head.
      {"any other refusal: tried again until the window closes",
       {"--fault", "reject-join", "--fault-connections", "0", "--reject-message", "the session is full"}, 1s, 6, 1s},
      // Each silent answer costs the 5 s reply limit; the third attempt
      // ends after the window, and the reclaim ends without a pause.
      {"no answer to the Join: 5 s per attempt", {"--fault", "silent-join", "--fault-connections", "0"}, 12s, 3,
       15s + 60ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = stand_in(c.server);
    ASSERT_TRUE(server.ready());
    VirtualLoopback h;
    auto [stop_sender, stop] = async::watch<bool>(false);
    const auto params = params_for(server.tcp_port());
    const auto start = h.clock.now();
    auto result = run_virtual(h, reclaim_rider(h.clock, c.linger, params, std::string("token"), stop));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(h.clock.now() - start, c.took);
    EXPECT_EQ(connections_opened(server), c.attempts);
  }
}

}  // namespace
}  // namespace quillmost::ride
