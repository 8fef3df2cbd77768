/*
 * Runs the search for a trainer, the connection to it and the reads and writes over the resulting
 * link against a scripted peripheral. Tests that connect create a runtime, plant services or
 * faults in the fake, run the coroutine with block_on and then check the result, the peripheral's
 * state and the captured log lines. Durations are measured on the runtime's own clock, so waits of
 * seconds can be compared exactly. A log::Capture has to exist before the calls whose lines it
 * should hold, and a fault has to be planted before the operation it hits. The last test needs no
 * device and checks how an advertisement becomes a list entry.
 */
#include "hardware/trainer_link.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/log.hpp"
#include "hardware/testing/fake_trainer.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::FakeOp;
using testing::FakeTrainer;
using testing::FakeTrainerOptions;

// Must stay equal to the name in trainer_log(). With a different target the searches would match
// nothing, and the checks for absent lines would pass without proving anything.
const char* const target = "quillmost_hardware::ftms_trainer";

// Connects and unwraps the link for tests that expect success. A gtest ASSERT cannot be used in a
// function that returns a value, so a failure is recorded with EXPECT and comes back as null;
// callers therefore start with ASSERT_TRUE(link).
std::shared_ptr<TrainerLink> connect(async::TestRuntime& rt, FakeTrainer& trainer,
                                     std::optional<std::string> id = testing::fake_trainer_text) {
  auto link = rt.block_on(connect_trainer_device(rt.clock(), trainer.adapter, std::move(id)));
  EXPECT_TRUE(link) << (link ? "" : link.error());
  return link ? *link : nullptr;
}

TEST(ConnectTrainerDevice, FindsConnectsSubscribesAndLogs) {
  log::Capture capture;
  async::TestRuntime rt;
  FakeTrainer trainer;
  const auto start = rt.clock().now();
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  EXPECT_EQ(rt.clock().now() - start, 4s);  // the scan before the connection
  EXPECT_FALSE(trainer.adapter->scanning());
  EXPECT_TRUE(trainer.peripheral->connected());
  EXPECT_TRUE(link->has_control_point());
  // All three characteristics are needed: bike data carries the readings, while status and control
  // point carry the machine's messages and its answers to commands. Comparing the whole set also
  // catches a subscription too many.
  EXPECT_EQ(trainer.peripheral->subscribed(),
            (std::set<Uuid>{uuids::indoor_bike_data, uuids::fitness_machine_status,
                            uuids::fitness_machine_control_point}));
  EXPECT_TRUE(capture.find(target, "failed to subscribe to characteristic").empty());
  // One line per service. The fake serves two, the fitness machine and the device information
  // service checked below.
  EXPECT_EQ(capture.find(target, "service").size(), 2U);
  // The two leading spaces are part of the message, which indents characteristics under their
  // service.
  const auto characteristics = capture.find(target, "  characteristic");
  ASSERT_FALSE(characteristics.empty());
  EXPECT_TRUE(characteristics[0].field("properties"));
  const auto served = link->served_attributes();
  EXPECT_TRUE(served.services.contains(uuids::fitness_machine_service));
  EXPECT_TRUE(served.services.contains(uuids::device_information_service));
  EXPECT_TRUE(served.characteristics.contains(uuids::fitness_machine_control_point));
}

TEST(ConnectTrainerDevice, IdNotFoundAfterTheScan) {
  async::TestRuntime rt;
  FakeTrainer trainer;
  const auto start = rt.clock().now();
  // An unknown id is reported only once the scan has run its full 4 s, since the device could
  // still show up until then. The scan must be stopped on this path too.
  auto link = rt.block_on(connect_trainer_device(rt.clock(), trainer.adapter, std::string("00:11:22:33:44:55")));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "trainer \"00:11:22:33:44:55\" is no longer present \u2014 try scanning again");
  EXPECT_EQ(rt.clock().now() - start, 4s);
  EXPECT_FALSE(trainer.adapter->scanning());
}

