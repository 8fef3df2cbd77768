// One set of behaviour tests for every central the device code can be given:
// the in-process fake and the BlueZ backend (against the stand-in BlueZ on a
// private bus). A behaviour the device code relies on is written once here,
// so the fake cannot promise what BlueZ does not do, nor the other way round.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/async/runtime.hpp"
#include "common/async/time.hpp"
#include "common/testing/expected.hpp"
#include "platform/ble/assigned_numbers.hpp"
#include "platform/ble/bluez_central.hpp"
#include "platform/testing/bluez_stand_in.hpp"
#include "platform/ble/fake_central.hpp"

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;

const PeripheralId trainer_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
const PeripheralId strap_id({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
const PeripheralId keyboard_id({0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01});
// Both worlds serve exactly these bytes, and the control point test expects them back unchanged
// from a read.
const Bytes power_range{0x00, 0x00, 0xD0, 0x07, 0x01, 0x00};
// Acknowledges every control point request: Response Code, the request's op
// code, Success.
Bytes acknowledge(const Bytes& request) { return Bytes{0x80, request.empty() ? std::uint8_t{0} : request[0], 0x01}; }

// The scenario every backend builds: an adapter, an FTMS trainer whose
// control point acknowledges, a heart-rate strap that notifies, and a
// keyboard that advertises nothing of interest.
class World {
 public:
  virtual ~World() = default;
  virtual std::shared_ptr<Central> central() = 0;
  // Must come before add_devices(), which attaches its devices to this adapter.
  virtual void add_adapter() = 0;
  virtual void add_devices() = 0;
  virtual void strap_notifies(Bytes value) = 0;
  virtual void strap_moves_away(std::int16_t rssi) = 0;
  virtual void strap_disappears() = 0;
  virtual void trainer_drops_link() = 0;
  virtual void refuse_connections_as_not_permitted() = 0;
  // As the radio sees it.
  virtual bool trainer_connected() = 0;
  // Only the writes to the control point, in the order they were recorded; writes to other
  // characteristics are left out.
  virtual std::vector<Bytes> trainer_control_writes() = 0;
};

// Drives the in-process fake directly through the handles it keeps, with no bus in between. The
// device methods use handles that add_devices() fills, so they need it to have run.
class FakeWorld final : public World {
 public:
  std::shared_ptr<Central> central() override { return central_; }
  void add_adapter() override { adapter_ = central_->add_adapter(); }
  void add_devices() override {
    trainer_ = adapter_->add_peripheral(
        trainer_id, {.local_name = "Trainer", .rssi = -55, .services = {uuids::fitness_machine_service}});
    trainer_->add_service(uuids::fitness_machine_service,
                          {{uuids::indoor_bike_data, CharPropFlags::Notify},
                           {uuids::supported_power_range, CharPropFlags::Read, power_range},
                           {uuids::fitness_machine_control_point, CharPropFlags::Write | CharPropFlags::Indicate},
                           {uuids::fitness_machine_status, CharPropFlags::Notify}});
    std::weak_ptr<FakePeripheral> weak = trainer_;  // the handler lives in the peripheral
    // The handler raises the answer itself: a write of {0x00} notifies {0x80, 0x00, 0x01}. It
    // holds the trainer weakly because a shared handle stored inside the trainer would keep it
    // alive for good.
    trainer_->on_write(uuids::fitness_machine_control_point, [weak](ByteView v, WriteType) {
      if (auto trainer = weak.lock()) {
        trainer->notify(uuids::fitness_machine_control_point, acknowledge(Bytes(v.begin(), v.end())));
      }
      // An empty optional reports no error, so the write itself succeeds.
      return std::optional<BluetoothError>{};
    });
    strap_ = adapter_->add_peripheral(strap_id,
                                      {.local_name = "Strap", .rssi = -60, .services = {uuids::heart_rate_service}});
    strap_->add_service(uuids::heart_rate_service, {{uuids::heart_rate_measurement, CharPropFlags::Notify}});
    // The handle is not kept, since no test drives the keyboard; it is there only to be left out
    // by the scan filters.
    adapter_->add_peripheral(keyboard_id, {.local_name = "Keyboard", .rssi = -40, .services = {sig_uuid(0x1812)}});
  }
  void strap_notifies(Bytes value) override { strap_->notify(uuids::heart_rate_measurement, std::move(value)); }
  void strap_moves_away(std::int16_t rssi) override {
    // Changes a copy of the current advertisement, so the name and services stay as they were and
    // only the signal strength differs.
    auto ad = strap_->advertisement();
    ad.rssi = rssi;
    strap_->set_advertisement(ad);
  }
  void strap_disappears() override { adapter_->remove_peripheral(strap_id); }
  void trainer_drops_link() override { trainer_->drop_connection(); }
  void refuse_connections_as_not_permitted() override {
    // Set on the trainer alone; the BlueZ world names the Connect method without a device. Tests
    // should therefore use this only with the trainer.
    trainer_->fail(FakeOp::Connect, BluetoothError::permission_denied());
  }
  bool trainer_connected() override { return trainer_->connected(); }
  std::vector<Bytes> trainer_control_writes() override {
    std::vector<Bytes> out;
    for (const auto& w : trainer_->writes()) {
      if (w.uuid == uuids::fitness_machine_control_point) out.push_back(w.value);
    }
    return out;
  }

 private:
  // Made together with the world, so that central() works before any adapter exists, as the test
  // of an empty system needs.
  std::shared_ptr<FakeCentral> central_ = std::make_shared<FakeCentral>();
  std::shared_ptr<FakeAdapter> adapter_;
  std::shared_ptr<FakePeripheral> trainer_;
  std::shared_ptr<FakePeripheral> strap_;
};

class BluezWorld final : public World {
 public:
  // bluez_ needs the bus address, which works because bus_ is declared, and so initialised, before
  // it.
  explicit BluezWorld(std::unique_ptr<testing::PrivateBus> bus)
      : bus_(std::move(bus)), bluez_(std::make_unique<testing::BluezStandIn>(bus_->address())) {
    BluezOptions options;
    options.bus_address = bus_->address();
    options.call_timeout = 5s;
    central_ = make_bluez_central(options);
  }
  std::shared_ptr<Central> central() override { return central_; }
  void add_adapter() override { bluez_->add_adapter("hci0"); }
  void add_devices() override {
    // Names, signal strengths, services and characteristics must stay in step with
    // FakeWorld::add_devices(), because the same expectations run against both. Here the
    // properties are BlueZ's flag strings, so the backend has to turn {"write", "indicate"} into
    // the Write and Indicate bits that the tests check.
    testing::StandInDevice trainer{
        .address = trainer_id.to_string(),
        .name = "Trainer",
        .rssi = -55,
        .uuids = {uuids::fitness_machine_service},
        .services = {{uuids::fitness_machine_service,
                      {{uuids::indoor_bike_data, {"notify"}, {}},
                       {uuids::supported_power_range, {"read"}, power_range},
                       {uuids::fitness_machine_control_point, {"write", "indicate"}, {}},
                       {uuids::fitness_machine_status, {"notify"}, {}}}}}};
    bluez_->add_device("hci0", trainer);
    // Unlike the fake's handler, this one does not notify by itself: it returns the bytes of the
    // answer.
    bluez_->on_write(trainer_id.to_string(), uuids::fitness_machine_control_point,
                     [](const Bytes& v) { return std::optional<Bytes>(acknowledge(v)); });
    bluez_->add_device("hci0", {.address = strap_id.to_string(),
                                .name = "Strap",
                                .rssi = -60,
                                .uuids = {uuids::heart_rate_service},
                                .services = {{uuids::heart_rate_service,
                                              {{uuids::heart_rate_measurement, {"notify"}, {}}}}}});
    bluez_->add_device("hci0",
                       {.address = keyboard_id.to_string(), .name = "Keyboard", .rssi = -40, .uuids = {sig_uuid(0x1812)}});
  }
  void strap_notifies(Bytes value) override {
    bluez_->notify(strap_id.to_string(), uuids::heart_rate_measurement, std::move(value));
  }
  void strap_moves_away(std::int16_t rssi) override { bluez_->set_rssi(strap_id.to_string(), rssi); }
  void strap_disappears() override { bluez_->remove_device(strap_id.to_string()); }
  void trainer_drops_link() override { bluez_->drop_connection(trainer_id.to_string()); }
  void refuse_connections_as_not_permitted() override {
    // error_from_dbus turns this error name into permission_denied() and drops the message, so the
    // test reads the same text as from the fake.
    bluez_->fail("Device1.Connect", "org.bluez.Error.NotPermitted", "Operation not permitted");
  }
  bool trainer_connected() override { return bluez_->connected(trainer_id.to_string()); }
  std::vector<Bytes> trainer_control_writes() override {
    std::vector<Bytes> out;
    for (const auto& w : bluez_->writes(trainer_id.to_string())) {
      if (w.uuid == uuids::fitness_machine_control_point) out.push_back(w.value);
    }
    return out;
  }

 private:
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::BluezStandIn> bluez_;
  std::shared_ptr<Central> central_;
};

// The parameter names the backend, and every test body runs once for each. Tests are plain
// sequential code: each coroutine goes through run(), and the streams are read with next(),
// silent() and event().
class CentralBehaviour : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "fake") {
      world_ = std::make_unique<FakeWorld>();
    } else {
      std::string why;
      auto bus = testing::PrivateBus::start("", &why);
      // A machine that cannot start a private bus skips the BlueZ half instead of failing it. The
      // skip returns from SetUp() with world_ still null, which the reset in TearDown() accepts.
      if (!bus) GTEST_SKIP() << "no private D-Bus bus: " << why;
      world_ = std::make_unique<BluezWorld>(std::move(bus));
    }
  }
  void TearDown() override {
    world_.reset();  // the central and its handles go before the runtime
  }

  template <class T>
  T run(asio::awaitable<T> body) {
    // Blocks the test's thread until the coroutine has finished, so the steps of a test follow one
    // another and references passed to the coroutine stay valid meanwhile.
    return quillmost::testing::value_of(rt_.block_on(std::move(body)));
  }

  // The world with its adapter and devices, and the adapter's handle.
  std::shared_ptr<Adapter> adapter_with_devices() {
    world_->add_adapter();
    world_->add_devices();
    auto adapters = run(world_->central()->adapters());
    // Throws because GoogleTest's ASSERT macros return without a value, so they cannot be used in
    // a helper that returns one.
    if (!adapters || adapters->empty()) throw std::runtime_error("no adapter");
    return adapters->front();
  }

  // Scans with the filter until the peripheral is listed (BlueZ reports what
  // it found a moment after the scan started), and answers it.
  std::shared_ptr<Peripheral> find(const std::shared_ptr<Adapter>& adapter, std::vector<Uuid> filter,
                                   PeripheralId id) {
    // The lambda captures nothing and takes its state as parameters, because a coroutine copies
    // its parameters into its frame, while captures stay behind in the lambda object.
    return run([](std::shared_ptr<Adapter> a, std::vector<Uuid> f, PeripheralId id) -> asio::awaitable<std::shared_ptr<Peripheral>> {
      ScanFilter filter{f};
      auto started = co_await a->start_scan(filter);
      if (!started) throw std::runtime_error(started.error().text());
      auto& clock = async::SteadyClock::instance();
      const auto until = clock.now() + 3s;
      // Asks every 10 ms for up to 3 s. Errors from peripheral() are expected until the scan has
      // seen the device, so they only lead to another round.
      while (clock.now() < until) {
        auto p = co_await a->peripheral(id);
        if (p) {
          co_await a->stop_scan();
          co_return *p;
        }
        co_await clock.sleep_for(10ms);
      }
      co_await a->stop_scan();
      // A device that never shows up gives null, which a test can assert on, while a scan that
      // does not start throws. Both ways out of the loop stop the scan first, so no test inherits
      // a running one.
      co_return nullptr;
    }(adapter, std::move(filter), id));
  }

  std::shared_ptr<Peripheral> connected(const std::shared_ptr<Adapter>& adapter, std::vector<Uuid> filter,
                                        PeripheralId id) {
    auto p = find(adapter, std::move(filter), id);
    if (!p) throw std::runtime_error("not found: " + id.to_string());
    auto ok = run([](std::shared_ptr<Peripheral> p) -> asio::awaitable<std::expected<void, BluetoothError>> {
      auto c = co_await p->connect();
      // Stops at the first error, since discovery needs the connection.
      if (!c) co_return c;
      co_return co_await p->discover_services();
    }(p));
    if (!ok) throw std::runtime_error(ok.error().text());
    return p;
  }

  // The stream's next item within 3 s: the item, nothing when it ended, or
  // a test failure when it stays silent.
  template <class T>
  std::optional<T> next(Stream<T>& stream) {
    // The result has two layers: the outer one says whether the wait ran out, the inner one is
    // empty when the stream ended.
    auto r = run([](Stream<T>& s) -> asio::awaitable<std::expected<std::optional<T>, async::TimedOut>> {
      co_return co_await async::with_timeout(async::SteadyClock::instance(), 3s, s.next());
    }(stream));
    // Silence throws, so an empty answer from next() can only mean that the stream ended. The
    // tests of disconnecting rely on this difference.
    if (!r) throw std::runtime_error("the stream stayed silent for 3 s");
    return std::move(*r);
  }

  // Whether the stream stays silent for a moment.
  template <class T>
  bool silent(Stream<T>& stream) {
    auto r = run([](Stream<T>& s) -> asio::awaitable<std::expected<std::optional<T>, async::TimedOut>> {
      co_return co_await async::with_timeout(async::SteadyClock::instance(), 200ms, s.next());
    }(stream));
    // Only a time-out counts as silence: an item or the end of the stream both answer false. An
    // item that does arrive is taken from the stream and lost to later reads.
    return !r.has_value();
  }

  // The first event of `kind` about `id` within 3 s.
  std::optional<CentralEvent> event(EventStream& events, std::function<bool(const CentralEvent&)> wanted) {
    // Events that do not match are taken and dropped, so a test that waits for two events must ask
    // for them in their order of arrival. Each wait has its own 3 s, which starts anew after an
    // unrelated event.
    for (;;) {
      auto e = next(events);
      if (!e) return std::nullopt;
      if (wanted(*e)) return e;
    }
  }

  // Declared before world_, so it is destroyed after it, and the central never outlives the
  // runtime its coroutines run on.
  async::Runtime rt_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<World> world_;
};

