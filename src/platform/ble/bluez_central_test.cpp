// The BlueZ backend's own behaviour (what the fake has no counterpart for):
// how BlueZ's errors read, the adapter being off, links nobody holds, time
// limits, BlueZ going away, and signals from impostors. The behaviour shared
// with the fake is in central_behaviour_test.cpp.

#include "platform/ble/bluez_central.hpp"

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/async/runtime.hpp"
#include "common/async/time.hpp"
#include "common/testing/expected.hpp"
#include "common/testing/wait.hpp"
#include "platform/ble/assigned_numbers.hpp"
#include "platform/ble/bluez_dbus.hpp"
#include "platform/testing/bluez_stand_in.hpp"
#include "platform/ble/bluez_values.hpp"
#include "platform/ble/open_central.hpp"

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;
using quillmost::testing::eventually;

// The same six bytes as trainer_address below, in the same order: tests add the device by its text
// address and look it up by this id, so the two must change together.
const PeripheralId trainer_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
const std::string trainer_address = "C8:3F:26:0A:11:7B";

// One service with two characteristics. The readable one holds six bytes, which the abandoned read
// test checks as the size of its second read; the control point accepts both write types, which
// the write test relies on.
testing::StandInDevice trainer_device() {
  return {.address = trainer_address,
          .name = "Trainer",
          .rssi = -55,
          .uuids = {uuids::fitness_machine_service},
          .services = {{uuids::fitness_machine_service,
                        {{uuids::supported_power_range, {"read"}, {0x00, 0x00, 0xD0, 0x07, 0x01, 0x00}},
                         {uuids::fitness_machine_control_point, {"write", "write-without-response", "indicate"}, {}}}}}};
}

// ---------------------------------------------------------------- plain values

TEST(BluezValues, BluezErrorsReadAsTheLayersTexts) {
  struct Case {
    const char* name;
    const char* message;
    const char* text;
  };
  // The rows cover the two sources of the text. Some errors have a fixed text whatever the message
  // says, so NotAuthorized works with an empty one. The others pass BlueZ's message on, and when
  // that is empty the error's name takes its place, as in the InvalidArguments row.
  const Case cases[] = {
      {"org.bluez.Error.NotPermitted", "Operation not permitted", "Permission denied"},
      {"org.bluez.Error.NotAuthorized", "", "Permission denied"},
      {"org.freedesktop.DBus.Error.AccessDenied", "Rejected send message", "Permission denied"},
      {"org.freedesktop.DBus.Error.UnknownObject", "Unknown object '/org/bluez/hci0/dev_X'", "Device not found"},
      {"org.bluez.Error.DoesNotExist", "Does Not Exist", "Device not found"},
      {"org.bluez.Error.NotConnected", "Not Connected", "Not connected"},
      {"org.bluez.Error.NotSupported", "Operation is not supported",
       "The operation is not supported: Operation is not supported"},
      {"org.bluez.Error.NotReady", "Resource Not Ready", "Runtime Error: the Bluetooth adapter is powered off"},
      {"org.freedesktop.DBus.Error.NoReply", "Method call timed out", "Timed out after 25s"},
      {"org.freedesktop.DBus.Error.ServiceUnknown", "The name org.bluez was not provided",
       "No Bluetooth adapter available"},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", "", "No Bluetooth adapter available"},
      {"org.freedesktop.DBus.Error.Disconnected", "the bus connection has closed", "No Bluetooth adapter available"},
      {"org.bluez.Error.Failed", "le-connection-abort-by-local", "Runtime Error: le-connection-abort-by-local"},
      {"org.bluez.Error.InProgress", "Operation already in progress",
       "Runtime Error: Operation already in progress"},
      {"org.bluez.Error.InvalidArguments", "", "Runtime Error: org.bluez.Error.InvalidArguments"},
  };
  for (const auto& c : cases) {
    // The 25s is the call limit handed to the translation. It shows in the NoReply row alone, as
    // "Timed out after 25s"; the message that came with that error is dropped.
    EXPECT_EQ(bluez::error_from_dbus({c.name, c.message}, 25s).text(), c.text) << c.name;
  }
}

