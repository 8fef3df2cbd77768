/*
 * Exercises pairing, sessions, reconnection and teardown of the shifter link against a fake
 * Bluetooth adapter with one peripheral, on a test runtime whose clock the tests move themselves.
 * FakeClick builds the device from options, and Paired adds the runtime and a finished pairing,
 * then disconnects in its destructor. The fake does two jobs: it is told to fail or hang single
 * operations, and it counts calls and open streams, so a test can tell a task that really ended
 * from one that merely looks idle. Events are read from a receiver, which sees only what is sent
 * after it subscribed.
 */
#include "hardware/click_shifter_link.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "hardware/ftms.hpp"
#include "platform/ble/fake_central.hpp"
#include "platform/ble/virtual_devices.hpp"
#include "common/testing/broadcast.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::CharPropFlags;
using ble::FakeOp;

const char* const click_target = "quillmost_hardware::click_shifter";
// The same address as an id for the fake and, on the next line, as the text pair_click searches
// for; the two must stay equal or the fake is never found.
const ble::PeripheralId click_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7C});
const std::string click_text = "C8:3F:26:0A:11:7C";

struct FakeClickOptions {
  std::optional<std::string> local_name = "Click";
  std::optional<std::uint8_t> type = 10;
  bool response_characteristic = true;
  Bytes battery = {0x55};
};

struct FakeClick {
  ble::FakeCentral central;
  std::shared_ptr<ble::FakeAdapter> adapter = central.add_adapter();
  std::shared_ptr<ble::FakePeripheral> peripheral;

  explicit FakeClick(FakeClickOptions options = {}) {
    ble::PeripheralProperties ad{.local_name = options.local_name, .rssi = -58};
    // Without a type the advertisement has no manufacturer data at all. The second byte plays no
    // part in choosing the model, which looks at the first alone.
    if (options.type) ad.manufacturer_data = {{uuids::click_company_id, Bytes{*options.type, 0x01}}};
    peripheral = adapter->add_peripheral(click_id, ad);
    std::vector<ble::FakeCharacteristic> table = {
        {uuids::click_measurement, CharPropFlags::Notify, {}, {}},
        {uuids::click_control, CharPropFlags::Write | CharPropFlags::WriteWithoutResponse, {}, {}},
    };
    if (options.response_characteristic) table.push_back({uuids::click_response, CharPropFlags::Notify, {}, {}});
    peripheral->add_service(uuids::click_service, table);
    peripheral->add_service(uuids::battery_service, {{uuids::battery_level, CharPropFlags::Read, options.battery, {}}});
  }

  bool buttons(std::uint32_t bitmap) {
    return peripheral->notify(uuids::click_measurement, ble::encode_click_buttons(bitmap));
  }
};

// Starts from all bits set and clears those given, as 0 means pressed: {12} gives 0xFFFFEFFF and
// {5, 6} gives 0xFFFFFF9F.
std::uint32_t pressed(std::initializer_list<int> bits) {
  std::uint32_t bitmap = click_all_released;
  for (int bit : bits) bitmap &= ~(1u << bit);
  return bitmap;
}

using quillmost::testing::drain;

// The order of the members matters: the handle goes first and the runtime last, since the handle's
// tasks use the runtime's clock and the fake peripheral.
struct Paired {
  async::TestRuntime rt;
  FakeClick click;
  std::shared_ptr<ShifterHandle> handle;

  explicit Paired(FakeClickOptions options = {}) : click(std::move(options)) {
    auto r = rt.block_on(pair_click(click.central, rt.clock(), click_text));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) handle = *r;
    rt.run_until_idle();
  }
  ~Paired() {
    // Skipped when the test has dropped the handle itself. Otherwise disconnect() joins
    // supervision, and the last run lets whatever was aborted unwind before the members go.
    if (handle) rt.block_on(handle->disconnect());
    handle.reset();
    rt.run_until_idle();
  }
  // Moves time in 50 ms steps until `done` or `limit`; answers the time it took.
  template <class F>
  async::Duration advance_until(F done, async::Duration limit = 60s) {
    // The result is a multiple of 50 ms. When it reaches the limit, done may never have become
    // true, so callers check the time or the state afterwards.
    async::Duration waited{};
    while (!done() && waited < limit) {
      rt.advance(50ms);
      waited += 50ms;
    }
    return waited;
  }
};

