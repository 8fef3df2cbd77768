/*
 * Tests the scriptable Bluetooth LE fake from both sides: through the interface coroutines that
 * code under test would call, and through the direct calls with which a test changes the world.
 * Fixture tests drive their coroutines with run() on one io_context, so plain calls such as
 * notify() or drop_connection() fall between runs and leave their effects queued in streams that
 * are read afterwards. Order matters throughout: a stream has to be open before the event it
 * should catch, and characteristics are looked up only after connecting and discovering. Hung
 * operations are raced against a real timer, or in one test against a virtual clock.
 */
#include "platform/ble/fake_central.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

#include "common/async/runtime.hpp"
#include "common/async/time.hpp"
#include "platform/ble/assigned_numbers.hpp"

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs one coroutine to its end on the test's io_context.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> body) {
  // Filled only when the body ends without an exception, so it is read only after `failure` has
  // been ruled out.
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out = std::move(v);
  });
  // Returns once the io_context has no work left. The spawned coroutine counts as work until it
  // ends, so a body that may hang must be bounded, for example by within_20ms().
  io.run();
  // Running out of work leaves the io_context stopped. Without the restart, the next run() in the
  // same test would return before its coroutine had started.
  io.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Races an operation against a real 20 ms timer: nothing when the timer won.
template <class T>
asio::awaitable<std::optional<T>> within_20ms(asio::awaitable<T> op) {
  asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
  // The || operator cancels the loser and waits for it to finish before resuming. When the timer
  // wins, the operation has therefore already unwound, which the hung_now() check after a time-out
  // relies on.
  auto r = co_await (std::move(op) || t.async_wait(asio::use_awaitable));
  // Index 0 is the operation, index 1 the timer. T is usually a result type itself, so callers
  // unwrap twice: first whether it answered in time, then what it answered.
  if (r.index() == 0) co_return std::get<0>(std::move(r));
  co_return std::nullopt;
}

// The bytes print in the order given: this id reads "C8:3F:26:0A:11:7B" in the expected texts
// below.
const PeripheralId trainer_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
const PeripheralId strap_id({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});

class FakeCentralTest : public ::testing::Test {
 protected:
  // Without `seen_now` the trainer is in range but not listed until a matching scan runs; tests
  // that do not scan pass true.
  std::shared_ptr<FakePeripheral> add_trainer(bool seen_now = false) {
    auto p = adapter->add_peripheral(
        trainer_id, {.local_name = "Trainer", .rssi = -55, .services = {uuids::fitness_machine_service}}, seen_now);
    // The GATT table is separate from the advertisement: scan filters look at the advertised
    // services, while reads, writes and subscriptions need the entries made here.
    p->add_service(uuids::fitness_machine_service,
                   {{uuids::indoor_bike_data, CharPropFlags::Notify},
                    {uuids::supported_power_range, CharPropFlags::Read, Bytes{0, 0, 0xD0, 0x07, 1, 0}},
                    {uuids::fitness_machine_control_point, CharPropFlags::Write | CharPropFlags::Indicate}});
    return p;
  }

  // Connects and discovers `p` through the interface.
  void connect(const std::shared_ptr<Peripheral>& p) {
    // The pointer is a parameter rather than a capture, so the coroutine frame holds its own copy
    // while it runs.
    auto ok = run(io, [](std::shared_ptr<Peripheral> p) -> asio::awaitable<bool> {
      auto c = co_await p->connect();
      auto d = co_await p->discover_services();
      co_return c.has_value() && d.has_value();
    }(p));
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(ok);
  }

  asio::io_context io;
  FakeCentral central;
  // Declared after `central`, because members are initialized in order of declaration and this
  // initializer calls into it.
  std::shared_ptr<FakeAdapter> adapter = central.add_adapter();
};

