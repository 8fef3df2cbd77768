// The relays that lend the held devices to a ride: the shifter's presses into
// the ride's control channel, the trainer's readings into the ride's hub.

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "ride/session.hpp"

namespace quillmost::ride {
namespace {

using hardware::ShifterEvent;

TEST(ShifterRelay, PressesBecomeShiftsAndBatteryLevelsStayBehind) {
  async::TestRuntime runtime;
  ShifterHub hub = async::broadcast<ShifterEvent>(64);
  auto [control, received] = async::unbounded_queue<RideControl>();
  auto relay = runtime.spawn(relay_shifter_presses(hub.subscribe(), control));
  hub.send(ShifterEvent::press(hardware::click_press_harder));
  hub.send(ShifterEvent{hardware::ShifterEventKind::Battery, 80});
  hub.send(ShifterEvent::press(hardware::click_press_easier));
  runtime.run_until_idle();

  std::vector<bool> shifts;
  while (auto got = received.try_recv()) shifts.push_back(std::get<RideControl::Shift>(got->value).harder);
  EXPECT_EQ(shifts, (std::vector<bool>{true, false}));

  // The ride's end closes its control channel: the relay ends with the next press.
  { auto gone = std::move(received); }
  hub.send(ShifterEvent::press(hardware::click_press_harder));
  runtime.run_until_idle();
  EXPECT_TRUE(relay.is_finished());
}

TEST(TrainerRelay, AMutedHubKeepsTheLatestReadingWithoutBroadcastingIt) {
  async::TestRuntime runtime;
  auto real = async::broadcast<hardware::TrainerReading>(64);
  auto hub = new_trainer_hub();
  auto ride_side = hub->readings.subscribe();
  auto relay = runtime.spawn(relay_trainer_readings(real.subscribe(), hub));
  hardware::TrainerReading reading;
  reading.power_w = 180;
  real.send(reading);
  runtime.run_until_idle();
  EXPECT_EQ(ride_side.try_recv()->power_w, 180);

  hub->muted = true;
  reading.power_w = 190;
  real.send(reading);
  runtime.run_until_idle();
  EXPECT_FALSE(ride_side.try_recv().has_value());
  {
    std::lock_guard lock(hub->mutex);
    EXPECT_EQ(hub->latest->power_w, 190);
  }
  { auto closed = std::move(real); }
  runtime.run_until_idle();
  EXPECT_TRUE(relay.is_finished());
}

}  // namespace
}  // namespace quillmost::ride
