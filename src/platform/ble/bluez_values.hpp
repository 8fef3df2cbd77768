#pragma once
// Plain values of the BlueZ backend: what it reads from BlueZ's D-Bus
// properties, and how BlueZ's errors read as the Bluetooth layer's errors.
// No I/O here.
//
//   auto props = read_properties(changed);          // on the D-Bus loop thread
//   if (props.rssi) ...
//   BluetoothError e = error_from_dbus({"org.bluez.Error.NotPermitted", ""}, 25s);
//   e.text() == "Permission denied"

#include <sdbus-c++/Types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ble/bluez_dbus.hpp"
#include "platform/ble/errors.hpp"
#include "platform/ble/types.hpp"
#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble::bluez {

inline constexpr const char* bluez_service = "org.bluez";
inline constexpr const char* adapter_interface = "org.bluez.Adapter1";
inline constexpr const char* device_interface = "org.bluez.Device1";
inline constexpr const char* gatt_service_interface = "org.bluez.GattService1";
inline constexpr const char* gatt_characteristic_interface = "org.bluez.GattCharacteristic1";
inline constexpr const char* gatt_descriptor_interface = "org.bluez.GattDescriptor1";
inline constexpr const char* object_manager_interface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// The properties of BlueZ's objects that the backend uses, each present only
// when the peer sent it with the expected type (a value of another type is
// left out, as if not sent).
struct Properties {
  // Adapter1
  std::optional<bool> powered;
  // Device1
  std::optional<std::string> address;
  std::optional<std::string> name;
  std::optional<std::string> adapter;  // object path
  std::optional<std::int16_t> rssi;
  std::optional<std::int16_t> tx_power;
  std::optional<std::vector<std::string>> uuids;
  std::optional<std::map<std::uint16_t, Bytes>> manufacturer_data;
  std::optional<std::map<std::string, Bytes>> service_data;
  std::optional<bool> connected;
  std::optional<bool> services_resolved;
  // GattService1 / GattCharacteristic1 / GattDescriptor1
  std::optional<std::string> uuid;
  std::optional<bool> primary;
  std::optional<std::string> device;          // GattService1.Device
  std::optional<std::string> service;         // GattCharacteristic1.Service
  std::optional<std::string> characteristic;  // GattDescriptor1.Characteristic
  std::optional<std::vector<std::string>> flags;
  std::optional<Bytes> value;
  std::optional<bool> notifying;
};

// Reads the properties above from a D-Bus a{sv} dictionary. Never throws.
Properties read_properties(const std::map<std::string, sdbus::Variant>& dict);

// The GATT property bits of BlueZ's characteristic flags ("read", "notify",
// ...); flags the layer has no bit for are ignored.
CharPropFlags flags_from(const std::vector<std::string>& flags);

// A BlueZ error as the layer's error. `timeout` is the limit of the call,
// for the time-out text.
BluetoothError error_from_dbus(const dbus::CallError& error, std::chrono::microseconds timeout);

// Whether a D-Bus error means that BlueZ itself is not there (no service on
// the bus, no bus at all).
bool means_no_service(const dbus::CallError& error);

// The text of the failure kind the rider sees when the adapter is off.
inline constexpr const char* powered_off_text = "the Bluetooth adapter is powered off";

// Whether `path` lies at or below `parent` ("/org/bluez/hci0/dev_X" is below
// "/org/bluez/hci0").
bool path_within(std::string_view path, std::string_view parent);

}  // namespace quillmost::platform::ble::bluez