TEST_P(CentralBehaviour, ASystemWithoutAdaptersListsNone) {
  auto adapters = run(world_->central()->adapters());
  // Having no adapter is a success with an empty list, not an error.
  ASSERT_TRUE(adapters) << adapters.error().text();
  EXPECT_TRUE(adapters->empty());
}

TEST_P(CentralBehaviour, AScanFindsWhatItsFilterMatchesWithTheAdvertisement) {
  auto adapter = adapter_with_devices();
  // Opened before the scan, because a receiver sees only events from its opening on; after find()
  // the discovery event would already have passed.
  auto events = run(adapter->events());
  ASSERT_TRUE(events);

  // The trainer advertises only the first of these two services, so this also checks that one
  // match is enough.
  auto trainer = find(adapter, {uuids::fitness_machine_service, uuids::cycling_power_service}, trainer_id);
  ASSERT_TRUE(trainer);
  EXPECT_EQ(trainer->id(), trainer_id);
  auto props = run(trainer->properties());
  // The first check is that the operation succeeded, the second that an advertisement has been
  // seen at all.
  ASSERT_TRUE(props && *props);
  EXPECT_EQ((*props)->local_name, "Trainer");
  EXPECT_EQ((*props)->rssi, -55);
  EXPECT_EQ((*props)->services, std::vector<Uuid>{uuids::fitness_machine_service});

  auto discovered = event(*events, [](const CentralEvent& e) {
    return e.kind == CentralEventKind::DeviceDiscovered && e.id == trainer_id;
  });
  EXPECT_TRUE(discovered);

  // Neither the strap nor the keyboard matched the filter.
  auto listed = run(adapter->peripherals());
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) EXPECT_EQ(p->id(), trainer_id);
  auto strap = run(adapter->peripheral(strap_id));
  ASSERT_FALSE(strap);
  EXPECT_EQ(strap.error().text(), "Device not found");
}