TEST(PairClick, GreetsReadsTheBatteryAndPublishesPresses) {
  log::Capture capture;
  // The undecodable report is logged at debug level, so the filter is opened for it here and set
  // back to info at the end; other tests share it.
  log::set_filter(log::Filter::parse("trace"));
  Paired p;
  ASSERT_TRUE(p.handle);
  EXPECT_EQ(p.handle->link_status(), LinkStatus::connected);
  EXPECT_EQ(p.handle->device_name(), "Click (right)");
  EXPECT_EQ(p.handle->battery_pct(), 85);
  EXPECT_FALSE(p.click.adapter->scanning());
  EXPECT_EQ(p.click.peripheral->subscribed(), (std::set<Uuid>{uuids::click_measurement, uuids::click_response}));
  const auto writes = p.click.peripheral->writes();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0], (ble::FakeWrite{uuids::click_control, Bytes{'R', 'i', 'd', 'e', 'O', 'n'},
                                       ble::WriteType::WithoutResponse}));

  // Subscribed after pairing, so the battery event of the session's opening is not among those
  // expected below.
  auto events = p.handle->subscribe_events();
  p.click.buttons(pressed({12}));  // "+": harder
  p.click.buttons(click_all_released);
  p.click.buttons(pressed({5}));  // "-": easier
  // Bit 5 is already 0 in the stored bitmap, so only bit 6 falls and gives one more code 1; the
  // held "-" is not counted again.
  p.click.buttons(pressed({5, 6}));  // "Y" while "-" is still held
  // Bitmap 0 would mean every button pressed; it gives no event because run_click_notifications
  // skips all but the measurement characteristic.
  p.click.peripheral->notify(uuids::click_response, ble::encode_click_buttons(0));  // never an event
  p.click.peripheral->notify(uuids::click_measurement, Bytes{0x23, 0x08});         // truncated
  p.click.peripheral->notify(uuids::click_measurement, Bytes{0x42, 0x01});         // another report
  p.click.peripheral->notify(uuids::click_measurement, ble::encode_click_battery(60));
  p.rt.run_until_idle();
  EXPECT_EQ(drain(events),
            (std::vector<ShifterEvent>{ShifterEvent::press(click_press_harder), ShifterEvent::press(click_press_easier),
                                       ShifterEvent::press(click_press_harder), ShifterEvent::battery(60)}));
  EXPECT_EQ(p.handle->battery_pct(), 60);

  const auto debug = capture.find(click_target, "undecodable Click notification");
  ASSERT_EQ(debug.size(), 1U);
  EXPECT_EQ(debug[0].level, log::Level::Debug);
  EXPECT_EQ(debug[0].field("error"), "a report that ends before its value does");
  EXPECT_EQ(debug[0].field("bytes"), "[35, 8]");
  log::set_filter(log::Filter::parse("info"));
}