TEST(ConnectTrainerDevice, WithoutIdTheFirstAdvertisingTrainerWins) {
  async::TestRuntime rt;
  FakeTrainer trainer;  // an FTMS trainer...
  ble::PeripheralProperties meter_ad;
  meter_ad.services = {uuids::cycling_power_service};
  auto meter = std::make_shared<ble::FakePeripheral>(ble::PeripheralId({1, 2, 3, 4, 5, 6}), meter_ad);
  meter->add_service(uuids::cycling_power_service,
                     {{uuids::cycling_power_measurement, ble::CharPropFlags::Notify, {}, {}}});
  // ...listed after a power meter that was seen first.
  ble::FakeCentral central;
  // A separate adapter that lists both devices; the one inside FakeTrainer is not used here.
  auto adapter = central.add_adapter();
  adapter->add_peripheral(meter, true);
  adapter->add_peripheral(trainer.peripheral, true);
  auto link = rt.block_on(connect_trainer_device(rt.clock(), adapter, std::nullopt));
  ASSERT_TRUE(link);
  // A device with only the Cycling Power service counts as a trainer as well, and a Fitness
  // Machine later in the list is not preferred over it.
  EXPECT_TRUE(meter->connected());
  EXPECT_FALSE(trainer.peripheral->connected());

  ble::FakeCentral empty_world;
  auto empty = empty_world.add_adapter();
  // With no id to name, the error says which services were looked for instead of quoting a device.
  auto none = rt.block_on(connect_trainer_device(rt.clock(), empty, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no trainer advertising the Fitness Machine or Cycling Power service was found");
}

TEST(ConnectTrainerDevice, FacilityFailuresEndTheAttempt) {
  // One row per step of connecting, in the order the steps run: start the scan, list the
  // peripherals, connect, discover the services. The text is the exact error the caller gets.
  struct Case {
    const char* name;
    std::function<void(FakeTrainer&)> fault;
    std::string text;
    bool left_connected;
  };
  const Case cases[] = {
      {"scan", [](FakeTrainer& t) { t.adapter->fail(FakeOp::StartScan, ble::BluetoothError::permission_denied()); },
       "Permission denied", false},
      {"listing", [](FakeTrainer& t) { t.adapter->fail(FakeOp::Peripherals, ble::BluetoothError::runtime("gone")); },
       "Runtime Error: gone", false},
      {"connect", [](FakeTrainer& t) { t.peripheral->fail(FakeOp::Connect, ble::BluetoothError::other("refused")); },
       "refused", false},
      // A failure after the connection opened closes it again.
      {"discovery",
       [](FakeTrainer& t) { t.peripheral->fail(FakeOp::DiscoverServices, ble::BluetoothError::other("GATT busy")); },
       "GATT busy", false},
  };
  for (const auto& c : cases) {
    // A new runtime and trainer for each row, so a fault planted for one case cannot reach the
    // next.
    async::TestRuntime rt;
    FakeTrainer trainer;
    c.fault(trainer);
    // Calls the function directly, because the connect() helper would record the expected failure
    // as a test failure.
    auto link = rt.block_on(connect_trainer_device(rt.clock(), trainer.adapter, testing::fake_trainer_text));
    ASSERT_FALSE(link) << c.name;
    EXPECT_EQ(link.error(), c.text) << c.name;
    EXPECT_EQ(trainer.peripheral->connected(), c.left_connected) << c.name;
  }
}

TEST(ConnectTrainerDevice, FailedSubscriptionIsOnlyLogged) {
  log::Capture capture;
  async::TestRuntime rt;
  FakeTrainer trainer;
  // The uuid limits the fault to one characteristic. The other two must still be subscribed, which
  // shows that the loop goes on after a failure.
  trainer.peripheral->fail(FakeOp::Subscribe, ble::BluetoothError::other("denied"), std::nullopt,
                           uuids::indoor_bike_data);
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  const auto warnings = capture.find(target, "failed to subscribe to characteristic");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].field("uuid"), uuids::indoor_bike_data.to_string());
  EXPECT_EQ(trainer.peripheral->subscribed(),
            (std::set<Uuid>{uuids::fitness_machine_status, uuids::fitness_machine_control_point}));
}

