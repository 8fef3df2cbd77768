#pragma once
// A scriptable, in-process Bluetooth LE central for tests.
//
// The test builds the world (adapters, peripherals with their GATT tables and
// advertisements), then hands the FakeCentral to the code under test as a
// Central. While that code runs, the test pushes notifications and events,
// makes peripherals appear and disappear, drops connections, ends streams,
// injects faults into any operation, and reads back the writes received.
//
//   FakeCentral central;
//   auto adapter = central.add_adapter();
//   auto trainer = adapter->add_peripheral(
//       PeripheralId({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B}),
//       {.local_name = "Trainer", .rssi = -55, .services = {uuids::fitness_machine_service}});
//   trainer->add_service(uuids::fitness_machine_service,
//       {{uuids::fitness_machine_control_point, CharPropFlags::Write | CharPropFlags::Indicate},
//        {uuids::supported_power_range, CharPropFlags::Read, Bytes{0, 0, 0xD0, 0x07, 1, 0}}});
//   trainer->hang(FakeOp::IsConnected);                 // a probe that never answers
//   trainer->fail(FakeOp::Read, BluetoothError::other("GATT busy"), 1);  // once
//   trainer->on_write(uuids::fitness_machine_control_point, [&](ByteView v, WriteType) {
//     trainer->notify(uuids::fitness_machine_control_point, Bytes{0x80, v[0], 0x01});
//     return std::optional<BluetoothError>{};
//   });
//   ... run the code under test ...
//   EXPECT_EQ(trainer->writes().at(0).value, Bytes{0x00});
//
// Visibility follows a real adapter: a peripheral in range is seen (listed,
// announced with DeviceDiscovered) once a scan whose filter it matches runs,
// or at once when added with `seen_now`. Seen peripherals stay listed until
// removed. Operations on a peripheral that left range fail like a real one.
//
// Faults: every operation can be made to fail with a given error, or to hang
// (wait until cancelled, or until release_hangs() lets it go on normally),
// for the next n calls or for good; read/write/subscribe faults can be
// limited to one characteristic. Every call is counted (calls()).
//
// Thread safety: every method may be called from any thread; the coroutines
// run on their caller's executor, and stream readers wake on their own.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/ble/central.hpp"

namespace quillmost::platform::ble {

enum class FakeOp {
  Adapters,
  StartScan,
  StopScan,
  Peripherals,
  PeripheralById,
  Events,
  Properties,
  Connect,
  Disconnect,
  IsConnected,
  DiscoverServices,
  Read,
  Write,
  Subscribe,
  Unsubscribe,
  Notifications,
};

namespace detail {
// The fault plans and call counts of one fake object, and its hung calls.
class FaultBook {
 public:
  FaultBook() = default;

  void fail(FakeOp op, BluetoothError error, std::optional<int> times, std::optional<Uuid> only);
  void hang(FakeOp op, std::optional<int> times, std::optional<Uuid> only);
  void clear();
  void release_hangs();
  int calls(FakeOp op) const;
  int hung_now() const;

  // Counts the call and applies the first matching plan: answers its error,
  // waits while it hangs, or answers nothing (go on normally).
  asio::awaitable<std::optional<BluetoothError>> enter(FakeOp op, std::optional<Uuid> uuid = {});

 private:
  struct Plan {
    FakeOp op;
    std::optional<Uuid> only;
    std::optional<int> times;  // nothing: for good
    std::optional<BluetoothError> error;  // nothing: hang
  };
  mutable std::mutex mutex_;
  std::vector<Plan> plans_;
  std::map<FakeOp, int> calls_;
  std::vector<StreamSender<int>> gates_;
  int hung_ = 0;
};
}  // namespace detail

// A characteristic of a fake GATT table.
struct FakeCharacteristic {
  Uuid uuid;
  CharPropFlags properties = CharPropFlags::None;
  Bytes value;  // what a read answers (unless an on_read handler is set)
  std::set<Uuid> descriptors;
};

// One write the peripheral received.
struct FakeWrite {
  Uuid uuid;
  Bytes value;
  WriteType type;
  friend bool operator==(const FakeWrite&, const FakeWrite&) = default;
};

class FakeAdapter;

class FakePeripheral : public Peripheral, public std::enable_shared_from_this<FakePeripheral> {
 public:
  // Answers a write: nothing for success, or the error to fail it with.
  using WriteHandler = std::function<std::optional<BluetoothError>(ByteView value, WriteType type)>;
  using ReadHandler = std::function<std::expected<Bytes, BluetoothError>()>;

