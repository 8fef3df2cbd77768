/*
 * Runs device searches against a fake Bluetooth adapter and a test clock. Each World holds one
 * search; a test adds peripherals, starts the search, makes the adapter emit events and compares
 * the entries listed. Events are handled by the search's own task, so the runtime has to run until
 * idle before the list is read. The cases cover recognition for each kind, order and expiry,
 * unusable events, failed starts and the end of the task.
 */
#include "hardware/device_search.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "hardware/ftms.hpp"
#include "platform/ble/fake_central.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::CentralEvent;
using ble::CentralEventKind;
using ble::FakeOp;

ble::PeripheralId id_of(std::uint8_t last) { return ble::PeripheralId({0xC8, 0x3F, 0x26, 0x0A, 0x11, last}); }
std::string text_of(std::uint8_t last) { return id_of(last).to_string(); }

// The order of members matters: the adapter is made from central, so central comes first, and the
// search is destroyed before the adapter, central and the runtime that its task runs on.
struct World {
  async::TestRuntime rt;
  ble::FakeCentral central;
  std::shared_ptr<ble::FakeAdapter> adapter = central.add_adapter();
  DeviceSearch search;

  explicit World(DeviceKind kind) : search(new_device_search(kind)) {}

  // Added as already seen, so starting the scan does not announce the device; it is listed only
  // after a later event such as hear().
  void add(std::uint8_t last, ble::PeripheralProperties ad) { adapter->add_peripheral(id_of(last), std::move(ad), true); }
  void start() {
    auto started = rt.block_on(start_search(search, central, rt.clock()));
    ASSERT_TRUE(started) << started.error();
    // Lets the spawned scan task run until it waits for its first event.
    rt.run_until_idle();
  }
  void hear(std::uint8_t last, CentralEventKind kind = CentralEventKind::DeviceUpdated) {
    adapter->emit(CentralEvent::about(kind, id_of(last)));
    rt.run_until_idle();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The const_cast is there to reach the runtime's clock from a const method; only the time is
    // read.
    for (const auto& e : search_entries(search, const_cast<World*>(this)->rt.clock().now())) out.push_back(e.name);
    return out;
  }
};

ble::PeripheralProperties ad(std::optional<std::string> name, std::optional<std::int16_t> rssi,
                             std::vector<Uuid> services) {
  return ble::PeripheralProperties{.local_name = std::move(name), .rssi = rssi, .services = std::move(services)};
}

// The first name loses its surrounding blanks, and -65 dBm lies between -60 and -70, which gives 3
// bars. The second strap has neither name nor RSSI: its name is made from the end of its id (0x11,
// 0x02) and its bars stay empty. The power meter is heard but not recognised.
TEST(DeviceSearch, HeartRateEntriesWithNamesAndBars) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad(" Strap 1 ", -65, {uuids::heart_rate_service}));
  w.add(2, ad(std::nullopt, std::nullopt, {uuids::heart_rate_service}));
  w.add(3, ad("Power", -40, {uuids::cycling_power_service}));
  w.start();
  EXPECT_EQ(w.adapter->last_scan_filter()->services, (std::vector<Uuid>{uuids::heart_rate_service}));
  w.hear(1, CentralEventKind::DeviceDiscovered);
  w.hear(2, CentralEventKind::ServicesAdvertisement);
  w.hear(3);
  EXPECT_EQ(search_entries(w.search, w.rt.clock().now()),
            (std::vector<SearchEntry>{{text_of(1), "Strap 1", 3, false},
                                      {text_of(2), "Heart rate monitor 1:02", std::nullopt, false}}));
}

