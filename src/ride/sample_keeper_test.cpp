#include "ride/sample_keeper.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

RideSample second(std::uint32_t t) {
  RideSample s;
  s.t_s = t;
  s.power_w = static_cast<std::uint16_t>(100 + t);
  return s;
}

// What the keeper wrote, through a write that refuses while told to.
struct Disk {
  std::mutex mutex;
  bool refuse = false;
  int refused = 0;
  std::vector<RideSample> samples;
  std::vector<std::uint64_t> block_counts;  // of each write that carried records
  std::uint64_t last_length_s = 0;

  SampleKeeper::Write write() {
    return [this](RideRowId row, std::span<const RideSample> s, const std::vector<workout::BlockRecord>* records,
                  std::uint64_t length_s) -> std::expected<void, RideRecorder::Failure> {
      EXPECT_EQ(row, 7);
      std::lock_guard lock(mutex);
      if (refuse) {
        ++refused;
        return std::unexpected(RideRecorder::Failure("disk I/O error"));
      }
      samples.insert(samples.end(), s.begin(), s.end());
      if (records) block_counts.push_back(records->size());
      last_length_s = length_s;
      return {};
    };
  }
  std::size_t written() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
};

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SampleKeeper, WritesWhatWasHandedInOrderOnceEvenAcrossFailedWrites) {
  Disk disk;
  SampleKeeper keeper;
  // Seconds ridden before the ride had its row are kept too.
  keeper.hand(second(0), std::nullopt);
  keeper.hand(second(1), std::vector<workout::BlockRecord>(1));
  keeper.start(7, disk.write(), 5ms);
  ASSERT_TRUE(eventually([&] { return disk.written() == 2; }));

  {
    std::lock_guard lock(disk.mutex);
    disk.refuse = true;
  }
  keeper.hand(second(2), std::nullopt);
  keeper.hand(second(3), std::vector<workout::BlockRecord>(2));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(disk.mutex);
    return disk.refused >= 2;
  }));
  keeper.hand(second(4), std::nullopt);
  {
    std::lock_guard lock(disk.mutex);
    disk.refuse = false;
  }
  ASSERT_TRUE(eventually([&] { return disk.written() == 5; }));

  const std::size_t on_disk = keeper.stop();
  EXPECT_EQ(on_disk, 5u);
  std::vector<RideSample> expected;
  for (std::uint32_t t = 0; t < 5; ++t) expected.push_back(second(t));
  EXPECT_EQ(disk.samples, expected);
  // The refused blocks went out again with the next write: the newest records.
  EXPECT_EQ(disk.block_counts, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(disk.last_length_s, 5u);

  // After the stop nothing more is written; what is handed stays for the finish.
  keeper.hand(second(5), std::nullopt);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(disk.written(), 5u);
  EXPECT_EQ(keeper.stop(), 5u);
}

TEST(SampleKeeper, AStopBeforeTheStartWritesNothing) {
  Disk disk;
  SampleKeeper keeper;
  keeper.hand(second(0), std::nullopt);
  EXPECT_EQ(keeper.stop(), 0u);
  keeper.start(7, disk.write(), 1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(disk.written(), 0u);
}

}  // namespace
}  // namespace quillmost::ride
