/*
 * Checks frame parsing, the publishing rule and the naming directly, then pairing, reconnection
 * and disconnection against a fake Bluetooth central. Strap sets up the fake device, and Paired
 * opens a link to it on a test runtime whose clock the tests advance themselves. The link tests
 * make the fake fail, hang or drop its connection, let time pass, and then look at the values
 * received, the link status and the number of connect calls. A receiver sees only what is
 * published after it subscribed, so each test subscribes before it notifies.
 */
#include "hardware/heart_rate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "hardware/ftms.hpp"
#include "platform/ble/fake_central.hpp"
#include "common/testing/broadcast.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::CharPropFlags;
using ble::FakeOp;

// Has to match the target text that LogTarget::HeartRate logs under, because captured entries are
// looked up by it.
const char* const hr_target = "quillmost_hardware::heart_rate";
const ble::PeripheralId strap_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
// The same address as strap_id in text form. The fake is registered with the bytes and pairing
// searches by this text, so change both together.
const std::string strap_text = "C8:3F:26:0A:11:7B";

// ------------------------------------------------------------ the frame

struct FrameCase {
  const char* name;
  Bytes frame;
  std::optional<HeartRateReading> reading;  // nothing: the error below
  std::optional<HeartRateFrameError::Kind> error;
  // Compared only for cases that have a reading; an empty value there means that nothing usable is
  // published.
  PublishedHeartRate published;
};

TEST(HeartRateFrame, ParsesFlagsAndFields) {
  using C = SensorContact;
  const auto too_short = HeartRateFrameError::Kind::TooShort;
  // The edges lie around each length check and around 1..255. For example 01 00 01 is 256, low
  // byte first: it parses, yet publishes nothing. 10 48 declares intervals but carries none, which
  // is valid, while 10 48 00 leaves one odd byte and fails.
  const std::vector<FrameCase> cases = {
      {"8-bit", {0x00, 0x48}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"16-bit", {0x01, 0x48, 0x00}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"16-bit missing a byte", {0x01, 0x48}, {}, too_short, {}},
      {"empty", {}, {}, too_short, {}},
      {"flags alone", {0x00}, {}, too_short, {}},
      {"energy missing a byte", {0x08, 0x48, 0x01}, {}, too_short, {}},
      {"energy", {0x08, 0x48, 0x10, 0x00}, HeartRateReading{72, C::NotSupported, 16, {}}, {}, 72},
      {"RR declared, none there", {0x10, 0x48}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"one RR interval", {0x10, 0x48, 0x00, 0x04}, HeartRateReading{72, C::NotSupported, {}, {1024}}, {}, 72},
      {"odd RR bytes", {0x10, 0x48, 0x00}, {}, HeartRateFrameError::Kind::OddRrIntervalBytes, {}},
      {"energy then RR", {0x18, 0x48, 0x10, 0x00, 0x00, 0x04, 0xFF, 0x03},
       HeartRateReading{72, C::NotSupported, 16, {1024, 1023}}, {}, 72},
      {"trailing byte without RR", {0x00, 0x48, 0xFF}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"contact supported, not detected", {0x04, 0x48}, HeartRateReading{72, C::NotDetected, {}, {}}, {}, {}},
      {"contact detected", {0x06, 0x48}, HeartRateReading{72, C::Detected, {}, {}}, {}, 72},
      {"detected without support", {0x02, 0x48}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"upper flag bits ignored", {0xE0, 0x48}, HeartRateReading{72, C::NotSupported, {}, {}}, {}, 72},
      {"zero bpm", {0x00, 0x00}, HeartRateReading{0, C::NotSupported, {}, {}}, {}, {}},
      {"256 bpm", {0x01, 0x00, 0x01}, HeartRateReading{256, C::NotSupported, {}, {}}, {}, {}},
      {"255 bpm", {0x01, 0xFF, 0x00}, HeartRateReading{255, C::NotSupported, {}, {}}, {}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_heart_rate_measurement(c.frame);
    // A case expects either a reading or an error; the error is dereferenced in the other branch,
    // so a case without a reading must name one.
    if (c.reading) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(*parsed, *c.reading);
      EXPECT_EQ(published_heart_rate(*parsed), c.published);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind(), *c.error);
    }
  }
  EXPECT_EQ(HeartRateFrameError::too_short().message(),
            "heart rate measurement frame is shorter than its flags declare");
  EXPECT_EQ(HeartRateFrameError::odd_rr_interval_bytes().message(),
            "heart rate measurement frame has an odd number of RR-interval bytes");
}

