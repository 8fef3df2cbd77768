// The program killed at a random point of a ride (ride-riding-child, a program
// of its own, started and killed through the process layer): every second
// ridden but the last few is on disk, the local session server it started
// ends with it, and the next start finishes the ride, once. The seed is
// printed; QUILLMOST_CRASH_SEED replays a run.
#include "common/async/runtime.hpp"
#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "store/ride_progress.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_summary.hpp"
#include "protocol/frame.hpp"
#include "ride/join.hpp"
#include "transport/testing/support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

std::uint32_t crash_seed() {
  if (const char* given = std::getenv("QUILLMOST_CRASH_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

// Gone, or a zombie nobody has collected yet: either way no longer serving.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The keeper writes every 2 s; a write in progress and the seconds between
// the child's line and its sample add a little.
constexpr std::uint64_t most_seconds_lost = 6;

class KilledRide : public ::testing::TestWithParam<int> {};

TEST_P(KilledRide, KeepsTheSecondsRiddenEndsItsServerAndIsFinishedOnceAtTheNextStart) {
  const int round = GetParam();
  const std::uint32_t seed = crash_seed() + static_cast<std::uint32_t>(round);
  std::cout << "QUILLMOST_CRASH_SEED=" << seed - static_cast<std::uint32_t>(round) << " (round " << round << ")\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto kill_after = std::chrono::milliseconds(6000 + random() % 4000);
  // Odd rounds also finish the ride at a random point, which the kill may
  // come before, during or after.
  std::vector<std::string> args;
  quillmost::testing::TempDir dir;
  args = {dir.path().string(), SESSION_SERVER_PATH};
  if (round % 2 == 1) args.push_back(std::to_string(2500 + random() % 5000));

  process::Command command{.program = RIDING_CHILD_PATH, .args = args, .stdout_to = process::Output::pipe()};
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  process::LineReader lines(child->stdout_fd());
  pid_t server = -1;
  std::uint64_t last_second = 0;
  bool finished = false;
  auto take = [&](const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "server") words >> server;
    if (word == "second") words >> last_second;
    if (word == "finished") finished = true;
  };
  // Start-up (a local server to launch and join) is not timed; the ride is.
  const auto safety = std::chrono::steady_clock::now() + 60s;
  while (server < 0) {
    auto line = lines.next(safety);
    ASSERT_TRUE(line) << "the child stopped before riding: " << static_cast<int>(line.error());
    take(*line);
  }
  const auto kill_at = std::chrono::steady_clock::now() + kill_after;
  while (auto line = lines.next(kill_at)) take(*line);
  child->kill(SIGKILL);
  // Lines written before the kill count too.
  while (auto line = lines.next(std::chrono::steady_clock::now() + 5s)) take(*line);
  const process::ExitStatus ended = child->wait();
  ASSERT_EQ(ended.signal(), std::optional<int>(SIGKILL)) << ended.text();

  EXPECT_TRUE(ends_within(server, 10s)) << "the local session server " << server << " outlived the program";


  auto store = store::open_ride_store(dir.path() / "rides.sqlite");
  ASSERT_TRUE(store) << store.error().message();
  const store::RideId ride{1};
  auto samples = store::ride_sample_rows(*store, ride);
  ASSERT_TRUE(samples) << samples.error().message();
  for (std::size_t i = 0; i < samples->size(); ++i) ASSERT_EQ((*samples)[i].t_s, i) << "a second is missing";
  EXPECT_GE(samples->size() + most_seconds_lost, last_second) << samples->size() << " seconds kept of " << last_second;
  EXPECT_LE(samples->size(), last_second + 2);

  // The next start. A kill that lands between the ride's finish being
  // stored and its "finished" line being written leaves a finished ride
  // whose line never came: it is finished already, so not again.
  auto before = store::select_ride_by_id(*store, ride);
  ASSERT_TRUE(before) << before.error().message();
  const bool finished_before = *before && (*before)->finished;
  if (finished) {
    EXPECT_TRUE(finished_before) << "the child said it finished, but the store has the ride unfinished";
  }
  auto recovered = store::finish_unfinished_rides(*store);
  ASSERT_TRUE(recovered) << recovered.error().message();
  if (finished_before) {
    EXPECT_TRUE(recovered->empty());
  } else if (!samples->empty()) {
    EXPECT_EQ(*recovered, std::vector<store::RideId>{ride});
  }
  auto row = store::select_ride_by_id(*store, ride);
  ASSERT_TRUE(row && *row);
  if (!samples->empty()) {
    EXPECT_TRUE((*row)->finished);
    EXPECT_EQ((*row)->summary, store::round_ride_summary(*samples));
    auto blocks = store::ride_block_rows(*store, ride);
    ASSERT_TRUE(blocks);
    EXPECT_FALSE(blocks->empty()) << "the workout's blocks were not kept";
    auto bests = store::ride_power_bests_report(*store, ride);
    ASSERT_TRUE(bests);
    for (const store::PowerBestEntry& entry : *bests) {
      if (entry.duration_s <= samples->size()) {
        EXPECT_TRUE(entry.best) << entry.duration_s;
      }
    }
  }
  auto again = store::finish_unfinished_rides(*store);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << "a ride was finished twice";
}

INSTANTIATE_TEST_SUITE_P(RandomPoints, KilledRide, ::testing::Range(0, 4));

// A rider of the default loop on the stand-in server.
SessionParams rider_on(const transport::testing::ServerProcess& server, std::string name) {
  SessionParams params;
  params.address =
      transport::ServerAddress{asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.tcp_port())};
  params.route_id = "default-loop";
  params.rider.name = std::move(name);
  params.rider.rider_kg = 70;
  params.rider.bike_kg = 8;
  return params;
}

// Where the parent's death goes unnoticed (the server started by a program
// on another system, or re-parented before it could ask), the server itself
// ends once its only rider has been gone past the linger window.
TEST(SessionServer, EndsOnceItsLastRiderIsGonePastTheLingerWindow) {
  transport::testing::ServerProcess server({"--port", "0", "--linger-s", "0.3"});
  ASSERT_TRUE(server.ready());
  // Nobody has ridden yet: it waits for its rider.
  EXPECT_FALSE(server.wait_for(1000ms));
  {
    async::Runtime rt;
    const SessionParams params = rider_on(server, "Gone");
    auto joined = rt.block_on(connect_and_join(rt.clock(), params, std::nullopt));
    ASSERT_TRUE(joined && *joined);
    // Still serving while its rider is connected.
    EXPECT_FALSE(server.wait_for(600ms));
  }  // the connection drops without a Leave
  auto ended = server.wait_for(10000ms);
  ASSERT_TRUE(ended) << server.log();
  EXPECT_TRUE(ended->success()) << ended->text();
  EXPECT_NE(server.log().find("no rider is left: the server ends"), std::string::npos) << server.log();
}

// A whole run's server (make run's) serves the next ride after the last
// rider's window closed.
TEST(SessionServer, KeepsServingTheNextRideWhenAskedTo) {
  transport::testing::ServerProcess server({"--port", "0", "--linger-s", "0.3", "--keep-serving", "true"});
  ASSERT_TRUE(server.ready());
  async::Runtime rt;
  const SessionParams params = rider_on(server, "Twice");
  for (int ride = 0; ride < 2; ++ride) {
    {
      auto joined = rt.block_on(connect_and_join(rt.clock(), params, std::nullopt));
      ASSERT_TRUE(joined && *joined) << "ride " << ride << ": " << server.log();
    }  // gone without a Leave
    EXPECT_FALSE(server.wait_for(1500ms)) << server.log();
  }
  EXPECT_NE(server.log().find("left: its linger window closed"), std::string::npos) << server.log();
}

// A rider who leaves with its ride is gone from the session at once: the
// next ride of a whole run's server meets no earlier self on the road, and a
// server of one ride ends without waiting out the linger window.
TEST(SessionServer, ARiderWhoLeavesIsGoneAtOnce) {
  for (const bool keep_serving : {true, false}) {
    SCOPED_TRACE(keep_serving ? "serving every ride" : "serving one ride");
    transport::testing::ServerProcess server({"--port", "0", "--linger-s", "60", "--keep-serving", keep_serving ? "true" : "false"});
    ASSERT_TRUE(server.ready());
    async::Runtime rt;
    const SessionParams params = rider_on(server, "Once");
    auto first = rt.block_on(connect_and_join(rt.clock(), params, std::nullopt));
    ASSERT_TRUE(first && *first) << server.log();
    EXPECT_EQ((*first)->joined.rider_count, 1U);
    const auto leave = protocol::encode_client_message(protocol::ClientMessage::Leave{});
    auto sent = rt.block_on(transport::send_frame((*first)->connection, leave));
    ASSERT_TRUE(sent && *sent) << server.log();
    if (keep_serving) {
      // The server has the Leave before the second Join on a new connection
      // once it has said the rider left.
      for (int i = 0; i < 100 && server.log().find("left") == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
      auto second = rt.block_on(connect_and_join(rt.clock(), params, std::nullopt));
      ASSERT_TRUE(second && *second) << server.log();
      EXPECT_EQ((*second)->joined.rider_count, 1U) << "the first ride's rider is still on the road";
      EXPECT_FALSE(server.wait_for(500ms)) << server.log();
    } else {
      auto ended = server.wait_for(10000ms);
      ASSERT_TRUE(ended) << "the server waited out its linger window: " << server.log();
      EXPECT_TRUE(ended->success()) << ended->text();
    }
  }
}

}  // namespace
}  // namespace quillmost::ride