TEST_P(CentralBehaviour, TheControlPointAnswersARequestWithAnIndication) {
  auto adapter = adapter_with_devices();
  auto trainer = connected(adapter, {uuids::fitness_machine_service}, trainer_id);
  EXPECT_TRUE(world_->trainer_connected());

  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);
  auto bike = find_characteristic(*trainer, uuids::indoor_bike_data);
  auto range = find_characteristic(*trainer, uuids::supported_power_range);
  ASSERT_TRUE(cp && bike && range);
  EXPECT_TRUE(has(cp->properties, CharPropFlags::Write | CharPropFlags::Indicate));
  EXPECT_EQ(cp->service_uuid, uuids::fitness_machine_service);
  // Only the strap serves this characteristic, so finding it here would mean that devices get
  // mixed up.
  EXPECT_FALSE(find_characteristic(*trainer, uuids::heart_rate_measurement));

  // Opened before subscribing and writing, so that the indication cannot arrive ahead of its
  // receiver.
  auto stream = run(trainer->notifications());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run(trainer->subscribe(*cp)));
  ASSERT_TRUE(run(trainer->subscribe(*bike)));
  auto value = run(trainer->read(*range));
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value, power_range);

  const Bytes request_control{0x00};
  auto written = run(trainer->write(*cp, request_control, WriteType::WithResponse));
  ASSERT_TRUE(written) << written.error().text();
  auto indication = next(*stream);
  ASSERT_TRUE(indication);
  // Indications arrive on the same stream as notifications. Two characteristics are subscribed, so
  // the UUID shows which one spoke; the middle byte repeats the op code 0x00 of the request.
  EXPECT_EQ(*indication, (Notification{uuids::fitness_machine_control_point, {0x80, 0x00, 0x01}}));
  // Comparing the whole list checks that the request reached the device unchanged and exactly
  // once.
  EXPECT_EQ(world_->trainer_control_writes(), std::vector<Bytes>{request_control});
}