// Each failure reaches the rider in the same sentence. The connects column checks how far pairing
// got: a refused model never causes a connection, as the type is known from the advertisement,
// while a missing characteristic shows only after connecting.
TEST(PairClick, FailuresAnswerThePairingSentence) {
  struct Case {
    const char* name;
    FakeClickOptions options;
    std::string id;
    std::string error;
    int connects;
  };
  const std::string prefix = "could not pair shifter \"" + click_text + "\": bluetooth error: ";
  const std::vector<Case> cases = {
      {"not seen", {}, "00:11:22:33:44:55",
       "could not pair shifter \"00:11:22:33:44:55\": bluetooth error: shifter \"00:11:22:33:44:55\" is no longer "
       "present \u2014 press a button to wake it",
       0},
      {"left Click", {.type = 11}, click_text,
       prefix + "Click (left) is locked by its maker \u2014 use the right-hand Click", 0},
      {"ride controller", {.type = 8}, click_text,
       prefix + "Ride controller (right) is locked by its maker \u2014 use the right-hand Click", 0},
      {"no maker data", {.type = std::nullopt}, click_text, prefix + "not a shifter Zembrane can read", 0},
      {"unknown type", {.type = 9}, click_text, prefix + "not a shifter Zembrane can read", 0},
      {"missing characteristic", {.response_characteristic = false}, click_text,
       prefix + "the device does not serve the Click's characteristics", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::TestRuntime rt;
    FakeClick click(c.options);
    auto r = rt.block_on(pair_click(click.central, rt.clock(), c.id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(click.peripheral->calls(FakeOp::Connect), c.connects);
    EXPECT_FALSE(click.peripheral->connected());
    EXPECT_FALSE(click.adapter->scanning());
  }
  async::TestRuntime rt;
  ble::FakeCentral no_radio;
  auto r = rt.block_on(pair_click(no_radio, rt.clock(), click_text));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix + "no Bluetooth adapter found");
}

TEST(PairClick, NotSeenTakesTenSeconds) {
  async::TestRuntime rt;
  FakeClick click;
  const auto start = rt.clock().now();
  ASSERT_FALSE(rt.block_on(pair_click(click.central, rt.clock(), "00:11:22:33:44:55")));
  // The whole wait is the search for the advertised type; pairing stops there, so the later
  // searches add nothing.
  EXPECT_EQ(rt.clock().now() - start, 10s);
}

TEST(PairClick, SessionFailureDisconnects) {
  async::TestRuntime rt;
  FakeClick click;
  // The greeting is the only write, so this lets the stream and both subscriptions succeed and
  // breaks the session at its fourth step. The connection is up by then, and pair_click has to end
  // it with exactly one request.
  click.peripheral->fail(FakeOp::Write, ble::BluetoothError::not_connected(), 1);
  auto r = rt.block_on(pair_click(click.central, rt.clock(), click_text));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not pair shifter \"" + click_text + "\": bluetooth error: Not connected");
  EXPECT_FALSE(click.peripheral->connected());
  EXPECT_EQ(click.peripheral->calls(FakeOp::Disconnect), 1);
}

TEST(ClickDisplayName, LocalNameAndModel) {
  const auto& model = right_click_model();
  EXPECT_EQ(click_display_name(std::nullopt, model), "Click (right)");
  EXPECT_EQ(click_display_name("   ", model), "Click (right)");
  EXPECT_EQ(click_display_name("Click", model), "Click (right)");
  EXPECT_EQ(click_display_name(" Bars ", model), " Bars  (right)");
  // The prefix is removed as long as it repeats, so both leading "Click " go and "(x)" remains.
  ShifterModel doubled{10, "Click Click (x)", ShifterVerdictKind::Readable, {}};
  EXPECT_EQ(click_display_name("Mine", doubled), "Mine (x)");
}

TEST(ClickLink, ServesOnlyItsNotifyingCharacteristics) {
  async::TestRuntime rt;
  FakeClick click;
  auto adapter = click.adapter;
  ClickDevice device(rt.clock(), adapter, click_text);
  auto link = rt.block_on(device.connect_click());
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(device.last_peripheral()->id(), click_id);
  // The fake does have a battery level characteristic; the refusal comes from ClickLink's own
  // check, before any lookup.
  auto refused = rt.block_on((*link)->subscribe(uuids::battery_level));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "00002a19-0000-1000-8000-00805f9b34fb is not served");
  EXPECT_TRUE(rt.block_on((*link)->subscribe(uuids::click_response)));
  // Any characteristic can be read; a silent one gives nothing after 1 s.
  EXPECT_EQ(rt.block_on((*link)->read_characteristic(uuids::battery_level)), (Bytes{0x55}));
  EXPECT_FALSE(rt.block_on((*link)->read_characteristic(uuids::heart_rate_measurement)));
  click.peripheral->hang(FakeOp::Read, 1);
  const auto start = rt.clock().now();
  EXPECT_FALSE(rt.block_on((*link)->read_characteristic(uuids::battery_level)));
  EXPECT_EQ(rt.clock().now() - start, 1s);

  log::Capture capture;
  click.peripheral->fail(FakeOp::Disconnect, ble::BluetoothError::runtime("stuck"), 1);
  rt.block_on((*link)->disconnect());
  const auto warnings = capture.find(click_target, "could not disconnect the Click");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].field("error"), "Runtime Error: stuck");
}

