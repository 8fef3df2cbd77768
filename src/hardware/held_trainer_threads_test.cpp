// The held trainer on the program's multi-threaded runtime: the same flows as
// on the test runtime, with the tasks spread over worker threads while the
// test moves a virtual clock from its own thread.
#include <gtest/gtest.h>

#include <thread>

#include "common/async/runtime.hpp"
#include "hardware/testing/fake_trainer.hpp"
#include "hardware/held_trainer.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;

// Moves virtual time in small steps until `done` holds (or a limit passes).
template <class Done>
bool run_until(async::VirtualClock& clock, Done done, async::Duration limit = 120s) {
  for (async::Duration moved{}; moved < limit; moved += 50ms) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
    clock.advance(50ms);
  }
  return done();
}

TEST(HeldTrainerOnWorkerThreads, PairDriveLoseAndRegain) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 4, .blocking_threads = 1});
  async::VirtualClock clock;
  testing::FakeTrainer trainer;

  auto pairing = runtime.spawn(pair_trainer(trainer.central, clock, testing::fake_trainer_text));
  ASSERT_TRUE(run_until(clock, [&] { return pairing.is_finished(); }));
  auto paired = pairing.try_join();
  ASSERT_TRUE(paired && paired->has_value() && paired->value().has_value());
  std::shared_ptr<HeldTrainer> held = paired->value().value();

  auto readings = held->subscribe_trainer_readings();
  held->replace_demand(TrainerDemand::power(180));
  ASSERT_TRUE(run_until(clock, [&] { return trainer.control_writes().size() >= 3; }));
  EXPECT_EQ(trainer.control_writes(), (std::vector<std::string>{"00", "07", "05b400"}));

  for (int i = 0; i < 50; ++i) {
    trainer.peripheral->notify(uuids::indoor_bike_data, Bytes{0x44, 0x00, 0xE8, 0x03, 0x5A, 0x00, 0xC8, 0x00});
    held->replace_demand(TrainerDemand::grade(static_cast<float>(i % 5)));
    (void)held->capabilities();
    (void)held->device_report();
  }
  ASSERT_TRUE(run_until(clock, [&] { return held->control_status().pending == std::nullopt; }));

  trainer.peripheral->drop_connection();
  ASSERT_TRUE(run_until(clock, [&] { return held->link_status() != LinkStatus::connected; }));
  trainer.peripheral->clear_writes();
  ASSERT_TRUE(run_until(clock, [&] { return trainer.control_writes().size() >= 3; }));
  EXPECT_EQ(held->link_status(), LinkStatus::connected);
  EXPECT_EQ(trainer.control_writes()[0], "00");

  int received = 0;
  while (auto r = readings.try_recv()) ++received;
  EXPECT_GT(received, 0);

  auto release = runtime.spawn(held->release());
  ASSERT_TRUE(run_until(clock, [&] { return release.is_finished(); }));
  EXPECT_FALSE(trainer.peripheral->connected());
  held.reset();
  runtime.shutdown();
}

}  // namespace
}  // namespace quillmost::hardware
