/*
 * Drives the virtual central on a test runtime's clock and checks what a client receives, from the
 * exact bytes of the encoders up to whole connected sessions. The cases about live data follow one
 * path: connect_to scans, connects and discovers, the case opens the notification stream and
 * subscribes, and collect or try_next gathers what the device loops and write hooks sent. The
 * fixture's central makes no scripted presses, so its shifter reports only the presses a case
 * makes. The last two cases build their own centrals, to compare options and to see which backend
 * gets picked.
 */
#include "platform/ble/virtual_central.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "common/async/runtime.hpp"
#include "common/async/time.hpp"
#include "platform/ble/assigned_numbers.hpp"
#include "platform/ble/open_central.hpp"

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Speed goes out in 0.01 km/h and cadence in half turns, low byte first: 10 km/h is 1000 or
// 0x03E8, 45 rpm is 90 or 0x5A. In the second check -40000 W becomes -32768, which is 0x8000.
TEST(VirtualEncoders, IndoorBikeDataCarriesSpeedCadenceAndPower) {
  // 10.00 km/h, 45 rpm, 200 W.
  EXPECT_EQ(encode_indoor_bike_data(10.0 / 3.6, 45, 200), (Bytes{0x44, 0x00, 0xE8, 0x03, 0x5A, 0x00, 0xC8, 0x00}));
  // Out-of-range values are held at the field's limits, never wrapped.
  EXPECT_EQ(encode_indoor_bike_data(-1, -3, -40000), (Bytes{0x44, 0x00, 0, 0, 0, 0, 0x00, 0x80}));
}

TEST(VirtualEncoders, HeartRateMeasurementHasContactAndOneRrInterval) {
  // 64 bpm: RR = 60/64 s = 960/1024 s.
  EXPECT_EQ(encode_heart_rate_measurement(64), (Bytes{0x16, 64, 0xC0, 0x03}));
}