TEST(ShifterHandle, EachSessionStartsWithEveryButtonReleased) {
  Paired p;
  ASSERT_TRUE(p.handle);
  auto events = p.handle->subscribe_events();
  p.click.buttons(pressed({12}));
  p.rt.run_until_idle();
  EXPECT_EQ(drain(events), (std::vector<ShifterEvent>{ShifterEvent::press(1)}));

  // The link drops with the button held; it is still held after the
  // reconnection, and the first report of the new session counts it again.
  p.click.peripheral->drop_connection();
  const auto took = p.advance_until([&] { return p.click.peripheral->connected(); }, 10s);
  EXPECT_LE(took, 3s);
  p.rt.run_until_idle();
  EXPECT_EQ(p.handle->link_status(), LinkStatus::connected);
  EXPECT_TRUE(p.click.peripheral->open_streams() == 1);
  p.click.buttons(pressed({12}));
  p.rt.run_until_idle();
  // The new session read the battery first, then the press came.
  EXPECT_EQ(drain(events), (std::vector<ShifterEvent>{ShifterEvent::battery(85), ShifterEvent::press(1)}));
}

TEST(ShifterHandle, SilentShifterIsReconnectedAndItsOldSessionEnds) {
  Paired p;
  ASSERT_TRUE(p.handle);
  const int connects = p.click.peripheral->calls(FakeOp::Connect);
  // The connection itself stays up and only one probe goes unanswered. The old stream therefore
  // does not end by itself; supervision has to abort the task that reads it.
  p.click.peripheral->hang(FakeOp::IsConnected, 1);
  const auto took = p.advance_until([&] { return p.click.peripheral->calls(FakeOp::Connect) > connects; }, 10s);
  // The time covers the sleep before the probe and the wait for its answer; the search and the
  // connect that follow take none.
  EXPECT_EQ(took, 3s);
  p.rt.run_until_idle();
  EXPECT_EQ(p.handle->link_status(), LinkStatus::connected);
  // The old stream never ended, but its task is gone: one press, one event.
  EXPECT_EQ(p.click.peripheral->open_streams(), 1);
  auto events = p.handle->subscribe_events();
  p.click.buttons(pressed({5}));
  p.rt.run_until_idle();
  EXPECT_EQ(drain(events), (std::vector<ShifterEvent>{ShifterEvent::press(click_press_easier)}));
}