TEST_P(CentralBehaviour, NotificationsArriveInOrderOnlyWhileSubscribed) {
  auto adapter = adapter_with_devices();
  auto strap = connected(adapter, {uuids::heart_rate_service}, strap_id);
  auto hr = find_characteristic(*strap, uuids::heart_rate_measurement);
  ASSERT_TRUE(hr);
  auto stream = run(strap->notifications());
  ASSERT_TRUE(stream);

  // Each notification in this test has a value of its own, so one that is delivered late or out of
  // order shows up as a wrong value further down.
  world_->strap_notifies({0x00, 0x47});  // not subscribed yet: never arrives
  EXPECT_TRUE(silent(*stream));

  ASSERT_TRUE(run(strap->subscribe(*hr)));
  world_->strap_notifies({0x00, 0x48});
  world_->strap_notifies({0x06, 0x50});
  auto first = next(*stream);
  auto second = next(*stream);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, (Bytes{0x00, 0x48}));
  EXPECT_EQ(second->value, (Bytes{0x06, 0x50}));
  EXPECT_EQ(second->uuid, uuids::heart_rate_measurement);

  ASSERT_TRUE(run(strap->unsubscribe(*hr)));
  world_->strap_notifies({0x00, 0x49});
  // Since silent() answers false for an ended stream, this also checks that unsubscribing leaves
  // the stream open.
  EXPECT_TRUE(silent(*stream));
}