TEST(VirtualEncoders, ClickReportsAreVarints) {
  // 32 set bits split into four groups of seven, each sent as 0xFF with its continuation bit, and
  // a last group of four bits, 0x0F.
  EXPECT_EQ(encode_click_buttons(0xFFFFFFFF), (Bytes{0x23, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(encode_click_buttons(1), (Bytes{0x23, 0x08, 0x01}));
  // Bit 12 is clear here. It falls in the second group, which holds bits 7 to 13, as that group's
  // bit 5, so the second varint byte is 0xFF less 0x20, or 0xDF.
  EXPECT_EQ(encode_click_buttons(0xFFFFEFFF), (Bytes{0x23, 0x08, 0xFF, 0xDF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(encode_click_battery(100), (Bytes{0x19, 0x10, 0x64}));
}

// A connected, discovered peripheral of the virtual adapter, found by a scan.
asio::awaitable<std::shared_ptr<Peripheral>> connect_to(Central& central, PeripheralId id) {
  auto adapters = co_await central.adapters();
  auto adapter = adapters->front();
  // The empty filter lets every device through, so one helper serves the trainer, the strap and
  // the shifter. The list is taken before the scan is stopped.
  co_await adapter->start_scan(ScanFilter{});
  auto listed = co_await adapter->peripherals();
  co_await adapter->stop_scan();
  for (auto& p : *listed) {
    if (p->id() == id) {
      // Services are discovered only once the link is up, and the callers look up characteristics
      // right after this returns.
      co_await p->connect();
      co_await p->discover_services();
      co_return p;
    }
  }
  // An id that was not listed gives a null pointer. Callers use the result without a check, so
  // they must pass one of the three virtual ids.
  co_return nullptr;
}

// Collects the notifications of `stream` that arrive within `span`.
asio::awaitable<std::vector<Notification>> collect(async::Clock& clock, NotificationStream& stream,
                                                   async::Duration span) {
  std::vector<Notification> out;
  // The end is fixed once, before the loop. Notifications that keep arriving therefore cannot
  // stretch the span.
  const auto until = clock.now() + span;
  for (;;) {
    auto n = co_await async::with_deadline(clock, until, stream.next());
    // An empty outer result means the deadline came first, an empty inner one that the stream had
    // nothing more to give. Either ends the collection with what has arrived so far.
    if (!n || !*n) break;
    out.push_back(std::move(**n));
  }
  co_return out;
}

// Searches from the back, so the newest match wins even when notifications of other
// characteristics came after it. Returns a copy, or nothing when the uuid never occurs.
std::optional<Notification> last_of(const std::vector<Notification>& ns, const Uuid& uuid) {
  for (auto it = ns.rbegin(); it != ns.rend(); ++it) {
    if (it->uuid == uuid) return *it;
  }
  return std::nullopt;
}

// Indoor Bike Data as the virtual trainer writes it (flags 0x0044).
struct BikeData {
  double speed_kmh, cadence_rpm;
  int power_w;
};
// Reverses encode_indoor_bike_data. Bytes 0 and 1 are the flags and are skipped, so b must hold
// all eight bytes. The cast to 16 bits brings back the sign of the power: 0x00 0x80 reads as
// -32768, not 32768.
BikeData decode_bike(const Bytes& b) {
  return {(b[2] | (b[3] << 8)) * 0.01, (b[4] | (b[5] << 8)) * 0.5, static_cast<std::int16_t>(b[6] | (b[7] << 8))};
}

class VirtualCentralTest : public ::testing::Test {
 protected:
  // Must stay declared before the central: members are destroyed in reverse order, so the central
  // stops its loops while the runtime and its clock still exist.
  async::TestRuntime rt;
  VirtualCentral central{rt.executor(), rt.clock(), VirtualOptions{.rider_effort_w = 160, .click_press_every = 0s}};
};

TEST_F(VirtualCentralTest, ScanFindsTheThreeDevicesAndFiltersByService) {
  struct Seen {
    std::vector<std::string> all, trainers, names;
    std::optional<Bytes> click_data;
  };
  auto seen = rt.block_on([](Central& c) -> asio::awaitable<Seen> {
    Seen s;
    auto adapters = co_await c.adapters();
    auto adapter = adapters->front();
    ScanFilter trainers;
    // One matching service is enough to be listed: the trainer advertises the Fitness Machine
    // service but not cycling power. The strap advertises another service and the shifter none, so
    // both stay out of this list.
    trainers.services = {uuids::fitness_machine_service, uuids::cycling_power_service};
    co_await adapter->start_scan(trainers);
    auto listed = co_await adapter->peripherals();
    for (auto& p : *listed) s.trainers.push_back(p->id().to_string());
    // Starts again without a filter and without stopping first. The second list must hold all
    // three devices, so the earlier filter may not linger.
    co_await adapter->start_scan(ScanFilter{});
    auto all = co_await adapter->peripherals();
    for (auto& p : *all) {
      s.all.push_back(p->id().to_string());
      auto props = co_await p->properties();
      s.names.push_back((*props)->local_name.value_or(""));
      if (auto it = (*props)->manufacturer_data.find(uuids::click_company_id); it != (*props)->manufacturer_data.end())
        s.click_data = it->second;
    }
    co_return s;
  }(central));
  EXPECT_THAT(seen.trainers, ElementsAre("02:5A:4D:00:00:01"));
  EXPECT_THAT(seen.all, ElementsAre("02:5A:4D:00:00:01", "02:5A:4D:00:00:02", "02:5A:4D:00:00:03"));
  EXPECT_THAT(seen.names, ElementsAre("Zembrane Virtual Trainer", "Zembrane Virtual HRM", "Click"));
  ASSERT_TRUE(seen.click_data);
  EXPECT_EQ(seen.click_data->at(0), 0x0A);  // the right-hand Click's type byte
}

TEST_F(VirtualCentralTest, AScanHearsTheDevicesAgainAndAgain) {
  // Device search drops what it has not heard for 10 s: the devices must
  // keep advertising while a scan runs.
  auto heard = rt.block_on([](Central& c, async::Clock& clock) -> asio::awaitable<std::map<std::string, int>> {
    auto list = co_await c.adapters();
    auto adapter = list->front();
    co_await adapter->start_scan(ScanFilter{});
    auto opened = co_await adapter->events();
    auto events = std::move(*opened);
    // The half second past 30 s keeps the end of the wait away from an advertising tick, so the
    // count does not hang on which of the two runs first.
    co_await clock.sleep_for(std::chrono::milliseconds(30500));
    std::map<std::string, int> count;
    // Takes only what has already queued up, at least 90 events for three devices. Waiting for the
    // next one instead would go on as long as the devices advertise.
    while (auto e = events.try_next()) {
      if (e->is_advertisement()) ++count[e->id->to_string()];
    }
    co_return count;
  }(central, rt.clock()));
  ASSERT_EQ(heard.size(), 3u);
  for (const auto& [id, n] : heard) EXPECT_GE(n, 30) << id;
}

TEST_F(VirtualCentralTest, TrainerServesItsFeaturesRangesAndIdentity) {
  auto reads = rt.block_on([](Central& c) -> asio::awaitable<std::vector<Bytes>> {
    auto p = co_await connect_to(c, virtual_trainer_id);
    std::vector<Bytes> out;
    for (const auto& uuid : {uuids::fitness_machine_feature, uuids::supported_power_range,
                             uuids::supported_inclination_range, uuids::manufacturer_name_string,
                             uuids::model_number_string}) {
      auto ch = find_characteristic(*p, uuid);
      // Stays empty when the characteristic is missing or the read fails, and is pushed all the
      // same. The indices below keep matching the uuid list, and the failure shows at its own
      // index.
      Bytes value;
      if (ch) {
        auto read = co_await p->read(*ch);
        if (read) value = *read;
      }
      out.push_back(value);
    }
    co_return out;
  }(central));
  ASSERT_EQ(reads.size(), 5u);
  // Cadence and power measurement; power target (bit 3) and simulation (bit 13).
  EXPECT_EQ(reads[0], (Bytes{0x02, 0x40, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00}));
  EXPECT_EQ(reads[1], (Bytes{0x00, 0x00, 0xD0, 0x07, 0x01, 0x00}));  // 0..2000 W by 1 W
  EXPECT_EQ(reads[2], (Bytes{0x38, 0xFF, 0xC8, 0x00, 0x01, 0x00}));  // -20..20 % by 0.1 %
  EXPECT_EQ(std::string(reads[3].begin(), reads[3].end()), "Zembrane");
  EXPECT_EQ(std::string(reads[4].begin(), reads[4].end()), "Virtual Trainer");
}

TEST_F(VirtualCentralTest, ControlPointAnswersEveryCommandWithAnIndication) {
  struct Out {
    bool write_before_subscribing_failed = false;
    std::vector<Notification> notes;
  };
  auto out = rt.block_on([](Central& c) -> asio::awaitable<Out> {
    Out o;
    auto p = co_await connect_to(c, virtual_trainer_id);
    auto cp = *find_characteristic(*p, uuids::fitness_machine_control_point);
    auto status = *find_characteristic(*p, uuids::fitness_machine_status);
    // Sent twice: first before subscribing, where the write itself must fail, and later in the
    // list, where it must grant control. The refused write leaves no indication, since the stream
    // is not open yet.
    const Bytes request_control{0x00};
    auto refused = co_await p->write(cp, request_control, WriteType::WithResponse);
    o.write_before_subscribing_failed = !refused.has_value();
    auto opened = co_await p->notifications();
    auto stream = std::move(*opened);
    co_await p->subscribe(cp);
    co_await p->subscribe(status);
    // The same bytes as the later target, so only the missing control can explain the different
    // answer.
    const Bytes target_before_control{0x05, 0xFA, 0x00};
    const Bytes start{0x07};
    const Bytes target{0x05, 0xFA, 0x00};
    const Bytes too_much{0x05, 0xD1, 0x07};   // 2001 W
    const Bytes short_target{0x05, 0xFA};
    const Bytes unknown{0x03, 0x00};
    for (const Bytes* cmd : {&target_before_control, &request_control, &start, &target, &too_much, &short_target,
                             &unknown}) {
      // The trainer answers from inside its write hook, so the notifications are queued in command
      // order and the loop below can drain them without waiting. Bike data is not subscribed,
      // which keeps its ticks out of the exact list.
      co_await p->write(cp, *cmd, WriteType::WithResponse);
    }
    while (auto n = stream.try_next()) o.notes.push_back(*n);
    co_return o;
  }(central));
  EXPECT_TRUE(out.write_before_subscribing_failed);
  const auto& cp = uuids::fitness_machine_control_point;
  const auto& st = uuids::fitness_machine_status;
  EXPECT_THAT(out.notes, ElementsAre(Notification{cp, {0x80, 0x05, 0x05}},   // control not permitted
                                     Notification{cp, {0x80, 0x00, 0x01}},   // control granted
                                     Notification{cp, {0x80, 0x07, 0x01}},   // started
                                     Notification{st, {0x04}},
                                     Notification{cp, {0x80, 0x05, 0x01}},   // 250 W
                                     Notification{st, {0x08, 0xFA, 0x00}},
                                     Notification{cp, {0x80, 0x05, 0x03}},   // outside the range
                                     Notification{cp, {0x80, 0x05, 0x03}},   // too short
                                     Notification{cp, {0x80, 0x03, 0x02}}));  // not supported
  // The three rejected commands after the 250 W target changed nothing: control is still held and
  // the target still stands.
  EXPECT_TRUE(central.trainer()->has_controller());
  EXPECT_TRUE(central.rider()->state().target_power_w);

  // A lost link leaves the rider free riding, and the next controller must
  // ask again.
  central.trainer()->peripheral()->drop_connection();
  EXPECT_FALSE(central.trainer()->has_controller());
  EXPECT_FALSE(central.rider()->state().target_power_w);
}

TEST_F(VirtualCentralTest, IndoorBikeDataFollowsTargetPowerThenGradient) {
  struct Phase {
    BikeData last;
    std::size_t count;
  };
  auto phases = rt.block_on([](Central& c, async::Clock& clock) -> asio::awaitable<std::vector<Phase>> {
    auto p = co_await connect_to(c, virtual_trainer_id);
    auto cp = *find_characteristic(*p, uuids::fitness_machine_control_point);
    auto bike = *find_characteristic(*p, uuids::indoor_bike_data);
    auto opened = co_await p->notifications();
    auto stream = std::move(*opened);
    co_await p->subscribe(cp);
    co_await p->subscribe(bike);
    std::vector<Phase> phases;
    // Collects for one span and records the newest bike data with the number of samples. Control
    // point answers share the stream, hence the match on the uuid. The span must cover at least
    // one 250 ms tick, because last_of is used without a check.
    auto phase = [&](async::Duration span) -> asio::awaitable<void> {
      auto ns = co_await collect(clock, stream, span);
      std::size_t n = 0;
      for (auto& x : ns) n += x.uuid == uuids::indoor_bike_data;
      phases.push_back(Phase{decode_bike(last_of(ns, uuids::indoor_bike_data)->value), n});
    };
    const Bytes request_control{0x00};
    const Bytes target_250{0x05, 0xFA, 0x00};
    const Bytes flat{0x11, 0x00, 0x00, 0x00, 0x00, 0x28, 0x33};        // 0 %, Crr 0.004, Cw 0.51
    // The grade is 0x0320, low byte first: 800 steps of 0.01 %.
    const Bytes climb{0x11, 0x00, 0x00, 0x20, 0x03, 0x28, 0x33};       // 8 %
    co_await p->write(cp, request_control, WriteType::WithResponse);
    co_await phase(10s);  // free riding at the rider's effort
    co_await p->write(cp, target_250, WriteType::WithResponse);
    co_await phase(10s);
    co_await p->write(cp, flat, WriteType::WithResponse);
    // The simulated phases are long because speed settles far more slowly than power, and the
    // checks below compare settled speeds.
    co_await phase(120s);
    co_await p->write(cp, climb, WriteType::WithResponse);
    co_await phase(120s);
    co_return phases;
  }(central, rt.clock()));
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_NEAR(phases[0].count, 40u, 1u);  // about 4 a second
  EXPECT_EQ(phases[0].last.power_w, 160);
  // Exact equality works because the rider's power snaps to its goal once within 0.05 W. From 160
  // to 250 W, closing a quarter of the gap each 250 ms, that takes about seven seconds of the ten.
  EXPECT_EQ(phases[1].last.power_w, 250);  // ERG holds the target
  EXPECT_EQ(phases[2].last.power_w, 160);  // simulation: back to the rider's effort
  // The rider aims at 160 · (1 + 0.04 · 8) = 211.2 W on the 8 % climb.
  EXPECT_GT(phases[3].last.power_w, 160);  // pushing a little harder uphill
  EXPECT_GT(phases[2].last.speed_kmh, 20.0);  // 160 W on the flat: about 24 km/h
  EXPECT_LT(phases[3].last.speed_kmh, phases[2].last.speed_kmh / 2);  // and far slower
  // Cadence is 90 rpm on the flat and 90 - 1.5 · 8 = 78 rpm on the climb.
  EXPECT_LT(phases[3].last.cadence_rpm, phases[2].last.cadence_rpm);
}

TEST_F(VirtualCentralTest, HeartRateArrivesEverySecondAndFollowsEffort) {
  auto rates = rt.block_on([](Central& c, async::Clock& clock, VirtualRider& rider) -> asio::awaitable<std::vector<int>> {
    auto p = co_await connect_to(c, virtual_heart_rate_id);
    auto hrm = *find_characteristic(*p, uuids::heart_rate_measurement);
    auto opened = co_await p->notifications();
    auto stream = std::move(*opened);
    co_await p->subscribe(hrm);
    std::vector<int> out;
    // The result list holds, in order, the number of samples in five seconds, the flags, the early
    // rate and the late rate.
    auto first = co_await collect(clock, stream, 5s);
    out.push_back(static_cast<int>(first.size()));
    out.push_back(first.back().value.at(0));  // flags
    out.push_back(first.back().value.at(1));
    // Set on the rider directly, so neither a control request nor a connection to the trainer is
    // needed. The trainer's loop still has to run, since it is what moves the rider on.
    rider.set_target_power(300);
    auto later = co_await collect(clock, stream, 120s);
    out.push_back(later.back().value.at(1));
    co_return out;
  }(central, rt.clock(), *central.rider()));
  ASSERT_EQ(rates.size(), 4u);
  EXPECT_NEAR(rates[0], 5, 1);
  EXPECT_EQ(rates[1], 0x16);
  EXPECT_GE(rates[2], 55);
  EXPECT_LE(rates[2], 140);
  // The goal at 160 W is 60 + 0.45 · 160 = 132 bpm and at 300 W it is 195 bpm. 120 s is six time
  // constants of the heart rate, so the late rate has all but reached the higher goal.
  EXPECT_GT(rates[3], rates[2] + 20);
}

TEST_F(VirtualCentralTest, ShifterGreetingBatteryAndPresses) {
  auto notes = rt.block_on([](Central& c, VirtualClickShifter& click) -> asio::awaitable<std::vector<Notification>> {
    auto p = co_await connect_to(c, virtual_click_id);
    auto measurement = *find_characteristic(*p, uuids::click_measurement);
    auto response = *find_characteristic(*p, uuids::click_response);
    auto control = *find_characteristic(*p, uuids::click_control);
    auto battery = *find_characteristic(*p, uuids::battery_level);
    auto opened = co_await p->notifications();
    auto stream = std::move(*opened);
    co_await p->subscribe(measurement);
    co_await p->subscribe(response);
    const Bytes greeting{'R', 'i', 'd', 'e', 'O', 'n'};
    co_await p->write(control, greeting, WriteType::WithoutResponse);
    std::vector<Notification> out;
    auto level = co_await p->read(battery);
    out.push_back(Notification{uuids::battery_level, *level});
    // Each press notifies before it returns, a cleared bit first and then all bits set. Plus
    // clears bit 12 and minus bit 5, so two presses leave four notifications in the stream.
    click.press_plus();
    click.press_minus();
    while (auto n = stream.try_next()) out.push_back(*n);
    co_return out;
  }(central, *central.click()));
  EXPECT_TRUE(central.click()->greeted());
  const auto& m = uuids::click_measurement;
  // The list is exact, so it also shows that the greeting brings no notification on the response
  // characteristic.
  EXPECT_THAT(notes, ElementsAre(Notification{uuids::battery_level, {85}},
                                 Notification{m, encode_click_buttons(~(1u << 12))},
                                 Notification{m, encode_click_buttons(0xFFFFFFFF)},
                                 Notification{m, encode_click_buttons(~(1u << 5))},
                                 Notification{m, encode_click_buttons(0xFFFFFFFF)}));
}

// The program's virtual shifter presses only when asked: a press it made by
// itself would move the rider's shown gear without a shift. Scripted presses
// come only when a run asks for them.
TEST(VirtualCentral, TheShifterPressesByItselfOnlyWhenAskedTo) {
  struct Case {
    std::string what;
    VirtualOptions options;
    std::chrono::seconds listen;
    std::size_t notifications;
  };
  const std::vector<Case> cases = {
      {"the program's adapter", VirtualOptions{}, 180s, 0},
      {"presses every 10 s", VirtualOptions{.click_press_every = 10s}, 35s, 6},  // three, pressed and released
  };
  for (const auto& c : cases) {
    // Each case gets a fresh runtime, so the first press is counted from the start of its own
    // clock.
    async::TestRuntime rt;
    VirtualCentral central(rt.executor(), rt.clock(), c.options);
    auto count = rt.block_on([](Central& central, async::Clock& clock,
                                std::chrono::seconds listen) -> asio::awaitable<std::size_t> {
      auto p = co_await connect_to(central, virtual_click_id);
      auto opened = co_await p->notifications();
      auto stream = std::move(*opened);
      auto measurement = find_characteristic(*p, uuids::click_measurement);
      co_await p->subscribe(*measurement);
      auto ns = co_await collect(clock, stream, listen);
      co_return ns.size();
    }(central, rt.clock(), c.listen));
    EXPECT_EQ(count, c.notifications) << c.what;
  }
}

TEST(OpenCentral, TheEnvironmentPicksTheBackend) {
  EXPECT_EQ(backend_from("virtual"), Backend::Virtual);
  EXPECT_EQ(backend_from(std::nullopt), Backend::Platform);
  EXPECT_EQ(backend_from(""), Backend::Platform);
  EXPECT_EQ(backend_from("bluez"), Backend::Platform);

  async::TestRuntime rt;
  // The platform's own central is whatever this system offers (its adapters
  // are that backend's tests' business); it is never the virtual one.
  auto platform = open_central(Backend::Platform, rt.executor(), rt.clock());
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(dynamic_cast<VirtualCentral*>(platform.get()), nullptr);

  // QUILLMOST_BLUETOOTH=virtual in the environment gives the virtual adapter.
  ::setenv("QUILLMOST_BLUETOOTH", "virtual", 1);
  // This overload takes no backend and settles it during the call, so the variable has to be set
  // around it. It is unset again before the checks, so a failed assertion cannot leave it behind
  // for other tests.
  auto virt = open_central(rt.executor(), rt.clock());
  ::unsetenv("QUILLMOST_BLUETOOTH");
  EXPECT_NE(dynamic_cast<VirtualCentral*>(virt.get()), nullptr);
  auto listed = rt.block_on(virt->adapters());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace quillmost::platform::ble