// A missing control point does not stop the connection. The trainer can still be read, but a
// control write fails inside the link and never reaches the peripheral.
TEST(FtmsLink, PowerSourceWithoutControlPoint) {
  log::Capture capture;
  async::TestRuntime rt;
  FakeTrainer trainer(FakeTrainerOptions{.control_point = false});
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->has_control_point());
  EXPECT_EQ(capture.find(target, "no Fitness Machine Control Point: riding it as a power source").size(), 1U);
  auto written = rt.block_on(link->write_control_point(Bytes{0x00}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), TrainerError::Kind::ControlPointWriteFailed);
  EXPECT_EQ(written.error().message(), "control point write failed: the device has no Fitness Machine Control Point");
  EXPECT_TRUE(trainer.peripheral->writes().empty());
}

TEST(FtmsLink, ReadsAreBoundedAndQuiet) {
  // Opens the filter to all levels, so that an empty search result below means nothing was logged,
  // not that a line was filtered out.
  log::set_filter(log::Filter::parse("trace"));
  log::Capture capture;
  async::TestRuntime rt;
  FakeTrainer trainer;
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  // The bytes are three little-endian 16-bit values: 0, 0x03E8 = 1000 and 1. The facts test below
  // sees the same range decoded as PowerRange{0, 1000, 1}.
  EXPECT_EQ(rt.block_on(link->read_characteristic(uuids::supported_power_range)), (Bytes{0, 0, 0xE8, 0x03, 1, 0}));
  // Not served: nothing, and nothing logged.
  EXPECT_EQ(rt.block_on(link->read_characteristic(uuids::weight)), std::nullopt);
  EXPECT_TRUE(capture.find(target, "characteristic read failed").empty());
  EXPECT_TRUE(capture.find(target, "characteristic read went unanswered").empty());
  // Silent: nothing after 1 s.
  trainer.peripheral->hang(FakeOp::Read, 1);
  const auto start = rt.clock().now();
  EXPECT_EQ(rt.block_on(link->read_characteristic(uuids::fitness_machine_feature)), std::nullopt);
  // The link gives up by itself after 1 s, so one silent characteristic cannot block the caller
  // for good. The hang covers a single read, which is why the next one can fail at once.
  EXPECT_EQ(rt.clock().now() - start, 1s);
  EXPECT_EQ(capture.find(target, "characteristic read went unanswered").size(), 1U);
  // Failing: nothing, at once.
  trainer.peripheral->fail(FakeOp::Read, ble::BluetoothError::other("busy"), 1);
  EXPECT_EQ(rt.block_on(link->read_characteristic(uuids::fitness_machine_feature)), std::nullopt);
  const auto failed = capture.find(target, "characteristic read failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].field("error"), "busy");
  log::set_filter(log::Filter::parse("info"));
}

TEST(FtmsLink, WritesWithResponseAndDisconnects) {
  log::Capture capture;
  async::TestRuntime rt;
  FakeTrainer trainer;
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  // In the Fitness Machine protocol 0x05 sets the target power, and FA 00 is 0x00FA = 250 W with
  // the low byte first.
  ASSERT_TRUE(rt.block_on(link->write_control_point(Bytes{0x05, 0xFA, 0x00})));
  ASSERT_EQ(trainer.peripheral->writes().size(), 1U);
  EXPECT_EQ(trainer.peripheral->writes()[0].type, ble::WriteType::WithResponse);
  trainer.peripheral->fail(FakeOp::Write, ble::BluetoothError::not_connected(), 1);
  auto failed = rt.block_on(link->write_control_point(Bytes{0x07}));
  ASSERT_FALSE(failed);
  // The link puts its own prefix before the Bluetooth text, so the message tells both what was
  // attempted and why it failed.
  EXPECT_EQ(failed.error().message(), "control point write failed: Not connected");

  EXPECT_EQ(rt.block_on(link->read_advertised_name()), "Acme Trainer");
  trainer.peripheral->fail(FakeOp::Disconnect, ble::BluetoothError::other("stuck"), 1);
  // A failed disconnect is logged and not returned. The fault lasts for one call, so the second
  // disconnect goes through and really closes the connection.
  rt.block_on(link->disconnect());
  EXPECT_EQ(capture.find(target, "could not disconnect the trainer").size(), 1U);
  rt.block_on(link->disconnect());
  EXPECT_FALSE(trainer.peripheral->connected());
  EXPECT_FALSE(rt.block_on(link->is_connected()));
}

TEST(ConnectionFacts, GatheredThroughTheLink) {
  async::TestRuntime rt;
  FakeTrainer trainer;
  // Added before connecting, because services are discovered while the link is being set up. The
  // bytes are 0x2710 = 10000 in steps of 0.005 kg, which gives the 50.0 kg expected below.
  trainer.peripheral->add_service(uuids::weight_scale_service,
                                  {{uuids::weight, ble::CharPropFlags::Read, {0x10, 0x27}, {}}});
  auto link = connect(rt, trainer);
  ASSERT_TRUE(link);
  const ConnectionFacts facts = rt.block_on(gather_connection_facts(*link));
  // 0x2008 has bits 3 and 13 set. In the Fitness Machine target settings bit 3 means that a power
  // target is supported, which read_power_capabilities reports as true below.
  EXPECT_EQ(facts.feature, (FitnessMachineFeature{0, 0x2008}));
  ASSERT_TRUE(facts.inclination_range);
  EXPECT_DOUBLE_EQ(facts.inclination_range->minimum_pct, -20.0);
  EXPECT_EQ(facts.identity, (TrainerIdentity{"Acme", "Roller", "1.2"}));
  EXPECT_EQ(facts.advertised_name, "Acme Trainer");
  EXPECT_EQ(facts.served_weight_kg, 50.0);
  EXPECT_EQ(facts.served, link->served_attributes());
  EXPECT_FALSE(facts_text(facts).empty());

  const auto caps = rt.block_on(read_power_capabilities(*link));
  EXPECT_EQ(caps.power_target_supported, true);
  EXPECT_EQ(caps.power_range, (PowerRange{0, 1000, 1}));
}

TEST(DescribeFoundTrainer, NamesAndBars) {
  ble::PeripheralProperties ad;
  ad.services = {uuids::heart_rate_service};
  // A device with neither trainer service yields no entry; scan_trainers relies on this to skip
  // it.
  EXPECT_EQ(describe_found_trainer("A", ad), std::nullopt);
  ad.services = {uuids::heart_rate_service, uuids::cycling_power_service};
  auto entry = describe_found_trainer("A", ad);
  ASSERT_TRUE(entry);
  // Without a local name the entry gets a fallback name, and without an RSSI it has no bars at
  // all, which differs from a weak signal with one bar.
  EXPECT_EQ(entry->name, "Unknown Trainer");
  EXPECT_EQ(entry->signal_bars, std::nullopt);
  ad.local_name = "";
  ad.rssi = -70;
  EXPECT_EQ(describe_found_trainer("A", ad), (FoundTrainer{"A", "", 3}));
  // Each pair of values sits on both sides of a limit: -60 still has 4 bars and -61 has 3, -70 has
  // 3 and -71 has 2, -80 has 2 and -81 has 1. One bar is the lowest result, even at -127.
  const std::pair<std::int16_t, std::uint8_t> bars[] = {{-20, 4}, {-60, 4}, {-61, 3}, {-70, 3},
                                                        {-71, 2}, {-80, 2}, {-81, 1}, {-127, 1}};
  for (auto [rssi, expected] : bars) EXPECT_EQ(signal_bars_of(rssi), expected) << rssi;
}

}  // namespace
}  // namespace quillmost::hardware