TEST_F(FakeCentralTest, AdaptersCanBeMissingOrFail) {
  FakeCentral empty;
  auto none = run(io, empty.adapters());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The count of 1 covers only the next call, so the call after it answers normally again.
  empty.fail(FakeOp::Adapters, BluetoothError::permission_denied(), 1);
  auto refused = run(io, empty.adapters());
  ASSERT_FALSE(refused);
  // message() puts "bluetooth error: " in front; text(), used in other tests, answers without that
  // prefix.
  EXPECT_EQ(refused.error().message(), "bluetooth error: Permission denied");
  EXPECT_TRUE(run(io, empty.adapters()));  // the fault was for one call
  // The refused call counts too: one empty answer, one refusal, one answer after the fault.
  EXPECT_EQ(empty.calls(FakeOp::Adapters), 3);
}

TEST_F(FakeCentralTest, ScanSeesOnlyMatchingPeripheralsAndAnnouncesThem) {
  add_trainer();
  adapter->add_peripheral(strap_id, {.local_name = "Strap", .services = {uuids::heart_rate_service}});

  auto result = run(io, [](std::shared_ptr<FakeAdapter> a) -> asio::awaitable<std::vector<std::string>> {
    // Listed ids, then the events seen, then the answer for the strap.
    std::vector<std::string> out;
    // Opened before the scan starts, so that the discovery is queued here.
    auto events = co_await a->events();
    auto before = co_await a->peripherals();
    out.push_back(std::to_string(before->size()));
    ScanFilter filter;
    // The trainer advertises only the first of these two services and is still found, so one
    // service in common is enough. The strap advertises neither.
    filter.services = {uuids::fitness_machine_service, uuids::cycling_power_service};
    co_await a->start_scan(filter);
    auto listed = co_await a->peripherals();
    for (auto& p : *listed) out.push_back(p->id().to_string());
    // try_next() does not wait, so the loop ends when the queue is empty; next() would wait for
    // another event.
    while (auto e = events->try_next()) {
      out.push_back(e->kind == CentralEventKind::DeviceDiscovered ? "discovered " + e->id->to_string() : "other");
    }
    // The strap is in range, but the filter kept it from being seen, so looking it up by id fails.
    auto unknown = co_await a->peripheral(strap_id);
    out.push_back(unknown ? std::string("found") : unknown.error().text());
    co_await a->stop_scan();
    co_return out;
  }(adapter));
  EXPECT_EQ(result, (std::vector<std::string>{"0", "C8:3F:26:0A:11:7B", "discovered C8:3F:26:0A:11:7B",
                                               "Device not found"}));
  EXPECT_FALSE(adapter->scanning());
}

TEST_F(FakeCentralTest, PeripheralsAppearDuringAScanAndDisappear) {
  auto listed = [&] {
    // 99 stands for a failed call and equals none of the counts expected below.
    auto l = run(io, adapter->peripherals());
    return l ? l->size() : 99u;
  };
  // An empty filter matches every peripheral. The scan is left running, so the trainer added next
  // is listed at once, even without `seen_now`.
  run(io, adapter->start_scan({}));
  auto trainer = add_trainer();
  EXPECT_EQ(listed(), 1u);
  connect(trainer);
  // Opened after discovery and connection, so the first event in the queue is the disconnection
  // caused by the removal.
  auto events = run(io, adapter->events());
  ASSERT_TRUE(events);

  adapter->remove_peripheral(trainer_id);
  EXPECT_EQ(listed(), 0u);
  EXPECT_FALSE(trainer->connected());
  auto e = events->try_next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, CentralEventKind::DeviceDisconnected);
  // The test's own pointer keeps the object alive after the adapter has forgotten it, and
  // connecting then answers an error.
  auto again = run(io, trainer->connect());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Device not found");
}