// A property whose D-Bus type is not the expected one must come out unset, neither converted nor
// failing the whole read. The well-typed entries beside it must still come through, so one odd
// property cannot hide a device.
TEST(BluezValues, PropertiesOfAnotherTypeAreLeftOut) {
  std::map<std::string, sdbus::Variant> dict{
      {"Address", sdbus::Variant(std::string("C8:3F:26:0A:11:7B"))},
      {"RSSI", sdbus::Variant(std::int32_t{-55})},  // BlueZ sends an int16
      {"Name", sdbus::Variant(std::uint32_t{7})},
      {"UUIDs", sdbus::Variant(std::vector<std::string>{"00001826-0000-1000-8000-00805f9b34fb"})},
      {"ManufacturerData",
       sdbus::Variant(std::map<std::uint16_t, sdbus::Variant>{{0x094A, sdbus::Variant(std::vector<std::uint8_t>{10})},
                                                              {0x0001, sdbus::Variant(std::string("not bytes"))}})},
      {"Flags", sdbus::Variant(std::vector<std::string>{"read", "notify", "encrypt-read"})},
  };
  auto p = bluez::read_properties(dict);
  EXPECT_EQ(p.address, "C8:3F:26:0A:11:7B");
  // -55 is a plausible value, but it was packed as an int32, so it is left unset instead of being
  // narrowed to an int16.
  EXPECT_FALSE(p.rssi);
  EXPECT_FALSE(p.name);
  ASSERT_TRUE(p.uuids);
  EXPECT_EQ(p.uuids->size(), 1u);
  ASSERT_TRUE(p.manufacturer_data);
  // The filter works on single entries inside the map: 0x094A keeps its one byte, 0x0001 holds a
  // string and is dropped, and the property as a whole stays set.
  EXPECT_EQ(*p.manufacturer_data, (std::map<std::uint16_t, Bytes>{{0x094A, Bytes{10}}}));
  // "encrypt-read" adds no bit of its own, so three flag strings give just Read and Notify.
  EXPECT_EQ(bluez::flags_from(*p.flags), CharPropFlags::Read | CharPropFlags::Notify);
  EXPECT_TRUE(bluez::path_within("/org/bluez/hci0/dev_A", "/org/bluez/hci0"));
  // "/org/bluez/hci01" begins with the text "/org/bluez/hci0", so a bare prefix comparison would
  // take it for part of hci0. The match has to end at a path separator.
  EXPECT_FALSE(bluez::path_within("/org/bluez/hci01", "/org/bluez/hci0"));
}

// ---------------------------------------------------------------- on a private bus

class BluezCentralTest : public ::testing::Test {
 protected:
  // Each test gets a bus of its own, so faults, devices and call counts cannot leak between tests.
  // When no bus can be started the skip here keeps the test body from running.
  void SetUp() override {
    std::string why;
    bus_ = testing::PrivateBus::start("", &why);
    if (!bus_) GTEST_SKIP() << "no private D-Bus bus: " << why;
    bluez_ = std::make_unique<testing::BluezStandIn>(bus_->address());
  }
  // The central goes first, while the BlueZ it talks to is still on the bus, and the bus itself
  // follows later as a member. GoogleTest calls this after a skipped SetUp too, when both pointers
  // are still null, which reset() allows.
  void TearDown() override {
    central_.reset();
    bluez_.reset();
  }

  // Stores the central in central_ as well as returning it, because first_adapter() reads it from
  // there. Hence the form (central(), first_adapter()) in the tests: the comma operator guarantees
  // that the central exists before the adapter is asked for. A second call replaces the stored
  // central.
  std::shared_ptr<Central> central(std::chrono::milliseconds call_timeout = 5s) {
    BluezOptions options;
    options.bus_address = bus_->address();
    options.call_timeout = call_timeout;
    central_ = make_bluez_central(options);
    return central_;
  }

  template <class T>
  T run(asio::awaitable<T> body) {
    // block_on wraps the body's result in a layer of its own, and value_of takes that layer off,
    // so callers test exactly what the coroutine returned. The calling test thread blocks until
    // the body is done.
    return quillmost::testing::value_of(rt_.block_on(std::move(body)));
  }

  // Needs central() to have been called before. It throws because the ASSERT macros return void
  // and cannot be used in a function with a result; GoogleTest reports the exception as a failure
  // of the test.
  std::shared_ptr<Adapter> first_adapter() {
    auto adapters = run(central_->adapters());
    if (!adapters || adapters->empty()) throw std::runtime_error("no adapter");
    return adapters->front();
  }

  // A device BlueZ already knows (no scan needed).
  std::shared_ptr<Peripheral> known_trainer(const std::shared_ptr<Adapter>& adapter) {
    auto p = run(adapter->peripheral(trainer_id));
    if (!p) throw std::runtime_error(p.error().text());
    return *p;
  }

  template <class T>
  std::optional<T> next(Stream<T>& stream) {
    // The two layers keep two outcomes apart: the outer expected says whether anything came within
    // 3 s, the inner optional is empty when the stream has ended. The stream is a parameter and
    // not a capture, because a coroutine keeps its parameters but merely refers to its lambda
    // object.
    auto r = run([](Stream<T>& s) -> asio::awaitable<std::expected<std::optional<T>, async::TimedOut>> {
      co_return co_await async::with_timeout(async::SteadyClock::instance(), 3s, s.next());
    }(stream));
    if (!r) throw std::runtime_error("the stream stayed silent for 3 s");
    return std::move(*r);
  }

