#pragma once
// The Bluetooth LE central: what the device code needs of the platform's
// Bluetooth LE facility, as one abstract interface with three backends:
//
//   - the platform's own central: BlueZ over D-Bus on Linux
//     (bluez_central.hpp);
//   - the virtual adapter (virtual_central.hpp), which serves a virtual
//     trainer, heart-rate strap and Click shifter when the machine has no
//     Bluetooth (QUILLMOST_BLUETOOTH=virtual);
//   - the scriptable fake for tests (fake_central.hpp).
//
// open_central() (open_central.hpp) picks the backend.
//
// Shape of the model (it follows BlueZ's as much as Windows'):
//   Central --adapters()--> Adapter --peripherals()/peripheral(id)--> Peripheral
//   A peripheral is known once a scan has seen it; connect, then
//   discover_services(), then read / write / subscribe. Every subscribed
//   characteristic's notifications arrive on the peripheral's notification
//   stream; peripherals appearing, changing and going away arrive on the
//   adapter's event stream.
//
// Every operation that talks to the radio is an asio coroutine answering
// std::expected<T, BluetoothError>; none throws. Immediate operations
// (id(), services(), characteristics()) are plain calls. Objects are shared
// handles (std::shared_ptr): a peripheral handle stays valid while anyone
// holds it, also after the adapter lost sight of it (its operations then fail
// with "Not connected" or "Device not found").
//
// Time limits are the caller's: an operation here may wait as long as the
// platform does. The device code bounds its questions (1 s) with the async
// runtime's time-out, which cancels the abandoned operation; every backend's
// operations stop cleanly when cancelled.
//
// Example (one trainer read):
//   auto adapters = co_await central->adapters();
//   if (!adapters || adapters->empty()) ...
//   auto adapter = adapters->front();
//   co_await adapter->start_scan(ScanFilter{{uuids::fitness_machine_service}});
//   auto list = co_await adapter->peripherals();
//   co_await adapter->stop_scan();
//   auto p = list->front();
//   if (auto c = co_await p->connect(); !c) co_return c.error();
//   co_await p->discover_services();
//   if (auto ch = find_characteristic(*p, uuids::supported_power_range))
//     auto bytes = co_await p->read(*ch);

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/ble/errors.hpp"
#include "platform/ble/stream.hpp"
#include "platform/ble/types.hpp"
#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble {

// The answer of an asynchronous operation.
template <class T>
using Async = asio::awaitable<std::expected<T, BluetoothError>>;

// All subscribed characteristics' notifications of one peripheral. Ends
// when the connection ends.
using NotificationStream = Stream<Notification>;
// An adapter's central events. Ends when the adapter goes away.
using EventStream = Stream<CentralEvent>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // The peripheral id (its address). Immediate.
  virtual PeripheralId id() const = 0;

  // The advertisement as last seen; nothing when none has been seen.
  virtual Async<std::optional<PeripheralProperties>> properties() = 0;

  // Opens the GATT connection. Connecting a connected peripheral succeeds.
  virtual Async<void> connect() = 0;
  // Closes it. Ends the notification streams. Disconnecting a peripheral
  // that is not connected succeeds.
  virtual Async<void> disconnect() = 0;
  // Whether the GATT connection is up.
  virtual Async<bool> is_connected() = 0;

  // Discovers the services and their characteristics (needs a connection).
  virtual Async<void> discover_services() = 0;
  // The services found by the last discovery (empty before it). Immediate.
  virtual std::vector<Service> services() const = 0;

  // Reads a characteristic's value.
  virtual Async<Bytes> read(const Characteristic& characteristic) = 0;
  // Writes a value, with response (acknowledged) or without.
  virtual Async<void> write(const Characteristic& characteristic, ByteView value, WriteType type) = 0;
  // Turns notifications (or indications, whichever the characteristic
  // offers) on or off.
  virtual Async<void> subscribe(const Characteristic& characteristic) = 0;
  virtual Async<void> unsubscribe(const Characteristic& characteristic) = 0;

  // A new receiver of this peripheral's notifications: it sees every
  // notification of every subscribed characteristic that arrives after this
  // call, in arrival order, and ends when the connection ends. Fails with
  // "Not connected" without a connection.
  virtual Async<NotificationStream> notifications() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Starts collecting advertisements of peripherals that advertise any of
  // the filter's services (every peripheral with an empty filter).
  virtual Async<void> start_scan(ScanFilter filter) = 0;
  // Stops scanning. Callers ignore its answer.
  virtual Async<void> stop_scan() = 0;
  // Every peripheral this adapter has seen so far, in the platform's order
  // (here: first seen first), scanning or not.
  virtual Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() = 0;
  // The known peripheral with this id; "Device not found" when unknown.
  virtual Async<std::shared_ptr<Peripheral>> peripheral(PeripheralId id) = 0;
  // A new receiver of the adapter's events from now on; ends when the
  // adapter goes away.
  virtual Async<EventStream> events() = 0;
};

// The platform's Bluetooth LE facility.
class Central {
 public:
  virtual ~Central() = default;
  // The system's adapters, in the platform's order (possibly none).
  virtual Async<std::vector<std::shared_ptr<Adapter>>> adapters() = 0;
};

// The characteristics of all discovered services as one set, ordered by
// characteristic UUID and then by service UUID. Empty before discovery.
std::set<Characteristic> characteristics(const Peripheral& peripheral);

// The first characteristic with this UUID in that order (so with two
// services carrying it, the one in the service with the lower UUID), or
// nothing. Immediate; nothing before service discovery.
std::optional<Characteristic> find_characteristic(const Peripheral& peripheral, const Uuid& uuid);

}  // namespace quillmost::platform::ble