TEST_F(FakeCentralTest, ConnectDiscoverReadWriteAndIndicate) {
  auto trainer = add_trainer(true);
  // Captures `trainer` by reference: a copied shared_ptr stored in the peripheral's own handler
  // would keep the peripheral alive for good.
  trainer->on_write(uuids::fitness_machine_control_point, [&](ByteView v, WriteType) {
    // The reply repeats the first written byte in the middle: a write of 00 gives 80 00 01.
    trainer->notify(uuids::fitness_machine_control_point, Bytes{0x80, v[0], 0x01});
    return std::optional<BluetoothError>{};
  });
  connect(trainer);

  auto result = run(io, [](std::shared_ptr<Peripheral> p) -> asio::awaitable<std::pair<Bytes, Notification>> {
    auto range = find_characteristic(*p, uuids::supported_power_range);
    auto cp = find_characteristic(*p, uuids::fitness_machine_control_point);
    auto stream = co_await p->notifications();
    // The stream and the subscription both have to be in place before the write, since the handler
    // sends its reply during the write and notify() sends nothing for an unsubscribed
    // characteristic.
    co_await p->subscribe(*cp);
    auto value = co_await p->read(*range);
    const Bytes request{0x00};
    co_await p->write(*cp, request, WriteType::WithResponse);
    auto n = co_await stream->next();
    co_return std::pair{*value, *n};
  }(trainer));
  EXPECT_FALSE(find_characteristic(*trainer, uuids::heart_rate_measurement));
  EXPECT_EQ(result.first, (Bytes{0, 0, 0xD0, 0x07, 1, 0}));
  EXPECT_EQ(result.second, (Notification{uuids::fitness_machine_control_point, {0x80, 0x00, 0x01}}));
  EXPECT_EQ(trainer->writes(),
            (std::vector<FakeWrite>{{uuids::fitness_machine_control_point, {0x00}, WriteType::WithResponse}}));
}

TEST_F(FakeCentralTest, OperationsNeedAConnectionAndAServedCharacteristic) {
  auto trainer = add_trainer(true);
  // Built by hand, since no discovery has run yet from which it could be looked up.
  const Characteristic range{uuids::supported_power_range, uuids::fitness_machine_service, CharPropFlags::Read, {}};
  auto unconnected = run(io, trainer->read(range));
  EXPECT_EQ(unconnected.error().text(), "Not connected");
  EXPECT_EQ(run(io, trainer->notifications()).error().text(), "Not connected");

  connect(trainer);
  // Names a service that exists and claims to be readable; only its own uuid is absent from the
  // table, so the error concerns the characteristic and not the connection.
  const Characteristic missing{uuids::weight, uuids::fitness_machine_service, CharPropFlags::Read, {}};
  EXPECT_EQ(run(io, trainer->read(missing)).error().text(), "No such characteristic");
  // Notifications of an unsubscribed characteristic do not go out.
  auto stream = run(io, trainer->notifications());
  // The link is up and a stream is open, so the missing subscription alone makes this answer
  // false.
  EXPECT_FALSE(trainer->notify(uuids::indoor_bike_data, Bytes{1, 0}));
  EXPECT_EQ(stream->queued(), 0u);
}

TEST_F(FakeCentralTest, AProbeThatNeverAnswersIsCancelledByTheTimeOutAndCanBeReleased) {
  auto trainer = add_trainer(true);
  connect(trainer);
  // Hangs one call only: the first question uses it up and the second is answered normally.
  trainer->hang(FakeOp::IsConnected, 1);

  auto first = run(io, within_20ms(trainer->is_connected()));
  EXPECT_FALSE(first.has_value());    // the timer won
  EXPECT_EQ(trainer->hung_now(), 0);  // and the abandoned question ended
  auto second = run(io, within_20ms(trainer->is_connected()));
  ASSERT_TRUE(second.has_value());
  // The first * opens the time limit's optional, the second the operation's own result.
  EXPECT_TRUE(**second);

  // A hung write goes on normally once released.
  trainer->hang(FakeOp::Write);
  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);
  // Starts at -1, so a value that was never set cannot pass for a count of hung calls.
  int hung_while_waiting = -1;
  // && runs both coroutines together: the second gets stuck in its write while the first sleeps 5
  // ms, counts the hung call and frees it.
  auto done = run(io, [](std::shared_ptr<FakePeripheral> p, int& hung) -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, 5ms);
    co_await t.async_wait(asio::use_awaitable);
    hung = p->hung_now();
    // Both calls are needed: clearing removes the plan that would hang later writes, and releasing
    // wakes the one already waiting.
    p->clear_faults();
    p->release_hangs();
    co_return true;
  }(trainer, hung_while_waiting) && [](std::shared_ptr<FakePeripheral> p, Characteristic cp) -> asio::awaitable<bool> {
    const Bytes v{0x07};
    auto r = co_await p->write(cp, v, WriteType::WithResponse);
    co_return r.has_value();
  }(trainer, *cp));
  EXPECT_EQ(hung_while_waiting, 1);
  EXPECT_TRUE(std::get<0>(done) && std::get<1>(done));
  EXPECT_EQ(trainer->writes().size(), 1u);
}