TEST(ShifterHandle, ReconnectionWaitsGrowAndResetAfterAConnect) {
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.handle);
  // Eight failures and then a success make nine connects with eight gaps between them. The waits
  // double from 500 ms; after 16 s the next would be 32 s, and the limit of 30 s holds it there.
  p.click.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"), 8);
  p.click.peripheral->drop_connection();

  auto connect_times = [&](std::size_t wanted, int max_steps) {
    std::vector<async::Instant> times;
    int seen = p.click.peripheral->calls(FakeOp::Connect);
    for (int step = 0; step < max_steps && times.size() < wanted; ++step) {
      p.rt.advance(50ms);
      const int now_calls = p.click.peripheral->calls(FakeOp::Connect);
      if (now_calls > seen) {
        seen = now_calls;
        times.push_back(p.rt.clock().now());
        // The last wanted connect is the one that succeeds, so the status is checked only for
        // those before it.
        if (times.size() < wanted) {
          EXPECT_EQ(p.handle->link_status(), LinkStatus::not_connected);
        }
      }
    }
    std::vector<async::Duration> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
  };
  EXPECT_EQ(connect_times(9, 3000), (std::vector<async::Duration>{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  p.rt.run_until_idle();
  EXPECT_EQ(p.handle->link_status(), LinkStatus::connected);
  EXPECT_EQ(capture.find("quillmost_hardware::ble", "device connection attempt failed").size(), 8U);

  // A connect that succeeds resets the delay even when its session fails.
  p.click.peripheral->fail(FakeOp::Subscribe, ble::BluetoothError::not_connected(), 1);
  p.click.peripheral->drop_connection();
  // 200 steps are 10 s; had the 30 s wait still been in force, the second connect would not have
  // come in that time.
  EXPECT_EQ(connect_times(2, 200), (std::vector<async::Duration>{500ms}));
  const auto warnings = capture.find(click_target, "the Click connected but its session did not open");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].field("error"), "Not connected");
  p.rt.run_until_idle();
  EXPECT_EQ(p.handle->link_status(), LinkStatus::connected);
}

TEST(ShifterHandle, DisconnectDuringBackoffEndsSupervision) {
  Paired p;
  ASSERT_TRUE(p.handle);
  p.click.peripheral->fail(FakeOp::Connect, ble::BluetoothError::runtime("busy"));
  p.click.peripheral->drop_connection();
  p.rt.advance(6s);  // noticed; attempts fail; waiting
  const int disconnects = p.click.peripheral->calls(FakeOp::Disconnect);
  const int connects = p.click.peripheral->calls(FakeOp::Connect);
  p.rt.block_on(p.handle->disconnect());
  EXPECT_EQ(p.handle->link_status(), LinkStatus::not_connected);
  EXPECT_EQ(p.click.peripheral->calls(FakeOp::Disconnect), disconnects);  // no link held: no request
  // Four times the longest wait between attempts, so a supervision that had survived would have
  // tried again.
  p.rt.advance(120s);
  EXPECT_EQ(p.click.peripheral->calls(FakeOp::Connect), connects);
}

TEST(ShifterHandle, DisconnectLetsGoOfTheLink) {
  Paired p;
  ASSERT_TRUE(p.handle);
  p.rt.block_on(p.handle->disconnect());
  EXPECT_FALSE(p.click.peripheral->connected());
  EXPECT_EQ(p.handle->link_status(), LinkStatus::not_connected);
  EXPECT_EQ(p.handle->battery_pct(), 85);  // the last known value stays
}

TEST(ShifterHandle, DropStopsTasksWithoutADisconnectRequest) {
  Paired p;
  ASSERT_TRUE(p.handle);
  auto events = p.handle->subscribe_events();
  p.handle.reset();
  p.rt.run_until_idle();
  EXPECT_EQ(p.click.peripheral->calls(FakeOp::Disconnect), 0);
  EXPECT_EQ(p.click.peripheral->open_streams(), 0);
  auto r = events.try_recv();
  ASSERT_FALSE(r);
  // Closed means that no sender is left. Both tasks hold one, so this also shows that their
  // coroutines have been destroyed and not merely stopped.
  EXPECT_TRUE(r.error().closed);
  const int connects = p.click.peripheral->calls(FakeOp::Connect);
  p.click.peripheral->drop_connection();
  // Long enough for many probes; with supervision gone, none takes place and the dropped
  // connection is not taken up again.
  p.rt.advance(60s);
  EXPECT_EQ(p.click.peripheral->calls(FakeOp::Connect), connects);
}

}  // namespace
}  // namespace quillmost::hardware