TEST(HeartRateMonitorName, TrimmedLocalNameOrIdSuffix) {
  EXPECT_EQ(monitor_display_name("  Chest Strap  ", strap_text), "Chest Strap");
  // A no-break space in front and an ideographic space behind: trimming has to cover Unicode white
  // space, not just ASCII.
  EXPECT_EQ(monitor_display_name("\u00A0Strap\u3000", strap_text), "Strap");
  // A name of blanks only counts as no name, so the last four bytes of the id are used.
  EXPECT_EQ(monitor_display_name("   ", strap_text), "Heart rate monitor 1:7B");
  EXPECT_EQ(monitor_display_name(std::nullopt, strap_text), "Heart rate monitor 1:7B");
  // Exactly four bytes is not longer than four, so the id is used whole.
  EXPECT_EQ(monitor_display_name(std::nullopt, "ABCD"), "Heart rate monitor ABCD");
  // The last four bytes split a character: the whole id.
  EXPECT_EQ(monitor_display_name(std::nullopt, "x\u00E9abc"), "Heart rate monitor x\u00E9abc");
}

TEST(HeartRateSearchEntry, NeedsTheHeartRateService) {
  ble::PeripheralProperties ad{.local_name = " Strap 1 ", .rssi = -65, .services = {uuids::heart_rate_service}};
  EXPECT_EQ(describe_found_heart_rate_monitor(strap_text, ad), (SearchEntry{strap_text, "Strap 1", 3, false}));
  // A missing signal strength leaves the bars empty but keeps the entry.
  ad.rssi.reset();
  EXPECT_EQ(describe_found_heart_rate_monitor(strap_text, ad), (SearchEntry{strap_text, "Strap 1", {}, false}));
  // The name is still there, so this shows that the service alone decides.
  ad.services = {uuids::cycling_power_service};
  EXPECT_FALSE(describe_found_heart_rate_monitor(strap_text, ad));
}

TEST(HeartRateLog, BytesAsDecimalList) {
  EXPECT_EQ(decimal_bytes_text(Bytes{}), "[]");
  EXPECT_EQ(decimal_bytes_text(Bytes{0x10, 0x48, 0x00}), "[16, 72, 0]");
}

// ------------------------------------------------------------ the link

struct Strap {
  ble::FakeCentral central;
  // Initialised from central, which therefore has to be declared above it.
  std::shared_ptr<ble::FakeAdapter> adapter = central.add_adapter();
  std::shared_ptr<ble::FakePeripheral> peripheral;

  // The default name has blanks around it so that pairing tests also cover trimming. Passing false
  // for measurement builds a strap that has the service but lacks the characteristic that
  // connect_monitor needs.
  explicit Strap(std::optional<std::string> name = "  Chest Strap ", bool measurement = true) {
    peripheral = adapter->add_peripheral(
        strap_id, ble::PeripheralProperties{.local_name = name, .rssi = -60, .services = {uuids::heart_rate_service}});
    std::vector<ble::FakeCharacteristic> table = {
        {uuids::body_sensor_location, CharPropFlags::Read | CharPropFlags::Notify, {0x01}, {}}};
    if (measurement) table.push_back({uuids::heart_rate_measurement, CharPropFlags::Notify, {}, {}});
    peripheral->add_service(uuids::heart_rate_service, table);
  }
};

struct Paired {
  // Declared first and so destroyed last: the link and its tasks use this runtime's clock.
  async::TestRuntime rt;
  Strap strap;
  std::shared_ptr<HeartRateLink> link;

  // A failed pairing leaves link null, hence the ASSERT_TRUE(p.link) at the start of the tests.
  // Running until idle lets the relay and the supervision task reach their first wait before a
  // test acts.
  explicit Paired(std::optional<std::string> name = "  Chest Strap ") : strap(std::move(name)) {
    auto r = rt.block_on(open_heart_rate_monitor(strap.central, rt.clock(), strap_text));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) link = *r;
    rt.run_until_idle();
  }
  ~Paired() {
    // Disconnects while the runtime and the fake device still exist, then runs the runtime so that
    // ended tasks can unwind. Tests that have already dropped the link skip the disconnect.
    if (link) rt.block_on(link->disconnect());
    link.reset();
    rt.run_until_idle();
  }
  // Advances in small steps until `done` or `limit` passed.
  template <class F>
  void advance_until(F done, async::Duration limit = 60s) {
    // Returns at the limit without reporting anything, so callers check the condition again
    // afterwards.
    async::Duration waited{};
    while (!done() && waited < limit) {
      rt.advance(50ms);
      waited += 50ms;
    }
  }
};