// The same seven devices are announced to a search of each kind. "Both" carries a heart rate and a
// fitness machine service and so appears in two lists; the trainer without a name is listed as
// "Unknown Trainer".
TEST(DeviceSearch, EachKindListsItsOwnDevices) {
  struct Case {
    DeviceKind kind;
    std::vector<Uuid> filter;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {DeviceKind::Trainer, {uuids::fitness_machine_service, uuids::cycling_power_service},
       {"Power only", "Both", "Unknown Trainer"}},
      {DeviceKind::HeartRate, {uuids::heart_rate_service}, {"Both", "Strap"}},
      {DeviceKind::Shifter, {}, {"Click (right)", "Click (left)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    World w(c.kind);
    w.add(1, ad("Power only", -50, {uuids::cycling_power_service}));
    w.add(2, ad("Both", -50, {uuids::heart_rate_service, uuids::fitness_machine_service}));
    w.add(3, ad("Strap", -50, {uuids::heart_rate_service}));
    w.add(4, ad(std::nullopt, -50, {uuids::fitness_machine_service}));
    auto right = ad("My Click", -50, {});
    // For shifters the manufacturer data decides and the advertised name is ignored: {10, 1} is
    // listed as "Click (right)" and unlocked, {11} below as "Click (left)" and locked, and {9} not
    // at all.
    right.manufacturer_data = {{0x094A, Bytes{10, 1}}};
    w.add(5, right);
    auto left = ad("Other", -50, {});
    left.manufacturer_data = {{0x094A, Bytes{11}}};
    w.add(6, left);
    auto not_a_shifter = ad("Ride", -50, {});
    not_a_shifter.manufacturer_data = {{0x094A, Bytes{9}}};
    w.add(7, not_a_shifter);
    w.start();
    EXPECT_EQ(w.search.filter(), c.filter);
    // Announced in the order of their ids, which is therefore the order of the expected names.
    for (std::uint8_t i = 1; i <= 7; ++i) w.hear(i, CentralEventKind::ManufacturerDataAdvertisement);
    EXPECT_EQ(w.names(), c.names);
    if (c.kind == DeviceKind::Shifter) {
      const auto entries = search_entries(w.search, w.rt.clock().now());
      ASSERT_EQ(entries.size(), 2U);
      EXPECT_FALSE(entries[0].locked);
      EXPECT_TRUE(entries[1].locked);
    }
  }
}

TEST(DeviceSearch, FirstHeardOrderAndTenSecondMemory) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad("First", -50, {uuids::heart_rate_service}));
  w.add(2, ad("Second", -50, {uuids::heart_rate_service}));
  w.start();
  const auto t0 = w.rt.clock().now();
  w.hear(1);
  w.rt.advance(1s);
  w.hear(2);
  w.rt.advance(1s);
  w.hear(1);  // heard again: keeps its place
  // The instant is an argument, so later moments can be asked about without advancing the clock.
  EXPECT_EQ(search_entries(w.search, t0 + 2s).size(), 2U);
  EXPECT_EQ(w.names(), (std::vector<std::string>{"First", "Second"}));
  // "Second" was last heard at 1 s: still listed at 10.9 s, gone at 11 s.
  EXPECT_EQ(search_entries(w.search, t0 + 10900ms).size(), 2U);
  // "Second" has now been silent for exactly 10 s and drops out; "First", heard again at 2 s, has
  // been silent for 9 s.
  EXPECT_EQ(search_entries(w.search, t0 + 11s).size(), 1U);
  EXPECT_EQ(search_entries(w.search, t0 + 11s)[0].name, "First");
  // An instant before the last hearing counts as no time at all.
  EXPECT_EQ(search_entries(w.search, t0).size(), 2U);
}

TEST(DeviceSearch, LastHeardAtZeroIsGoneAtTenSeconds) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad("Strap", -50, {uuids::heart_rate_service}));
  w.start();
  const auto t0 = w.rt.clock().now();
  w.hear(1);
  // 9.9 s of silence is inside the 10 s memory; the next check at exactly 10 s is outside it.
  EXPECT_EQ(search_entries(w.search, t0 + 9900ms).size(), 1U);
  EXPECT_TRUE(search_entries(w.search, t0 + 10s).empty());
}

TEST(DeviceSearch, SilentDeviceComesBackAtItsOldPlaceWithItsNewName) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad("Strap", -50, {uuids::heart_rate_service}));
  w.add(2, ad("Band", -50, {uuids::heart_rate_service}));
  w.start();
  w.hear(1);
  w.hear(2);
  // Longer than the memory of 10 s, so both devices drop out until they are heard again.
  w.rt.advance(12s);
  w.hear(2);
  EXPECT_EQ(w.names(), (std::vector<std::string>{"Band"}));
  auto p1 = w.rt.block_on(w.adapter->peripheral(id_of(1)));
  ASSERT_TRUE(p1);
  // Properties are read anew for each event, so the next hearing replaces the whole entry: new
  // name, and 1 bar for -90 dBm. The place in the order is kept from the first hearing.
  std::static_pointer_cast<ble::FakePeripheral>(*p1)->set_advertisement(ad("Strap two", -90, {uuids::heart_rate_service}));
  w.hear(1);
  const auto entries = search_entries(w.search, w.rt.clock().now());
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], (SearchEntry{text_of(1), "Strap two", 1, false}));
  EXPECT_EQ(entries[1].name, "Band");
}