TEST(FakeCentralVirtualTime, AHungReadEndsAtTheOneSecondLimitOfTheRuntime) {
  // The device code bounds its questions with the runtime's time-out on a
  // virtual clock: a hung fake operation must give way to it exactly then.
  async::TestRuntime rt;
  FakeCentral central;
  auto adapter = central.add_adapter();
  auto p = adapter->add_peripheral(trainer_id, {}, true);
  p->add_service(uuids::fitness_machine_service, {{uuids::supported_power_range, CharPropFlags::Read, Bytes{1}}});
  // Only the first read hangs, so the second shows that the peripheral still works after a
  // cancelled call.
  p->hang(FakeOp::Read, 1);
  struct Out {
    bool timed_out = false;
    async::Duration waited{};
    bool second_answered = false;
  };
  auto out = rt.block_on([](std::shared_ptr<FakePeripheral> p, async::Clock& clock) -> asio::awaitable<Out> {
    Out o;
    co_await p->connect();
    co_await p->discover_services();
    auto range = find_characteristic(*p, uuids::supported_power_range);
    const auto start = clock.now();
    auto first = co_await async::with_timeout(clock, std::chrono::seconds(1), p->read(*range));
    o.timed_out = !first.has_value();
    o.waited = clock.now() - start;
    auto second = co_await async::with_timeout(clock, std::chrono::seconds(1), p->read(*range));
    // The outer value means the read ended in time, the inner one that it succeeded.
    o.second_answered = second.has_value() && second->has_value();
    co_return o;
  }(p, rt.clock()));
  EXPECT_TRUE(out.timed_out);
  // Exact equality holds because the clock is virtual; a real timer would overshoot a little.
  EXPECT_EQ(out.waited, std::chrono::seconds(1));
  EXPECT_TRUE(out.second_answered);
  EXPECT_EQ(p->hung_now(), 0);
}

TEST_F(FakeCentralTest, GivenErrorTextsForOneCharacteristicOnly) {
  auto trainer = add_trainer(true);
  connect(trainer);
  // With no count the fault stays for good, and the uuid limits it to reads of this one
  // characteristic.
  trainer->fail(FakeOp::Read, BluetoothError::other("GATT busy"), std::nullopt, uuids::supported_power_range);
  trainer->set_value(uuids::indoor_bike_data, Bytes{9});
  auto range = find_characteristic(*trainer, uuids::supported_power_range);
  auto r = run(io, trainer->read(*range));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bluetooth error: GATT busy");
  EXPECT_FALSE(run(io, trainer->read(*range)));  // for good

  // Covers two writes, so the third goes through and is the only one in the log.
  trainer->fail(FakeOp::Write, BluetoothError::runtime("write refused"), 2);
  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);
  const Bytes v{0x00};
  EXPECT_EQ(run(io, trainer->write(*cp, v, WriteType::WithResponse)).error().text(), "Runtime Error: write refused");
  EXPECT_FALSE(run(io, trainer->write(*cp, v, WriteType::WithResponse)));
  EXPECT_TRUE(run(io, trainer->write(*cp, v, WriteType::WithResponse)));
  EXPECT_EQ(trainer->writes().size(), 1u);  // failed writes never reached it
}

TEST_F(FakeCentralTest, PeripheralsKeepAdvertisingWhileAScanRuns) {
  auto trainer = add_trainer(true);
  // The trainer was already seen before this stream opened, so no discovery of it is queued.
  auto events = run(io, adapter->events());
  adapter->advertise();  // no scan: nobody hears it
  EXPECT_FALSE(events->try_next());

  run(io, adapter->start_scan({}));
  adapter->add_peripheral(strap_id, {.services = {uuids::heart_rate_service}});  // heard at once
  adapter->advertise();
  std::vector<std::pair<CentralEventKind, std::string>> seen;
  while (auto e = events->try_next()) seen.emplace_back(e->kind, e->id->to_string());
  // The strap's discovery comes from adding it during the scan. The single advertise() then
  // updates both peripherals in order of arrival, trainer first.
  EXPECT_EQ(seen, (std::vector<std::pair<CentralEventKind, std::string>>{
                      {CentralEventKind::DeviceDiscovered, "11:22:33:44:55:66"},
                      {CentralEventKind::DeviceUpdated, "C8:3F:26:0A:11:7B"},
                      {CentralEventKind::DeviceUpdated, "11:22:33:44:55:66"}}));

  trainer->set_properties_absent(true);
  auto props = run(io, trainer->properties());
  // A missing advertisement is a successful call with an empty answer, not an error.
  ASSERT_TRUE(props);
  EXPECT_FALSE(props->has_value());
}

