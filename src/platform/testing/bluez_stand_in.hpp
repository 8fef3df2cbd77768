#pragma once
// Test support: a private D-Bus bus and a stand-in BlueZ service on it.
//
// PrivateBus runs its own dbus-daemon on an abstract socket (killed when it
// goes, or when the test process dies; nothing is left in the file system). BluezStandIn owns the name org.bluez on such a bus and serves
// BlueZ's objects as BlueZ does: Adapter1 (discovery with a UUID filter,
// Powered), Device1 (Connect, Disconnect, Connected, ServicesResolved,
// advertisement properties), GattService1 and GattCharacteristic1
// (ReadValue, WriteValue, StartNotify, StopNotify, Value changes as
// notifications) under an ObjectManager at "/". Devices in range appear when
// a discovery whose filter they match runs; GATT objects appear on
// connection and go on disconnection, like an unbonded device's.
//
//   auto bus = PrivateBus::start();          // nothing when dbus-daemon is missing
//   BluezStandIn bluez(bus->address());
//   bluez.add_adapter("hci0");
//   bluez.add_device("hci0", trainer_device());
//   bluez.fail("Device1.Connect", "org.bluez.Error.NotPermitted");
//   bluez.notify("11:22:33:44:55:66", uuids::heart_rate_measurement, {0x00, 0x48});
//
// Every method may be called from the test's thread; the service runs on
// its own D-Bus loop thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble::testing {

class PrivateBus {
 public:
  // Starts dbus-daemon with a session-type configuration; `extra_policy` is
  // added inside the default policy (e.g. a <deny .../> rule). Nothing when
  // dbus-daemon cannot be started; `why_not` then says why.
  static std::unique_ptr<PrivateBus> start(const std::string& extra_policy = "", std::string* why_not = nullptr);
  ~PrivateBus();

  const std::string& address() const { return address_; }
  // The daemon dies at once, without a word to its clients (SIGKILL).
  void crash();

 private:
  PrivateBus() = default;
  std::string address_;
  std::optional<process::Child> daemon_;
};

struct StandInCharacteristic {
  Uuid uuid;
  std::vector<std::string> flags;  // BlueZ's flag names: "read", "notify", ...
  Bytes value;
};

struct StandInService {
  Uuid uuid;
  std::vector<StandInCharacteristic> characteristics;
};

struct StandInDevice {
  std::string address;  // "AA:BB:CC:DD:EE:FF"
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<Uuid> uuids;  // advertised services
  std::map<std::uint16_t, Bytes> manufacturer_data;
  std::vector<StandInService> services;  // its GATT table
};

struct StandInWrite {
  Uuid uuid;
  Bytes value;
  std::string type;  // "request" or "command"
};

class BluezStandIn {
 public:
  // Answers a write: the bytes to indicate back on the same characteristic
  // (when subscribed), or nothing.
  using WriteHandler = std::function<std::optional<Bytes>(const Bytes& value)>;

  explicit BluezStandIn(const std::string& bus_address);
  ~BluezStandIn();
  BluezStandIn(const BluezStandIn&) = delete;
  BluezStandIn& operator=(const BluezStandIn&) = delete;

  void add_adapter(const std::string& name, bool powered = true);
  void remove_adapter(const std::string& name);
  void set_powered(const std::string& adapter, bool powered);

  // The device comes into range; with `known` it is exported at once (a
  // device BlueZ remembers), else when a matching discovery runs.
  void add_device(const std::string& adapter, StandInDevice device, bool known = false);
  // It leaves range: its link drops and BlueZ forgets it.
  void remove_device(const std::string& address);
  // The link drops (Connected false), the device stays known.
  void drop_connection(const std::string& address);
  void set_rssi(const std::string& address, std::int16_t rssi);
  void set_manufacturer_data(const std::string& address, std::map<std::uint16_t, Bytes> data);
  // A notification: the characteristic's Value changes (sent only while it
  // is notifying, as BlueZ does).
  void notify(const std::string& address, const Uuid& characteristic, Bytes value);
  void on_write(const std::string& address, const Uuid& characteristic, WriteHandler handler);

  // Every call of `method` ("Device1.Connect", "Adapter1.StartDiscovery",
  // "GattCharacteristic1.ReadValue", ...) answers this D-Bus error, for the
  // next `times` calls (for good without).
  void fail(const std::string& method, const std::string& error_name, const std::string& message = "",
            std::optional<int> times = std::nullopt);
  // Calls of `method` are never answered.
  void hang(const std::string& method);
  // The next call of `method` is answered as usual, but only after `by`
  // (Device1.Connect only).
  void delay(const std::string& method, std::chrono::milliseconds by);
  void clear_faults();

  // What happened.
  std::vector<std::string> calls() const;  // "Device1.Connect AA:BB:...", in order
  int count(const std::string& call) const;
  bool connected(const std::string& address) const;
  bool discovering(const std::string& adapter) const;
  std::vector<StandInWrite> writes(const std::string& address) const;
  std::vector<std::string> discovery_filter(const std::string& adapter) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmost::platform::ble::testing