TEST(DeviceSearch, SkipsWhatItCannotUse) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad("Strap", -50, {uuids::heart_rate_service}));
  w.start();
  // Events that are not about an advertisement.
  for (auto kind : {CentralEventKind::DeviceConnected, CentralEventKind::DeviceDisconnected,
                    CentralEventKind::DeviceServicesModified}) {
    w.hear(1, kind);
  }
  // This event concerns the adapter and no device, so there is no advertisement to look up.
  w.adapter->emit(CentralEvent::state_update(ble::AdapterState::PoweredOn));
  w.hear(9);  // an id the adapter does not know
  w.rt.run_until_idle();
  EXPECT_TRUE(w.names().empty());
  // Properties that cannot be read.
  auto p1 = std::static_pointer_cast<ble::FakePeripheral>(*w.rt.block_on(w.adapter->peripheral(id_of(1))));
  // Two different cases: here the read succeeds but has no properties, while the failure set below
  // makes one read return an error. Both must skip the event only.
  p1->set_properties_absent(true);
  w.hear(1);
  p1->set_properties_absent(false);
  p1->fail(FakeOp::Properties, ble::BluetoothError::not_connected(), 1);
  w.hear(1);
  EXPECT_TRUE(w.names().empty());
  // The same device is listed once its properties can be read, which proves that the scan task
  // survived everything before.
  w.hear(1);
  EXPECT_EQ(w.names(), (std::vector<std::string>{"Strap"}));
}

TEST(DeviceSearch, AdvertisementsFromTheAdapterAreHeard) {
  World w(DeviceKind::HeartRate);
  w.add(1, ad("Strap", -50, {uuids::heart_rate_service}));
  w.start();
  // Here the fake adapter produces the events itself instead of being handed one by hear().
  w.adapter->advertise();
  w.rt.run_until_idle();
  EXPECT_EQ(w.names(), (std::vector<std::string>{"Strap"}));
}

TEST(DeviceSearch, HearsTheDevicesItsScanFindsAsItStarts) {
  // The adapter announces a device once, when a scan first finds it; a strap
  // that is in range when the search starts is listed without waiting for a
  // later advertisement.
  World w(DeviceKind::HeartRate);
  // Not yet seen, so the fake adapter announces it when the scan starts. No hear() follows: the
  // strap is listed only if start_search subscribed to the events before it started the scan.
  w.adapter->add_peripheral(id_of(1), ad("Strap", -50, {uuids::heart_rate_service}), /*seen_now=*/false);
  w.adapter->add_peripheral(id_of(2), ad("Power", -50, {uuids::cycling_power_service}), /*seen_now=*/false);
  w.start();
  EXPECT_EQ(w.names(), (std::vector<std::string>{"Strap"}));
}

TEST(DeviceSearch, StartFailuresLeaveAnEmptyList) {
  {
    World w(DeviceKind::Trainer);
    w.adapter->fail(FakeOp::StartScan, ble::BluetoothError::runtime("radio off"));
    auto started = w.rt.block_on(start_search(w.search, w.central, w.rt.clock()));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Runtime Error: radio off");
    EXPECT_TRUE(search_entries(w.search, w.rt.clock().now()).empty());
    // The event stream was opened before the scan failed; it must be released when start_search
    // returns, with no task left holding it.
    EXPECT_EQ(w.adapter->open_event_streams(), 0);
  }
  {
    async::TestRuntime rt;
    ble::FakeCentral no_radio;
    auto search = new_device_search(DeviceKind::Shifter);
    auto started = rt.block_on(start_search(search, no_radio, rt.clock()));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no Bluetooth adapter found");
  }
  {
    // Without its event stream the scan task ends quietly.
    World w(DeviceKind::HeartRate);
    w.add(1, ad("Strap", -50, {uuids::heart_rate_service}));
    // Only the subscription fails. start() still expects success, and the device heard afterwards
    // never reaches the list.
    w.adapter->fail(FakeOp::Events, ble::BluetoothError::runtime("gone"));
    w.start();
    w.hear(1);
    EXPECT_TRUE(w.names().empty());
  }
}

TEST(DeviceSearch, DroppingTheSearchEndsItsTask) {
  World w(DeviceKind::HeartRate);
  w.start();
  EXPECT_EQ(w.adapter->open_event_streams(), 1);
  { auto gone = std::move(w.search); }
  // The search was moved into a local and destroyed at the closing brace. The runtime then runs on
  // so that the ended task can let go of its event stream before the count is checked.
  w.rt.run_until_idle();
  EXPECT_EQ(w.adapter->open_event_streams(), 0);
  EXPECT_TRUE(w.adapter->scanning());  // the search never stops the adapter's scan
}

}  // namespace
}  // namespace quillmost::hardware
