// The device side end to end on the virtual adapter: search for the three
// virtual devices, pair the trainer, the heart-rate strap and the Click,
// drive the trainer with a target power and then a gradient, and watch the
// readings, heart rates and presses arrive, all in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/async/runtime.hpp"
#include "common/async/time.hpp"
#include "hardware/click_shifter_link.hpp"
#include "hardware/device_search.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/held_trainer.hpp"
#include "platform/ble/virtual_central.hpp"
#include "common/testing/broadcast.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
namespace vble = platform::ble;

using quillmost::testing::drain;

struct VirtualWorld {
  async::TestRuntime rt;
  vble::VirtualCentral central{rt.executor(), rt.clock(), vble::VirtualOptions{.click_press_every = 0s}};

  std::vector<SearchEntry> search(DeviceKind kind) {
    auto search = new_device_search(kind);
    auto started = rt.block_on(start_search(search, central, rt.clock()));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    rt.advance(2500ms);  // the virtual devices advertise every second
    return search_entries(search, rt.clock().now());
  }
};

TEST(VirtualEndToEnd, SearchPairRideAndShift) {
  VirtualWorld w;
  const std::string trainer_id = vble::virtual_trainer_id.to_string();
  const std::string strap_id = vble::virtual_heart_rate_id.to_string();
  const std::string click_id = vble::virtual_click_id.to_string();

  // Search: each kind finds its own device.
  EXPECT_EQ(w.search(DeviceKind::Trainer),
            (std::vector<SearchEntry>{{trainer_id, "Zembrane Virtual Trainer", 4, false}}));
  EXPECT_EQ(w.search(DeviceKind::HeartRate),
            (std::vector<SearchEntry>{{strap_id, "Zembrane Virtual HRM", 4, false}}));
  EXPECT_EQ(w.search(DeviceKind::Shifter), (std::vector<SearchEntry>{{click_id, "Click (right)", 4, false}}));

  // Pair all three.
  auto trainer = w.rt.block_on(pair_trainer(w.central, w.rt.clock(), trainer_id));
  ASSERT_TRUE(trainer) << trainer.error();
  auto strap = w.rt.block_on(open_heart_rate_monitor(w.central, w.rt.clock(), strap_id));
  ASSERT_TRUE(strap) << strap.error();
  auto click = w.rt.block_on(pair_click(w.central, w.rt.clock(), click_id));
  ASSERT_TRUE(click) << click.error();
  EXPECT_EQ((*trainer)->link_status(), LinkStatus::connected);
  EXPECT_EQ((*strap)->link_status(), LinkStatus::connected);
  EXPECT_EQ((*strap)->device_name(), "Zembrane Virtual HRM");
  EXPECT_EQ((*click)->link_status(), LinkStatus::connected);
  EXPECT_EQ((*click)->device_name(), "Click (right)");
  EXPECT_EQ((*click)->battery_pct(), vble::VirtualClickShifter::battery_percent);
  EXPECT_TRUE(w.central.click()->greeted());

  auto readings = (*trainer)->subscribe_trainer_readings();
  auto heart_rates = (*strap)->subscribe_readings();
  auto shifts = (*click)->subscribe_events();

  // Take control with a target power: the rider's power comes to it.
  ASSERT_TRUE(w.rt.block_on((*trainer)->set_demand(TrainerDemand::power(250))));
  w.rt.advance(15s);
  EXPECT_TRUE(w.central.trainer()->has_controller());
  EXPECT_EQ(w.central.rider()->state().target_power_w, 250.0);
  auto erg = drain(readings);
  ASSERT_FALSE(erg.empty());
  EXPECT_NEAR(erg.back().power_w, 250, 2);
  EXPECT_GT(erg.back().cadence_rpm, 0);
  const double flat_speed = erg.back().speed_ms.value_or(0);
  EXPECT_GT(flat_speed, 5.0);

  // Then a gradient: ERG ends, the rider keeps the effort (a little more
  // uphill) and the speed falls on the slope.
  ASSERT_TRUE(w.rt.block_on((*trainer)->set_demand(TrainerDemand::grade(6.0F))));
  w.rt.advance(30s);
  const auto sim = w.central.rider()->state().simulation;
  ASSERT_TRUE(sim);
  EXPECT_NEAR(sim->grade_pct, 6.0, 0.01);
  EXPECT_FALSE(w.central.rider()->state().target_power_w);
  auto climbing = drain(readings);
  ASSERT_FALSE(climbing.empty());
  EXPECT_NEAR(climbing.back().power_w, 160 * 1.24, 3);
  EXPECT_LT(climbing.back().speed_ms.value_or(99), flat_speed - 2.0);
  EXPECT_EQ((*trainer)->capabilities().controllability, Controllability::controllable());

  // Heart rates arrive once a second and follow the effort.
  auto beats = drain(heart_rates);
  ASSERT_GE(beats.size(), 40U);
  for (const auto& bpm : beats) {
    ASSERT_TRUE(bpm);
    EXPECT_GE(*bpm, 55);
    EXPECT_LE(*bpm, 195);
  }
  EXPECT_GT(*beats.back(), *beats.front());

  // A press of each button arrives as its gear.
  ASSERT_TRUE(w.central.click()->press_plus());
  ASSERT_TRUE(w.central.click()->press_minus());
  w.rt.run_until_idle();
  EXPECT_EQ(drain(shifts), (std::vector<ShifterEvent>{ShifterEvent::press(click_press_harder),
                                                      ShifterEvent::press(click_press_easier)}));

  // Unpair everything.
  w.rt.block_on((*click)->disconnect());
  w.rt.block_on((*strap)->disconnect());
  w.rt.block_on((*trainer)->release());
  EXPECT_FALSE(w.central.click()->peripheral()->connected());
  EXPECT_FALSE(w.central.heart_rate()->peripheral()->connected());
  EXPECT_FALSE(w.central.trainer()->peripheral()->connected());
  w.rt.run_until_idle();
}