  async::Runtime rt_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::BluezStandIn> bluez_;
  std::shared_ptr<Central> central_;
};

TEST_F(BluezCentralTest, WithoutBluezOrWithoutABusThereIsNoAdapter) {
  bluez_.reset();  // the bus runs, nobody owns org.bluez
  auto none = run(central()->adapters());
  ASSERT_FALSE(none);
  // message() puts "bluetooth error: " in front of what text() gives, which is why the two halves
  // of this test expect different strings for the same failure.
  EXPECT_EQ(none.error().message(), "bluetooth error: No Bluetooth adapter available");

  // Opening the central on an address nobody listens on must not fail by itself; the missing bus
  // shows when adapters() is awaited.
  auto no_bus = make_bluez_central({.bus_address = "unix:path=/nonexistent/quillmost/bus"});
  auto nothing = run(no_bus->adapters());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "No Bluetooth adapter available");
}

TEST_F(BluezCentralTest, AnAdapterThatIsOffSaysSo) {
  bluez_->add_adapter("hci0", /*powered=*/true);
  bluez_->add_device("hci0", trainer_device(), /*known=*/true);
  auto adapter = (central(), first_adapter());
  // The stream is taken before the power goes off, so that the change is an event on it and the
  // first one that next() returns.
  auto events = run(adapter->events());
  ASSERT_TRUE(events);

  bluez_->set_powered("hci0", false);
  auto e = next(*events);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, CentralEventKind::StateUpdate);
  EXPECT_EQ(e->state, AdapterState::PoweredOff);

  const std::string off = "bluetooth error: Runtime Error: the Bluetooth adapter is powered off";
  auto scan = run(adapter->start_scan({}));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().message(), off);
  // The peripheral handle can still be had while the adapter is off, since the device is already
  // known. It is the radio operation, connect(), that has to report the state.
  auto c = run(known_trainer(adapter)->connect());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), off);
}

TEST_F(BluezCentralTest, BluezErrorsReachTheCallerAsTheLayersTexts) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  struct Case {
    const char* error;
    const char* message;
    const char* text;
  };
  const Case cases[] = {
      {"org.bluez.Error.NotAuthorized", "", "Permission denied"},
      {"org.freedesktop.DBus.Error.UnknownObject", "gone", "Device not found"},
      {"org.bluez.Error.Failed", "le-connection-abort-by-local", "Runtime Error: le-connection-abort-by-local"},
      {"org.bluez.Error.InProgress", "Operation already in progress",
       "Runtime Error: Operation already in progress"},
  };
  for (const auto& c : cases) {
    // The last argument limits the fault to one call, which the connect() below uses up. The same
    // handle serves all rows and the final successful connect, so a failed attempt must leave it
    // usable.
    bluez_->fail("Device1.Connect", c.error, c.message, 1);
    auto r = run(trainer->connect());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.text) << c.error;
  }
  EXPECT_TRUE(run(trainer->connect()));  // the faults were for one call each
}

TEST(BluezCentralPolicy, ABusThatRefusesTheUserReadsPermissionDenied) {
  // What a rider outside the distribution's bluetooth group meets: the bus
  // itself refuses the call, when listing the adapters or when connecting.
  struct Case {
    const char* deny;
    const char* outcome;
  };
  // The first rule blocks the listing of BlueZ's objects, so adapters() already fails. The second
  // lets the listing through and blocks the Connect member alone, so the refusal appears one stage
  // later.
  const Case cases[] = {
      {"<deny send_destination=\"org.bluez\" send_interface=\"org.freedesktop.DBus.ObjectManager\"/>",
       "adapters: Permission denied"},
      {"<deny send_destination=\"org.bluez\" send_interface=\"org.bluez.Device1\" send_member=\"Connect\"/>",
       "connect: Permission denied"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto bus = testing::PrivateBus::start(c.deny, &why);
    if (!bus) GTEST_SKIP() << "no private D-Bus bus: " << why;
    async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
    testing::BluezStandIn bluez(bus->address());
    bluez.add_adapter("hci0");
    bluez.add_device("hci0", trainer_device(), true);
    auto central = make_bluez_central({.bus_address = bus->address()});
    // The result names the step that ended the chain, for example "connect: Permission denied", so
    // a refusal at the wrong step fails the comparison even when its text is right.
    auto outcome = rt.block_on([](std::shared_ptr<Central> c) -> asio::awaitable<std::string> {
      auto adapters = co_await c->adapters();
      if (!adapters) co_return "adapters: " + adapters.error().text();
      if (adapters->empty()) co_return "no adapter";
      auto p = co_await adapters->front()->peripheral(trainer_id);
      if (!p) co_return "peripheral: " + p.error().text();
      auto r = co_await (*p)->connect();
      co_return r ? "connected" : "connect: " + r.error().text();
    }(central));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.outcome) << c.deny;
    EXPECT_EQ(bluez.count("Device1.Connect " + trainer_address), 0);  // it never got there
  }
}

