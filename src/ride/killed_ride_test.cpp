// The program killed at a random point of a ride (ride-riding-child, a program
// of its own, started and killed through the process layer): every second
// ridden but the last few is on disk, and the next start finishes the ride,
// once. The seed is
// printed; QUILLMOST_CRASH_SEED replays a run.
#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "store/ride_progress.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_summary.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

std::uint32_t crash_seed() {
  if (const char* given = std::getenv("QUILLMOST_CRASH_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

// The keeper writes every 2 s; a write in progress and the seconds between
// the child's line and its sample add a little.
constexpr std::uint64_t most_seconds_lost = 6;

class KilledRide : public ::testing::TestWithParam<int> {};

TEST_P(KilledRide, KeepsTheSecondsRiddenAndIsFinishedOnceAtTheNextStart) {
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


  auto store = store::open_ride_store(dir.path() / "rides.sqlite");
  ASSERT_TRUE(store) << store.error().message();
  const store::RideId ride{1};
  auto samples = store::ride_sample_rows(*store, ride);
  ASSERT_TRUE(samples) << samples.error().message();
  for (std::size_t i = 0; i < samples->size(); ++i) ASSERT_EQ((*samples)[i].t_s, i) << "a second is missing";
  EXPECT_GE(samples->size() + most_seconds_lost, last_second) << samples->size() << " seconds kept of " << last_second;
  EXPECT_LE(samples->size(), last_second + 2);

  // The next start.
  auto recovered = store::finish_unfinished_rides(*store);
  ASSERT_TRUE(recovered) << recovered.error().message();
  if (finished) {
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

}  // namespace
}  // namespace quillmost::ride