using quillmost::testing::drain;

// Follows frames from the fake device through the relay to a receiver, including one that cannot
// be parsed.
TEST(OpenHeartRateMonitor, PairsAndPublishes) {
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.link);
  EXPECT_EQ(p.link->link_status(), LinkStatus::connected);
  EXPECT_EQ(p.link->device_name(), "Chest Strap");
  EXPECT_FALSE(p.strap.adapter->scanning());

  auto rx = p.link->subscribe_readings();
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x00, 0x48});
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x04, 0x48});  // no skin contact
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x10, 0x48, 0x00});  // odd RR bytes
  p.strap.peripheral->notify(uuids::body_sensor_location, Bytes{0x00, 0x50});     // not subscribed: never sent
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x01, 0xFF, 0x00});
  p.rt.run_until_idle();
  // Five notifications give three values: 72, an empty one for the lost contact, and 255 from the
  // 16-bit form. The odd frame is logged and publishes nothing, not even an empty value.
  EXPECT_EQ(drain(rx), (std::vector<PublishedHeartRate>{72, std::nullopt, 255}));

  const auto warnings = capture.find(hr_target, "unparsable heart rate measurement frame");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("error"), "heart rate measurement frame has an odd number of RR-interval bytes");
  EXPECT_EQ(warnings[0].field("bytes"), "[16, 72, 0]");
}

TEST(OpenHeartRateMonitor, OtherCharacteristicsAreSkippedSilently) {
  // A monitor that also notifies something else on the shared stream.
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.link);
  auto rx = p.link->subscribe_readings();
  // Subscribe the strap's other characteristic behind the monitor's back.
  const auto location = ble::find_characteristic(*p.strap.peripheral, uuids::body_sensor_location);
  ASSERT_TRUE(location);
  ASSERT_TRUE(p.rt.block_on(p.strap.peripheral->subscribe(*location)));
  // The value 01 would fail as a measurement frame, since it declares a 16-bit rate that is not
  // there. The absence of a warning below shows that it was dropped before parsing.
  ASSERT_TRUE(p.strap.peripheral->notify(uuids::body_sensor_location, Bytes{0x01}));
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x00, 0x50});
  p.rt.run_until_idle();
  EXPECT_EQ(drain(rx), (std::vector<PublishedHeartRate>{80}));
  EXPECT_TRUE(capture.find(hr_target, "unparsable heart rate measurement frame").empty());
}

TEST(OpenHeartRateMonitor, NameFromIdWithoutLocalName) {
  // Without an advertised name, pairing has to fall back to the id, as the naming test above does
  // directly.
  Paired p(std::nullopt);
  ASSERT_TRUE(p.link);
  EXPECT_EQ(p.link->device_name(), "Heart rate monitor 1:7B");
}