TEST(VirtualEndToEnd, HeartRateAndShifterComeBackAfterALoss) {
  VirtualWorld w;
  auto strap = w.rt.block_on(open_heart_rate_monitor(w.central, w.rt.clock(), vble::virtual_heart_rate_id.to_string()));
  ASSERT_TRUE(strap) << strap.error();
  auto click = w.rt.block_on(pair_click(w.central, w.rt.clock(), vble::virtual_click_id.to_string()));
  ASSERT_TRUE(click) << click.error();
  auto heart_rates = (*strap)->subscribe_readings();
  auto shifts = (*click)->subscribe_events();

  w.central.heart_rate()->peripheral()->drop_connection();
  w.central.click()->peripheral()->drop_connection();
  w.rt.advance(10s);
  EXPECT_EQ((*strap)->link_status(), LinkStatus::connected);
  EXPECT_EQ((*click)->link_status(), LinkStatus::connected);
  EXPECT_TRUE(w.central.click()->greeted());

  (void)drain(heart_rates);
  w.rt.advance(5s);
  // One value a second: the relay of the lost connection publishes nothing.
  const auto beats = drain(heart_rates);
  EXPECT_GE(beats.size(), 4U);
  EXPECT_LE(beats.size(), 6U);

  (void)drain(shifts);
  ASSERT_TRUE(w.central.click()->press_plus());
  w.rt.run_until_idle();
  EXPECT_EQ(drain(shifts), (std::vector<ShifterEvent>{ShifterEvent::press(click_press_harder)}));

  w.rt.block_on((*click)->disconnect());
  w.rt.block_on((*strap)->disconnect());
  w.rt.run_until_idle();
}

// The same devices on the program's multi-threaded runtime and real clock.
TEST(VirtualEndToEnd, HeartRateAndPressOnTheThreadedRuntime) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 4});
  vble::VirtualCentral central(rt.executor(), rt.clock(), vble::VirtualOptions{.click_press_every = 0s});
  auto strap = rt.block_on(open_heart_rate_monitor(central, rt.clock(), vble::virtual_heart_rate_id.to_string()));
  ASSERT_TRUE(strap && *strap);
  auto click = rt.block_on(pair_click(central, rt.clock(), vble::virtual_click_id.to_string()));
  ASSERT_TRUE(click && *click);
  auto heart_rates = (**strap)->subscribe_readings();
  auto shifts = (**click)->subscribe_events();
  auto beat = rt.block_on(async::with_timeout(rt.clock(), 3s, heart_rates.recv()));
  ASSERT_TRUE(beat && *beat && **beat);
  EXPECT_TRUE(***beat);
  ASSERT_TRUE(central.click()->press_plus());
  auto press = rt.block_on(async::with_timeout(rt.clock(), 3s, shifts.recv()));
  ASSERT_TRUE(press && *press && **press);
  EXPECT_EQ(***press, ShifterEvent::press(click_press_harder));
  ASSERT_TRUE(rt.block_on((**click)->disconnect()));
  ASSERT_TRUE(rt.block_on((**strap)->disconnect()));
  EXPECT_EQ((**click)->link_status(), LinkStatus::not_connected);
  EXPECT_EQ((**strap)->link_status(), LinkStatus::not_connected);
}

}  // namespace
}  // namespace quillmost::hardware