TEST_F(BluezCentralTest, AnUnansweredCallTimesOutAtTheCallLimit) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  // The 300 ms limit holds for the central's other D-Bus calls too, so the hang is set up after
  // the adapter has been found and affects Connect alone.
  auto adapter = (central(300ms), first_adapter());
  bluez_->hang("Device1.Connect");
  auto r = run(known_trainer(adapter)->connect());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Timed out after 300ms");
  // The attempt is called off in BlueZ, so that it cannot come up unheld.
  EXPECT_TRUE(eventually([&] { return bluez_->count("Device1.Disconnect " + trainer_address) == 1; }));
}

TEST_F(BluezCentralTest, AReadAbandonedByTheRuntimesTimeOutLeavesTheNextOneWorking) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  ASSERT_TRUE(run(trainer->connect()));
  ASSERT_TRUE(run(trainer->discover_services()));
  auto range = find_characteristic(*trainer, uuids::supported_power_range);
  ASSERT_TRUE(range);

  bluez_->hang("GattCharacteristic1.ReadValue");
  // Two limits are at work: the outer 200 ms wait gives up long before the 5 s call limit. The
  // abandoned D-Bus call may therefore still be open in the backend when the next read starts, and
  // must not block or confuse it.
  auto first = run(async::with_timeout(async::SteadyClock::instance(), 200ms, trainer->read(*range)));
  EXPECT_FALSE(first.has_value());  // abandoned after 200 ms
  bluez_->clear_faults();
  auto second = run(trainer->read(*range));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->size(), 6u);
}

TEST_F(BluezCentralTest, AHandleThatConnectedDisconnectsWhenDropped) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  const std::string disconnect = "Device1.Disconnect " + trainer_address;

  // A handle that only looked (a device list) lets go without a word.
  auto looker = known_trainer(adapter);
  auto holder = known_trainer(adapter);
  ASSERT_TRUE(run(holder->connect()));
  looker.reset();
  // That nothing happens cannot be waited for, so the test gives a mistaken Disconnect 100 ms to
  // reach BlueZ before it counts. A shorter pause could let such a mistake pass unseen.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bluez_->count(disconnect), 0);
  EXPECT_TRUE(bluez_->connected(trainer_address));

  // Two holders of one connection: the link goes with the last.
  auto second = known_trainer(adapter);
  // Connecting over a link that is already up succeeds and makes this handle the latest to have
  // connected it. Dropping the earlier holder then leaves the link alone, and the single
  // Disconnect counted at the end belongs to this one.
  ASSERT_TRUE(run(second->connect()));
  holder.reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bluez_->connected(trainer_address));
  second.reset();
  EXPECT_TRUE(eventually([&] { return !bluez_->connected(trainer_address); }));
  EXPECT_EQ(bluez_->count(disconnect), 1);
}

TEST_F(BluezCentralTest, AConnectionAbandonedByItsTaskIsClosed) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  // The connection completes only after the task that asked for it was
  // aborted (once BlueZ has the request).
  bluez_->delay("Device1.Connect", 1s);
  auto attempt = rt_.spawn(trainer->connect());
  // The abort must come after BlueZ has the request and before its delayed answer one second
  // later. Aborted sooner, the call might not have been sent and there would be no link to close.
  ASSERT_TRUE(eventually([&] { return bluez_->count("Device1.Connect " + trainer_address) == 1; }));
  attempt.abort();
  EXPECT_FALSE(rt_.block_on(attempt.join()).value().has_value());  // aborted: no result
  EXPECT_TRUE(eventually([&] { return bluez_->count("Device1.Disconnect " + trainer_address) == 1; }));
  EXPECT_FALSE(bluez_->connected(trainer_address));
}

TEST_F(BluezCentralTest, AHandleThatOutlivesTheCentralStillClosesItsLinkWhenDropped) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  ASSERT_TRUE(run(trainer->connect()));
  adapter.reset();
  // The order matters: with the adapter and the central released first, the trainer handle is what
  // keeps the backend alive, so its Disconnect has to be sent while the backend itself is shutting
  // down.
  central_.reset();
  trainer.reset();  // the last handle: the backend shuts down with it
  EXPECT_TRUE(eventually([&] { return !bluez_->connected(trainer_address); }));
  EXPECT_EQ(bluez_->count("Device1.Disconnect " + trainer_address), 1);
}