TEST_P(CentralBehaviour, ADeviceThatDisappearsEndsItsStreamAndIsGone) {
  auto adapter = adapter_with_devices();
  auto strap = connected(adapter, {uuids::heart_rate_service}, strap_id);
  // Both receivers are opened while the strap is still there: events are not replayed, and
  // notifications() fails without a connection.
  auto events = run(adapter->events());
  auto stream = run(strap->notifications());
  ASSERT_TRUE(events && stream);

  world_->strap_disappears();
  EXPECT_FALSE(next(*stream).has_value());  // ended
  EXPECT_TRUE(event(*events, [](const CentralEvent& e) {
    return e.kind == CentralEventKind::DeviceDisconnected && e.id == strap_id;
  }));
  auto probe = run(strap->is_connected());
  EXPECT_FALSE(probe && *probe);  // an error or false: not connected
  // The old handle can still be used after the device has gone, but connecting through it must
  // report the missing device and not a lost connection.
  auto again = run(strap->connect());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Device not found");
  EXPECT_FALSE(run(adapter->peripheral(strap_id)));
}

TEST_P(CentralBehaviour, OperationsNeedAConnectionAndAServedCharacteristic) {
  auto adapter = adapter_with_devices();
  auto trainer = find(adapter, {uuids::fitness_machine_service}, trainer_id);
  ASSERT_TRUE(trainer);
  // Built by hand, because nothing has been discovered to look it up in. The trainer does serve
  // it, so the missing connection is the only reason for the read to fail.
  const Characteristic range{uuids::supported_power_range, uuids::fitness_machine_service, CharPropFlags::Read, {}};
  EXPECT_EQ(run(trainer->read(range)).error().text(), "Not connected");
  EXPECT_EQ(run(trainer->notifications()).error().text(), "Not connected");
  EXPECT_TRUE(trainer->services().empty());  // nothing discovered yet

  ASSERT_TRUE(run(trainer->connect()));
  ASSERT_TRUE(run(trainer->discover_services()));
  // Neither world gives the trainer this characteristic, so even a connected and discovered device
  // has to refuse it.
  const Characteristic weight{uuids::weight, uuids::fitness_machine_service, CharPropFlags::Read, {}};
  EXPECT_EQ(run(trainer->read(weight)).error().text(), "No such characteristic");
}