  FakePeripheral(PeripheralId id, PeripheralProperties advertisement);

  // --- the Peripheral interface
  PeripheralId id() const override { return id_; }
  Async<std::optional<PeripheralProperties>> properties() override;
  Async<void> connect() override;
  Async<void> disconnect() override;
  Async<bool> is_connected() override;
  Async<void> discover_services() override;
  std::vector<Service> services() const override;
  Async<Bytes> read(const Characteristic& characteristic) override;
  Async<void> write(const Characteristic& characteristic, ByteView value, WriteType type) override;
  Async<void> subscribe(const Characteristic& characteristic) override;
  Async<void> unsubscribe(const Characteristic& characteristic) override;
  Async<NotificationStream> notifications() override;

  // --- building the GATT table (before or between connections)
  void add_service(const Uuid& service, std::vector<FakeCharacteristic> characteristics);
  void set_value(const Uuid& characteristic, Bytes value);
  void on_read(const Uuid& characteristic, ReadHandler handler);
  void on_write(const Uuid& characteristic, WriteHandler handler);
  // Called with true when a connection opens, false when it closes.
  void on_connection(std::function<void(bool)> handler);

  // --- driving it during a test
  // Sends a notification of the characteristic to every open notification
  // stream, when connected and the characteristic is subscribed. Answers
  // whether it went out.
  bool notify(const Uuid& characteristic, Bytes value);
  // Ends every open notification stream; the connection stays up.
  void end_notification_streams();
  // The link drops: not connected any more, streams end, the adapter
  // announces DeviceDisconnected.
  void drop_connection();
  // Replaces the advertisement; the adapter announces DeviceUpdated when the
  // peripheral is seen.
  void set_advertisement(PeripheralProperties advertisement);
  // Makes properties() answer nothing (no advertisement seen), or the
  // advertisement again.
  void set_properties_absent(bool absent);

  // --- faults
  void fail(FakeOp op, BluetoothError error, std::optional<int> times = {}, std::optional<Uuid> only = {}) {
    faults_.fail(op, std::move(error), times, only);
  }
  void hang(FakeOp op, std::optional<int> times = {}, std::optional<Uuid> only = {}) {
    faults_.hang(op, times, only);
  }
  void clear_faults() { faults_.clear(); }
  void release_hangs() { faults_.release_hangs(); }
  int calls(FakeOp op) const { return faults_.calls(op); }
  int hung_now() const { return faults_.hung_now(); }

  // --- what happened
  // The writes received, oldest first (at most the last `keep_writes`).
  std::vector<FakeWrite> writes() const;
  void clear_writes();
  // Bounds the write log to its last `n` writes (unbounded by default; the
  // virtual devices, which run for hours, keep a few).
  void keep_writes(std::size_t n);
  std::set<Uuid> subscribed() const;
  bool connected() const;
  int open_streams() const;
  PeripheralProperties advertisement() const;

 private:
  friend class FakeAdapter;
  void set_adapter(std::weak_ptr<FakeAdapter> adapter);
  void set_in_range(bool in_range);
  // The table's characteristic, or null.
  FakeCharacteristic* find_locked(const Uuid& service, const Uuid& characteristic);