TEST_F(BluezCentralTest, ALinkThatDropsRightAfterConnectAnswersReadsAsDown) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  // A runtime that moves only when the test drives it: connect() stays
  // suspended after BlueZ's answer while the link drops.
  async::TestRuntime rt;
  auto c = central();
  auto adapters = rt.block_on(c->adapters());
  ASSERT_TRUE(adapters && !adapters->empty());
  auto adapter = adapters->front();
  // Subscribed before connecting, because the test later uses this stream to learn when the
  // backend has noticed the dropped link.
  auto events = rt.block_on(adapter->events());
  ASSERT_TRUE(events);
  auto trainer = rt.block_on(adapter->peripheral(trainer_id));
  ASSERT_TRUE(trainer);
  // Answered a moment later, so that the answer cannot come while the
  // runtime still runs to send the call.
  bluez_->delay("Device1.Connect", 300ms);
  auto attempt = rt.spawn((*trainer)->connect());
  // Runs connect() up to the point where it waits for BlueZ, then returns. From here until the
  // block_on on the join, nothing on this runtime moves, however far the D-Bus side gets.
  rt.run_until_idle();
  ASSERT_TRUE(eventually([&] { return bluez_->connected(trainer_address); }));
  bluez_->drop_connection(trainer_address);
  // try_next() takes what is queued without running the runtime. Seeing DeviceDisconnected proves
  // that the backend has recorded the drop while connect() is still suspended; earlier events such
  // as DeviceConnected are skipped on the way.
  ASSERT_TRUE(eventually([&] {
    while (auto e = events->try_next()) {
      if (e->kind == CentralEventKind::DeviceDisconnected) return true;
    }
    return false;
  }));
  // Only now does connect() run on. BlueZ answered it with success, but the link is already down,
  // so it has to check the present state and not just the answer.
  auto r = rt.block_on(attempt.join());
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().text(), "Not connected");
  auto stream = rt.block_on((*trainer)->notifications());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text(), "Not connected");
  // And it can be connected again.
  EXPECT_TRUE(rt.block_on((*trainer)->connect()));
  trainer->reset();
  adapter.reset();
  central_.reset();
}

TEST_F(BluezCentralTest, AScanLeftRunningByAFailedStopCanBeStartedAgain) {
  bluez_->add_adapter("hci0");
  auto adapter = (central(), first_adapter());
  ASSERT_TRUE(run(adapter->start_scan({})));
  bluez_->fail("Adapter1.StopDiscovery", "org.bluez.Error.Failed", "busy", 1);
  EXPECT_FALSE(run(adapter->stop_scan()));  // callers ignore it
  ASSERT_TRUE(bluez_->discovering("hci0"));
  // BlueZ still runs the discovery that the failed stop left behind, so this start meets a scan
  // already under way. It must succeed all the same, and the new filter must take effect.
  auto again = run(adapter->start_scan(ScanFilter{{uuids::heart_rate_service}}));
  ASSERT_TRUE(again) << again.error().text();
  // The 16-bit id 0x180D is sent in its full 128-bit form, with 0000180d as the first group.
  EXPECT_EQ(bluez_->discovery_filter("hci0"), std::vector<std::string>{"0000180d-0000-1000-8000-00805f9b34fb"});
  ASSERT_TRUE(run(adapter->stop_scan()));
  EXPECT_FALSE(bluez_->discovering("hci0"));
}

TEST_F(BluezCentralTest, ScansSendTheFilterAndWritesTheirType) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  ASSERT_TRUE(run(adapter->start_scan(ScanFilter{{uuids::fitness_machine_service, uuids::cycling_power_service}})));
  EXPECT_TRUE(bluez_->discovering("hci0"));
  EXPECT_EQ(bluez_->discovery_filter("hci0"),
            (std::vector<std::string>{"00001826-0000-1000-8000-00805f9b34fb", "00001818-0000-1000-8000-00805f9b34fb"}));
  // A second scan changes the filter of the running discovery.
  ASSERT_TRUE(run(adapter->start_scan(ScanFilter{{uuids::heart_rate_service}})));
  // The filter is replaced, not added to: the two ids of the first scan are gone. One stop_scan()
  // is then enough to end the discovery, although start_scan() was called twice.
  EXPECT_EQ(bluez_->discovery_filter("hci0"), std::vector<std::string>{"0000180d-0000-1000-8000-00805f9b34fb"});
  ASSERT_TRUE(run(adapter->stop_scan()));
  EXPECT_FALSE(bluez_->discovering("hci0"));

  auto trainer = known_trainer(adapter);
  ASSERT_TRUE(run(trainer->connect()));
  ASSERT_TRUE(run(trainer->discover_services()));
  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);
  ASSERT_TRUE(cp);
  const Bytes start{0x07};
  ASSERT_TRUE(run(trainer->write(*cp, start, WriteType::WithResponse)));
  ASSERT_TRUE(run(trainer->write(*cp, start, WriteType::WithoutResponse)));
  // The two writes carry the same byte, so they differ by type alone. Each run() waits for its
  // write to finish, which makes the recorded order certain.
  auto writes = bluez_->writes(trainer_address);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].type, "request");
  EXPECT_EQ(writes[1].type, "command");
}