TEST_F(FakeCentralTest, ABoundedWriteLogKeepsTheLatestWrites) {
  auto trainer = add_trainer(true);
  connect(trainer);
  // With room for two, the writes 00, 07, 05 leave 07 and 05, oldest first.
  trainer->keep_writes(2);
  auto cp = find_characteristic(*trainer, uuids::fitness_machine_control_point);
  for (std::uint8_t op : {0x00, 0x07, 0x05}) {
    const Bytes v{op};
    ASSERT_TRUE(run(io, trainer->write(*cp, v, WriteType::WithResponse)));
  }
  const auto log = trainer->writes();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value, Bytes{0x07});
  EXPECT_EQ(log[1].value, Bytes{0x05});
}

TEST_F(FakeCentralTest, StreamsEndWhenTheTestEndsThemOrTheLinkDrops) {
  auto trainer = add_trainer(true);
  connect(trainer);
  auto bike = find_characteristic(*trainer, uuids::indoor_bike_data);
  // Without this subscription the notify() below would answer false and the stream would hold
  // nothing to drain.
  run(io, trainer->subscribe(*bike));

  auto stream = run(io, trainer->notifications());
  EXPECT_TRUE(trainer->notify(uuids::indoor_bike_data, Bytes{1}));
  trainer->end_notification_streams();
  auto drained = run(io, [](NotificationStream& s) -> asio::awaitable<int> {
    int n = 0;
    while (co_await s.next()) ++n;
    co_return n;
  }(*stream));
  EXPECT_EQ(drained, 1);  // the queued item first, then the end
  EXPECT_TRUE(trainer->connected());

  // Ending the first stream left the connection up, so a new one can be opened on it.
  auto second = run(io, trainer->notifications());
  trainer->drop_connection();
  // Dropping the link ends the stream, so next() answers nothing instead of waiting.
  EXPECT_FALSE(run(io, second->next()).has_value());
  EXPECT_FALSE(*run(io, trainer->is_connected()));
  // Subscriptions do not outlive the link.
  EXPECT_TRUE(trainer->subscribed().empty());
}

TEST_F(FakeCentralTest, EventStreamEndsWhenTheAdapterGoesAway) {
  auto events = run(io, adapter->events());
  // Queued before the adapter goes away, and still delivered ahead of the end of the stream.
  adapter->emit(CentralEvent::state_update(AdapterState::PoweredOff));
  central.remove_adapters();
  auto first = run(io, events->next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, CentralEventKind::StateUpdate);
  EXPECT_FALSE(run(io, events->next()));

  // The fixture's own pointer keeps the adapter usable after the central has dropped it.
  adapter->fail(FakeOp::Events, BluetoothError::other("adapter busy"));
  EXPECT_EQ(run(io, adapter->events()).error().text(), "adapter busy");
}

TEST_F(FakeCentralTest, AnAdvertisementChangeIsOneUpdateEvent) {
  auto trainer = add_trainer(true);
  auto events = run(io, adapter->events());
  // No scan is running; the update is announced because the trainer has already been seen.
  trainer->set_advertisement({.local_name = "Renamed", .rssi = -80, .services = {uuids::fitness_machine_service}});
  auto e = events->try_next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, CentralEventKind::DeviceUpdated);
  EXPECT_FALSE(events->try_next());
  auto props = run(io, trainer->properties());
  EXPECT_EQ((*props)->local_name, "Renamed");
}

}  // namespace
}  // namespace quillmost::platform::ble