// Each block breaks a different step and expects that step's text behind the common pairing
// sentence.
TEST(OpenHeartRateMonitor, FailuresAnswerThePairingSentence) {
  async::TestRuntime rt;
  {
    Strap strap;
    const auto start = rt.clock().now();
    // An address that the fake does not have, so the search runs to its deadline.
    auto r = rt.block_on(open_heart_rate_monitor(strap.central, rt.clock(), "00:11:22:33:44:55"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "could not pair heart rate monitor \"00:11:22:33:44:55\": heart rate monitor \"00:11:22:33:44:55\" is "
              "no longer present \u2014 try scanning again");
    // Pins the search limit exactly. The scan must also be off again, although nothing was found.
    EXPECT_EQ(rt.clock().now() - start, 10s);
    EXPECT_FALSE(strap.adapter->scanning());
  }
  {
    ble::FakeCentral no_radio;
    auto r = rt.block_on(open_heart_rate_monitor(no_radio, rt.clock(), strap_text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not pair heart rate monitor \"C8:3F:26:0A:11:7B\": no Bluetooth adapter found");
  }
  {
    // Gets through the scan, the connect and the service discovery, and fails only at the lookup
    // of the characteristic.
    Strap strap("Strap", /*measurement=*/false);
    auto r = rt.block_on(open_heart_rate_monitor(strap.central, rt.clock(), strap_text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "could not pair heart rate monitor \"C8:3F:26:0A:11:7B\": device does not expose the Heart Rate "
              "Measurement characteristic (0x2A37)");
  }
  {
    Strap strap;
    strap.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"));
    auto r = rt.block_on(open_heart_rate_monitor(strap.central, rt.clock(), strap_text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not pair heart rate monitor \"C8:3F:26:0A:11:7B\": Runtime Error: busy");
  }
  {
    Strap strap;
    strap.adapter->fail(FakeOp::StartScan, ble::BluetoothError::permission_denied());
    auto r = rt.block_on(open_heart_rate_monitor(strap.central, rt.clock(), strap_text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not pair heart rate monitor \"C8:3F:26:0A:11:7B\": Permission denied");
  }
  // Lets whatever the failed attempts left on the runtime finish before it is destroyed.
  rt.run_until_idle();
}

TEST(HeartRateLink, ReconnectsAfterALossAndPublishesOnce) {
  Paired p;
  ASSERT_TRUE(p.link);
  // Subscribed before the loss and read after it: all connections of a link publish to one
  // channel, so a receiver survives a reconnect.
  auto rx = p.link->subscribe_readings();
  p.strap.peripheral->drop_connection();
  p.advance_until([&] { return p.strap.peripheral->connected(); }, 10s);
  ASSERT_TRUE(p.strap.peripheral->connected());
  p.rt.run_until_idle();
  EXPECT_EQ(p.link->link_status(), LinkStatus::connected);
  // A second open stream would mean that the old relay is still running and could publish each
  // measurement twice.
  EXPECT_EQ(p.strap.peripheral->open_streams(), 1);

  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x00, 0x49});
  p.rt.run_until_idle();
  EXPECT_EQ(drain(rx), (std::vector<PublishedHeartRate>{73}));
}

TEST(HeartRateLink, SilentMonitorIsNoticedWithinThreeSeconds) {
  Paired p;
  ASSERT_TRUE(p.link);
  // Pairing has already connected once, so the test compares with this count and not with zero.
  const int connects = p.strap.peripheral->calls(FakeOp::Connect);
  p.strap.peripheral->hang(FakeOp::IsConnected, 1);
  const auto start = p.rt.clock().now();
  // The probe at 2 s goes unanswered for 1 s; the link is then taken as lost
  // and connected afresh.
  p.advance_until([&] { return p.strap.peripheral->calls(FakeOp::Connect) > connects; }, 10s);
  // Two seconds until the probe plus one second without an answer. The new connect follows at
  // once, with no backoff before the first attempt.
  EXPECT_EQ(p.rt.clock().now() - start, 3s);
  p.rt.run_until_idle();
  EXPECT_EQ(p.link->link_status(), LinkStatus::connected);
  // The old connection's stream never ended, but its relay is gone: a
  // measurement is published once.
  EXPECT_EQ(p.strap.peripheral->open_streams(), 1);
  auto rx = p.link->subscribe_readings();
  p.strap.peripheral->notify(uuids::heart_rate_measurement, Bytes{0x00, 0x4A});
  p.rt.run_until_idle();
  EXPECT_EQ(drain(rx), (std::vector<PublishedHeartRate>{74}));
}

// Measures the time between connect calls while they fail, then checks that a success puts the
// wait back to its start.
TEST(HeartRateLink, ReconnectionWaitsGrowAndReset) {
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.link);
  // Eight failures and then a success make nine attempts, and so eight gaps to compare.
  p.strap.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"), 8);
  const int connects_before = p.strap.peripheral->calls(FakeOp::Connect);
  p.strap.peripheral->drop_connection();

  std::vector<async::Instant> attempts;
  int seen = connects_before;
  // 2400 steps of 50 ms are 120 s. The expected gaps add up to 91.5 s, and noticing the loss takes
  // a little more, so the bound only stops a run that hangs.
  for (int step = 0; step < 2400 && attempts.size() < 9; ++step) {
    p.rt.advance(50ms);
    const int now_calls = p.strap.peripheral->calls(FakeOp::Connect);
    if (now_calls > seen) {
      seen = now_calls;
      attempts.push_back(p.rt.clock().now());
      // The ninth attempt succeeds, so only the eight before it have to leave the link not
      // connected.
      if (attempts.size() < 9) {
        EXPECT_EQ(p.link->link_status(), LinkStatus::not_connected);
      }
    }
  }
  ASSERT_EQ(attempts.size(), 9U);
  std::vector<async::Duration> gaps;
  for (std::size_t i = 1; i < attempts.size(); ++i) gaps.push_back(attempts[i] - attempts[i - 1]);
  // The wait doubles from 0.5 s to 16 s and is then held at 30 s. Exact comparison works because
  // all gaps are multiples of the 50 ms step.
  EXPECT_EQ(gaps, (std::vector<async::Duration>{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  p.rt.run_until_idle();
  EXPECT_EQ(p.link->link_status(), LinkStatus::connected);
  const auto warnings = capture.find("quillmost_hardware::ble", "device connection attempt failed");
  // One warning for each failed attempt and none for the successful one.
  ASSERT_EQ(warnings.size(), 8U);
  EXPECT_EQ(warnings[0].field("error"), "Runtime Error: busy");

  // After the success the next failure waits 0.5 s again.
  p.strap.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"), 1);
  p.strap.peripheral->drop_connection();
  attempts.clear();
  seen = p.strap.peripheral->calls(FakeOp::Connect);
  // Ten seconds are enough to notice the loss, fail once and try again after the short wait.
  for (int step = 0; step < 200 && attempts.size() < 2; ++step) {
    p.rt.advance(50ms);
    const int now_calls = p.strap.peripheral->calls(FakeOp::Connect);
    if (now_calls > seen) {
      seen = now_calls;
      attempts.push_back(p.rt.clock().now());
    }
  }
  ASSERT_EQ(attempts.size(), 2U);
  // Without the reset this gap would still be 30 s.
  EXPECT_EQ(attempts[1] - attempts[0], 500ms);
}

TEST(HeartRateLink, DisconnectStopsSupervision) {
  Paired p;
  ASSERT_TRUE(p.link);
  p.rt.block_on(p.link->disconnect());
  EXPECT_EQ(p.link->link_status(), LinkStatus::not_connected);
  EXPECT_FALSE(p.strap.peripheral->connected());
  const int connects = p.strap.peripheral->calls(FakeOp::Connect);
  // Far longer than the probe period, so a supervision task that was still alive would have seen
  // the missing connection and reconnected.
  p.rt.advance(60s);
  EXPECT_EQ(p.strap.peripheral->calls(FakeOp::Connect), connects);
  EXPECT_EQ(p.link->link_status(), LinkStatus::not_connected);
}

TEST(HeartRateLink, DisconnectDuringBackoffEndsIt) {
  Paired p;
  ASSERT_TRUE(p.link);
  p.strap.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"));
  p.strap.peripheral->drop_connection();
  // The link is now between two attempts with an empty slot, so disconnect has to end a waiting
  // retry and finds no device to disconnect.
  p.rt.advance(5s);  // noticed, failing, waiting
  p.rt.block_on(p.link->disconnect());
  const int connects = p.strap.peripheral->calls(FakeOp::Connect);
  // Longer than the largest wait of 30 s, so a retry that survived would show up as another
  // connect call.
  p.rt.advance(120s);
  EXPECT_EQ(p.strap.peripheral->calls(FakeOp::Connect), connects);
  EXPECT_EQ(p.link->link_status(), LinkStatus::not_connected);
}

TEST(HeartRateLink, DroppingTheLinkClosesItsReadings) {
  Paired p;
  ASSERT_TRUE(p.link);
  auto rx = p.link->subscribe_readings();
  // Drops the link without disconnect(), so only its destructor ends the supervision.
  p.link.reset();
  // The aborted tasks have to unwind first: the channel closes only when the last sender they hold
  // is gone.
  p.rt.run_until_idle();
  auto r = rx.try_recv();
  ASSERT_FALSE(r);
  // Distinguishes a closed channel from one that is merely empty, which would also fail the
  // receive.
  EXPECT_TRUE(r.error().closed);
}

}  // namespace
}  // namespace quillmost::hardware