  const PeripheralId id_;
  detail::FaultBook faults_;
  mutable std::mutex mutex_;
  PeripheralProperties advertisement_;
  std::weak_ptr<FakeAdapter> adapter_;
  bool in_range_ = true;
  bool properties_absent_ = false;
  bool connected_ = false;
  std::map<Uuid, std::vector<FakeCharacteristic>> table_;  // by service
  std::vector<Service> discovered_;
  std::set<Uuid> subscribed_;
  std::map<Uuid, ReadHandler> read_handlers_;
  std::map<Uuid, WriteHandler> write_handlers_;
  std::function<void(bool)> connection_handler_;
  std::vector<StreamSender<Notification>> streams_;
  std::deque<FakeWrite> writes_;
  std::size_t keep_writes_ = SIZE_MAX;
};

class FakeAdapter : public Adapter, public std::enable_shared_from_this<FakeAdapter> {
 public:
  FakeAdapter() = default;

  // --- the Adapter interface
  Async<void> start_scan(ScanFilter filter) override;
  Async<void> stop_scan() override;
  Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() override;
  Async<std::shared_ptr<Peripheral>> peripheral(PeripheralId id) override;
  Async<EventStream> events() override;

  // --- the world
  // A peripheral comes into range. With `seen_now` it is listed at once;
  // otherwise when a matching scan runs (now or later).
  std::shared_ptr<FakePeripheral> add_peripheral(PeripheralId id, PeripheralProperties advertisement,
                                                 bool seen_now = false);
  void add_peripheral(const std::shared_ptr<FakePeripheral>& peripheral, bool seen_now = false);
  // The peripheral leaves range and is forgotten: no longer listed, its link
  // drops, and it can no longer be connected.
  void remove_peripheral(PeripheralId id);
  // Every peripheral in range advertises once: while a scan runs, those its
  // filter matches are announced (DeviceDiscovered the first time, then
  // DeviceUpdated). Real peripherals advertise continuously; the virtual
  // adapter calls this every second.
  void advertise();
  // Announces an event on every open event stream.
  void emit(const CentralEvent& event);
  // The adapter goes away: every event stream ends.
  void end_event_streams();

  // --- faults (same rules as the peripheral's)
  void fail(FakeOp op, BluetoothError error, std::optional<int> times = {}) {
    faults_.fail(op, std::move(error), times, {});
  }
  void hang(FakeOp op, std::optional<int> times = {}) { faults_.hang(op, times, {}); }
  void clear_faults() { faults_.clear(); }
  void release_hangs() { faults_.release_hangs(); }
  int calls(FakeOp op) const { return faults_.calls(op); }

  // --- what happened
  bool scanning() const;
  std::optional<ScanFilter> last_scan_filter() const;
  int open_event_streams() const;

 private:
  friend class FakePeripheral;
  // Marks in-range peripherals that the running scan matches as seen and
  // announces them. Called with mutex_ held; the events go out after.
  void discover_locked(std::vector<CentralEvent>& out);
  void advertisement_changed(const FakePeripheral& p, const PeripheralProperties& ad);
  void broadcast(const std::vector<CentralEvent>& events);
  static bool matches(const ScanFilter& filter, const PeripheralProperties& ad);

  detail::FaultBook faults_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakePeripheral>> in_range_;  // in order of arrival
  std::vector<std::shared_ptr<FakePeripheral>> seen_;       // in order first seen
  std::optional<ScanFilter> scan_;
  std::optional<ScanFilter> last_filter_;
  std::vector<StreamSender<CentralEvent>> event_streams_;
};

class FakeCentral : public Central {
 public:
  FakeCentral() = default;

  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override;

  // A new adapter, listed after those already there. Without one, adapters()
  // answers an empty list.
  std::shared_ptr<FakeAdapter> add_adapter();
  void remove_adapters();

  void fail(FakeOp op, BluetoothError error, std::optional<int> times = {}) {
    faults_.fail(op, std::move(error), times, {});
  }
  void hang(FakeOp op, std::optional<int> times = {}) { faults_.hang(op, times, {}); }
  void clear_faults() { faults_.clear(); }
  int calls(FakeOp op) const { return faults_.calls(op); }

 private:
  detail::FaultBook faults_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAdapter>> adapters_;
};

}  // namespace quillmost::platform::ble