TEST_P(CentralBehaviour, OnlyACharacteristicThatNotifiesOrIndicatesCanBeSubscribed) {
  auto adapter = adapter_with_devices();
  auto trainer = connected(adapter, {uuids::fitness_machine_service}, trainer_id);
  auto range = find_characteristic(*trainer, uuids::supported_power_range);  // read only
  ASSERT_TRUE(range);
  auto refused = run(trainer->subscribe(*range));
  ASSERT_FALSE(refused);
  // Compares the kind and not the text, which leaves the wording to each backend.
  EXPECT_EQ(refused.error().kind(), BluetoothErrorKind::NotSupported);
  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);  // indicates
  ASSERT_TRUE(cp);
  // The control point offers Indicate but not Notify, so either of the two has to be enough for a
  // subscription.
  EXPECT_TRUE(run(trainer->subscribe(*cp)));
}

TEST_P(CentralBehaviour, DisconnectingEndsTheStreamAndMayBeRepeated) {
  auto adapter = adapter_with_devices();
  auto trainer = connected(adapter, {uuids::fitness_machine_service}, trainer_id);
  auto stream = run(trainer->notifications());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run(trainer->disconnect()));
  EXPECT_FALSE(next(*stream).has_value());
  EXPECT_FALSE(world_->trainer_connected());
  auto probe = run(trainer->is_connected());
  // Unlike for a device that has disappeared, the question itself must succeed here and answer
  // false.
  ASSERT_TRUE(probe);
  EXPECT_FALSE(*probe);
  EXPECT_TRUE(run(trainer->disconnect()));
}

TEST_P(CentralBehaviour, ALinkThatDropsEndsTheStreamAndIsAnnounced) {
  auto adapter = adapter_with_devices();
  auto trainer = connected(adapter, {uuids::fitness_machine_service}, trainer_id);
  auto events = run(adapter->events());
  auto stream = run(trainer->notifications());
  ASSERT_TRUE(events && stream);
  // The device side ends the link, with no disconnect() from the caller, so the backend has to
  // notice by itself, end the stream and announce it.
  world_->trainer_drops_link();
  EXPECT_FALSE(next(*stream).has_value());
  EXPECT_TRUE(event(*events, [](const CentralEvent& e) {
    return e.kind == CentralEventKind::DeviceDisconnected && e.id == trainer_id;
  }));
  // It can be connected again.
  ASSERT_TRUE(run(trainer->connect()));
  // Discovery is run again for the new connection before the control point is looked up.
  ASSERT_TRUE(run(trainer->discover_services()));
  EXPECT_TRUE(find_characteristic(*trainer, uuids::fitness_machine_control_point));
}

TEST_P(CentralBehaviour, ARefusedConnectionReadsPermissionDenied) {
  auto adapter = adapter_with_devices();
  auto trainer = find(adapter, {uuids::fitness_machine_service}, trainer_id);
  ASSERT_TRUE(trainer);
  // Set only after the device was found, so that the scan runs normally and connect() is the step
  // that fails.
  world_->refuse_connections_as_not_permitted();
  auto c = run(trainer->connect());
  ASSERT_FALSE(c);
  // message() puts a prefix before the wording; the other tests compare text(), which comes
  // without it.
  EXPECT_EQ(c.error().message(), "bluetooth error: Permission denied");
  EXPECT_FALSE(world_->trainer_connected());
}

TEST_P(CentralBehaviour, AnAdvertisementChangeIsAnAdvertisementEvent) {
  auto adapter = adapter_with_devices();
  auto strap = find(adapter, {uuids::heart_rate_service}, strap_id);
  ASSERT_TRUE(strap);
  // find() has stopped its scan by now, so the change below must be announced without a scan
  // running.
  auto events = run(adapter->events());
  ASSERT_TRUE(events);
  world_->strap_moves_away(-80);
  auto e = event(*events, [](const CentralEvent& e) { return e.is_advertisement() && e.id == strap_id; });
  ASSERT_TRUE(e);
  auto props = run(strap->properties());
  ASSERT_TRUE(props && *props);
  // Read after the event has arrived: by then the handle must already show the new strength, not
  // the -60 it was added with.
  EXPECT_EQ((*props)->rssi, -80);
}

// The parameter doubles as the suffix of the test name, so it may hold only letters, digits and
// underscores. SetUp() takes every value other than "fake" for BlueZ, so a further backend needs a
// branch there as well.
INSTANTIATE_TEST_SUITE_P(Backends, CentralBehaviour, ::testing::Values("fake", "bluez"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace quillmost::platform::ble