TEST_F(BluezCentralTest, ACharacteristicIsReadFromTheServiceItNames) {
  // Two services carry Battery Level: each read reaches its own.
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0",
                     {.address = trainer_address,
                      .uuids = {uuids::battery_service},
                      .services = {{uuids::battery_service, {{uuids::battery_level, {"read"}, {0x50}}}},
                                   {uuids::device_information_service, {{uuids::battery_level, {"read"}, {0x07}}}}}},
                     true);
  auto adapter = (central(), first_adapter());
  auto p = known_trainer(adapter);
  ASSERT_TRUE(run(p->connect()));
  ASSERT_TRUE(run(p->discover_services()));
  const auto services = p->services();
  ASSERT_EQ(services.size(), 2u);
  // The device lists the battery service first, but services() is ordered by UUID.
  EXPECT_EQ(services[0].uuid, uuids::device_information_service);  // 0x180A before 0x180F
  // A lookup by characteristic UUID alone takes the first match in that service order, so here it
  // finds the copy under device information, whose value is 0x07.
  auto first = find_characteristic(*p, uuids::battery_level);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service_uuid, uuids::device_information_service);
  EXPECT_EQ(*run(p->read(*first)), Bytes{0x07});
  // Only the service differs between the two descriptions. A backend that looked characteristics
  // up by their own UUID would return 0x07 here as well, instead of 0x50.
  auto other = *first;
  other.service_uuid = uuids::battery_service;
  EXPECT_EQ(*run(p->read(other)), Bytes{0x50});
}

TEST_F(BluezCentralTest, WhenBluezGoesAwayTheEventStreamEnds) {
  bluez_->add_adapter("hci0");
  bluez_->add_adapter("hci1");
  auto adapters = run(central()->adapters());
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 2u);
  auto first = run(adapters->at(0)->events());
  auto second = run(adapters->at(1)->events());
  ASSERT_TRUE(first && second);

  // Losing one adapter must end that adapter's stream and no other: hci0's stream is still
  // expected to be open until BlueZ itself goes away below.
  bluez_->remove_adapter("hci1");  // unplugged
  EXPECT_FALSE(next(*second).has_value());

  bluez_.reset();  // bluetoothd stops
  EXPECT_FALSE(next(*first).has_value());
  auto after = run(central_->adapters());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "No Bluetooth adapter available");
}

TEST_F(BluezCentralTest, SignalsFromAnotherSenderThanBluezAreIgnored) {
  bluez_->add_adapter("hci0");
  auto adapter = (central(), first_adapter());
  auto events = run(adapter->events());
  ASSERT_TRUE(events);

  // An impostor on the same bus announces a device under BlueZ's paths.
  auto impostor = sdbus::createSessionBusConnectionWithAddress(bus_->address());
  auto root = sdbus::createObject(*impostor, "/");
  // The shape of an InterfacesAdded body: interface name, then its properties. Path and Adapter
  // both point below the real hci0, so the sender is what tells this signal from a true one.
  std::map<std::string, std::map<std::string, sdbus::Variant>> ifaces{
      {"org.bluez.Device1",
       {{"Address", sdbus::Variant(std::string("66:66:66:66:66:66"))},
        {"Adapter", sdbus::Variant(sdbus::ObjectPath("/org/bluez/hci0"))}}}};
  auto signal = root->createSignal("org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
  signal << sdbus::ObjectPath("/org/bluez/hci0/dev_66_66_66_66_66_66") << ifaces;
  root->emitSignal(signal);

  // A real device after it: only that one is announced and listed.
  bluez_->add_device("hci0", trainer_device(), true);
  auto e = next(*events);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, trainer_id);
  auto listed = run(adapter->peripherals());
  ASSERT_TRUE(listed);
  // The list is checked besides the event, since an accepted impostor could also sit in the
  // mirrored objects without having been the first event.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front()->id(), trainer_id);
}

TEST_F(BluezCentralTest, ACallInFlightWhenTheBusGoesAwayFailsAtOnce) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  bluez_->hang("Device1.Connect");
  auto attempt = rt_.spawn(trainer->connect());
  // The call has to be in flight before the bus goes. Otherwise the test would show a call that
  // could not be sent, not one that was waiting for its answer.
  EXPECT_TRUE(eventually([&] { return bluez_->count("Device1.Connect " + trainer_address) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  bluez_.reset();
  bus_.reset();  // the system bus stops
  auto r = rt_.block_on(attempt.join());
  // Three layers: r is block_on's own result, *r tells whether the task ran to its end, and **r is
  // what connect() returned, which must be the error.
  ASSERT_TRUE(r && *r);
  ASSERT_FALSE(**r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // not the 5 s call limit
  EXPECT_EQ((*r)->error().text(), "No Bluetooth adapter available");
  auto later = run(central_->adapters());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "No Bluetooth adapter available");
}

TEST_F(BluezCentralTest, WhenTheBusGoesAwayEveryStreamEnds) {
  bluez_->add_adapter("hci0");
  bluez_->add_device("hci0", trainer_device(), true);
  auto adapter = (central(), first_adapter());
  auto trainer = known_trainer(adapter);
  ASSERT_TRUE(run(trainer->connect()));
  auto events = run(adapter->events());
  auto stream = run(trainer->notifications());
  ASSERT_TRUE(events && stream);
  bus_->crash();  // the system bus dies, BlueZ with it: no word from either
  // Connecting has already queued events, so the end is not the first thing to come out. The loop
  // drops them until next() returns an empty optional.
  while (next(*events)) {
  }  // what came before, then the end (a silent stream throws)
  EXPECT_FALSE(next(*stream).has_value());
  // A subscription made after the loss must be refused, because a stream opened now would have
  // nothing left to end it.
  auto again = run(trainer->notifications());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Not connected");
}

TEST_F(BluezCentralTest, TheProgramPicksBluezUnlessAskedForVirtualDevices) {
  bluez_->add_adapter("hci0");
  async::TestRuntime rt;
  ::setenv("QUILLMOST_BLUEZ_BUS", bus_->address().c_str(), 1);
  ::unsetenv("QUILLMOST_BLUETOOTH");
  // The variable is removed again right after this call and adapters() still reaches the private
  // bus, so the address has to be read while the central is opened. Removing it at once also keeps
  // it from later tests in the same process.
  auto platform = open_central(rt.executor(), rt.clock());
  ::unsetenv("QUILLMOST_BLUEZ_BUS");
  auto adapters = run(platform->adapters());
  ASSERT_TRUE(adapters) << adapters.error().text();
  EXPECT_EQ(adapters->size(), 1u);
}

// ---------------------------------------------------------------- the D-Bus loop

// Takes every file descriptor, starts a loop (which then has no event
// descriptor) and exits 0 when a posted job runs.
[[noreturn]] void run_a_job_without_descriptors() {
  // Soft and hard limit are both lowered, so the loop below ends after at most 64 opens. An
  // ordinary process cannot raise the hard limit again.
  rlimit limit{64, 64};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
  }
  auto loop = dbus::DbusLoop::start("unix:path=/nonexistent/quillmost/bus");
  std::this_thread::sleep_for(100ms);  // the loop has nothing to do and waits
  std::promise<bool> ran;
  auto answer = ran.get_future();
  // The job receives a null connection because the bus was never reached. It must run
  // nevertheless: jobs are also how waiting calls learn that they failed.
  loop->post([&ran](sdbus::IConnection* connection) { ran.set_value(connection == nullptr); });
  // get() is reached only when the future is ready; otherwise it would block for ever if the job
  // never ran.
  const bool ok = answer.wait_for(3s) == std::future_status::ready && answer.get();
  // Leaves without destructors or exit handlers, so the verdict does not depend on shutting the
  // loop down in a process without free descriptors.
  std::_Exit(ok ? 0 : 1);
}

TEST(DbusLoopDeathTest, WithoutFileDescriptorsLeftPostedJobsStillRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need file descriptors of their own to report";
#endif
  // In a child process, so that its exhausted descriptors harm nothing else:
  // the jobs (and so the failures of its calls) still run.
  EXPECT_EXIT(run_a_job_without_descriptors(), ::testing::ExitedWithCode(0), "");
}

class DbusLoopTest : public ::testing::Test {
 protected:
  // No BlueZ is started here: these tests drive the D-Bus loop directly, and the bus daemon itself
  // answers their calls.
  void SetUp() override {
    std::string why;
    bus_ = testing::PrivateBus::start("", &why);
    if (!bus_) GTEST_SKIP() << "no private D-Bus bus: " << why;
    loop_ = dbus::DbusLoop::start(bus_->address());
  }
  void TearDown() override {
    // Null after a skipped SetUp. Tests that stopped the loop themselves come here too, so stop()
    // has to bear being called again.
    if (loop_) loop_->stop();
  }

  // The bus's id: a call the bus itself answers.
  asio::awaitable<std::expected<std::string, dbus::CallError>> bus_id(
      std::function<void()> answered = {},
      std::function<void(const std::expected<std::string, dbus::CallError>&)> late = {}) {
    // The reply reader calls answered before it returns the id, so at that moment the result has
    // not yet been handed to the waiter. As the body of an asio awaitable starts when it is
    // awaited or spawned, calling bus_id() alone sends nothing.
    auto call = loop_->call<std::string>(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"},
        [](sdbus::MethodCall&) {},
        [answered](sdbus::MethodReply& reply) {
          std::string id;
          reply >> id;
          if (answered) answered();
          return id;
        },
        5s, std::move(late));
    auto r = co_await std::move(call);
    co_return r;
  }

  std::unique_ptr<testing::PrivateBus> bus_;
  std::shared_ptr<dbus::DbusLoop> loop_;
};

TEST_F(DbusLoopTest, StopWaitsForTheThreadAlsoWhenTheLoopWasAskedToEndBefore) {
  // The loop asks itself to end (as the last holder letting go on its thread
  // does); a later stop() from another thread still joins the thread, so
  // that its last work (a slow stop hook here) is done and ordered before
  // what the caller frees next.
  std::atomic<bool> hook_done{false};
  std::promise<void> asked;
  ASSERT_TRUE(loop_->post([&](sdbus::IConnection*) {
    // Runs on the loop's own thread, where stop() cannot join and so must return. The promise is
    // set after it, which makes the stop() further down certain to be the second.
    loop_->on_stop([&] {
      std::this_thread::sleep_for(200ms);
      hook_done = true;
    });
    loop_->stop();
    asked.set_value();
  }));
  asked.get_future().wait();
  loop_->stop();
  // The hook sleeps 200 ms before it sets the flag, so a second stop() that returned without
  // joining would find it still false. The join also keeps the locals the hook refers to alive
  // long enough.
  EXPECT_TRUE(hook_done);
}

TEST_F(DbusLoopTest, ACallMadeAfterTheLoopStoppedFailsAtOnce) {
  async::Runtime rt{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
  // Shows that the bus answers this very call, so the failure after stop() comes from the stopped
  // loop and not from the call.
  auto before = rt.block_on(bus_id());
  ASSERT_TRUE(before && *before);
  loop_->stop();
  // The 3 s guard is shorter than the call's own 5 s limit, so a call that just waited for that
  // limit shows up as an empty *after, not as an ordinary call error.
  auto after = rt.block_on(async::with_timeout(async::SteadyClock::instance(), 3s, bus_id()));
  ASSERT_TRUE(after);
  ASSERT_TRUE(*after) << "the call waited for an answer that could not come";
  ASSERT_FALSE(**after);
  EXPECT_EQ((**after).error().name, dbus::disconnected_error);
}

TEST_F(DbusLoopTest, AnAnswerItsWaiterWasCancelledBeforeTakingGoesToTheLateHandler) {
  // The waiter runs on an io_context the test drives by hand, so that it can
  // be cancelled after the answer woke it and before it ran on.
  asio::io_context io;
  asio::cancellation_signal cancel;
  // Atomic because it is set on another thread: the test thread is sleeping in its wait loop at
  // that time and runs nothing of the io_context. finished needs no such care, as its handler runs
  // inside io.poll() on the test thread.
  std::atomic<bool> answered{false};
  std::atomic<bool> late_seen{false};
  bool finished = false;
  asio::co_spawn(io,
                 bus_id([&] { answered = true; },
                        [&](const std::expected<std::string, dbus::CallError>& r) { late_seen = r.has_value(); }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { finished = true; }));
  io.poll_one();  // sends the call and waits for its answer (one step: the answer may not run yet)
  for (int i = 0; i < 300 && !answered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(answered);
  std::this_thread::sleep_for(50ms);  // the answer is stored and the waiter woken
  // At this point the waiter's wake-up is queued on the io_context but has not run. Nobody else
  // runs that context, so the signal can be emitted here without racing the coroutine.
  cancel.emit(asio::cancellation_type::terminal);
  // Clears the stopped state the context may be in after the first poll; without that, poll()
  // would return without running a handler.
  io.restart();
  io.poll();
  EXPECT_TRUE(finished);
  // The flag holds r.has_value(), so it proves that the late handler received the real answer, not
  // merely that it was called. A dropped answer matters: for a connect it would mean a link nobody
  // knows to close.
  EXPECT_TRUE(late_seen);
}

}  // namespace
}  // namespace quillmost::platform::ble
