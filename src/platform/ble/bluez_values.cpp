/*
 * Turns BlueZ's D-Bus values and error names into the Bluetooth layer's own types. read_properties
 * sends each wanted key through typed getters that answer nothing for a missing key or another
 * type, so one odd property costs only itself. error_from_dbus sorts an error name into a layer
 * error and asks means_no_service about names no earlier case took. The functions keep no changing
 * state, so they may be called in any order.
 */
#include "platform/ble/bluez_values.hpp"

#include <sdbus-c++/Error.h>

#include <exception>
#include <utility>

namespace quillmost::platform::ble::bluez {

namespace {

// The value when the variant holds exactly a T.
template <class T>
std::optional<T> get(const std::map<std::string, sdbus::Variant>& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return std::nullopt;
  try {
    // The type must match exactly, with no conversion: an RSSI sent as a 32-bit integer reads as
    // absent. The emptiness test comes first, so only a variant with content is asked for its
    // type.
    if (it->second.isEmpty() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

// D-Bus keeps object paths and strings apart as types, so get<std::string> would answer nothing
// for a path.
std::optional<std::string> get_path(const std::map<std::string, sdbus::Variant>& dict, const char* key) {
  auto p = get<sdbus::ObjectPath>(dict, key);
  if (!p) return std::nullopt;
  return std::string(*p);
}

// a{?v} whose values hold byte arrays; entries of other types are left out.
template <class K>
std::optional<std::map<K, Bytes>> get_byte_map(const std::map<std::string, sdbus::Variant>& dict, const char* key) {
  auto raw = get<std::map<K, sdbus::Variant>>(dict, key);
  if (!raw) return std::nullopt;
  std::map<K, Bytes> out;
  for (const auto& [k, v] : *raw) {
    // The try sits inside the loop, so an entry that throws loses only itself and the later ones
    // are still read.
    try {
      if (v.isEmpty() || !v.template containsValueOfType<std::vector<std::uint8_t>>()) continue;
      auto bytes = v.template get<std::vector<std::uint8_t>>();
      out.emplace(k, Bytes(bytes.begin(), bytes.end()));
    } catch (const sdbus::Error&) {
    }
  }
  // A dictionary that was sent but held no usable entry gives an empty map, which callers can tell
  // from nothing, the answer for one not sent.
  return out;
}

bool is_one_of(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

Properties read_properties(const std::map<std::string, sdbus::Variant>& dict) {
  Properties p;
  p.powered = get<bool>(dict, "Powered");
  p.address = get<std::string>(dict, "Address");
  p.name = get<std::string>(dict, "Name");
  p.adapter = get_path(dict, "Adapter");
  p.rssi = get<std::int16_t>(dict, "RSSI");
  p.tx_power = get<std::int16_t>(dict, "TxPower");
  p.uuids = get<std::vector<std::string>>(dict, "UUIDs");
  p.manufacturer_data = get_byte_map<std::uint16_t>(dict, "ManufacturerData");
  p.service_data = get_byte_map<std::string>(dict, "ServiceData");
  p.connected = get<bool>(dict, "Connected");
  p.services_resolved = get<bool>(dict, "ServicesResolved");
  p.uuid = get<std::string>(dict, "UUID");
  p.primary = get<bool>(dict, "Primary");
  p.device = get_path(dict, "Device");
  p.service = get_path(dict, "Service");
  p.characteristic = get_path(dict, "Characteristic");
  p.flags = get<std::vector<std::string>>(dict, "Flags");
  // An empty array still sets the value, so a zero-length value differs from one that was not
  // sent.
  if (auto v = get<std::vector<std::uint8_t>>(dict, "Value")) p.value = Bytes(v->begin(), v->end());
  p.notifying = get<bool>(dict, "Notifying");
  return p;
}

CharPropFlags flags_from(const std::vector<std::string>& flags) {
  static const std::pair<std::string_view, CharPropFlags> table[] = {
      {"broadcast", CharPropFlags::Broadcast},
      {"read", CharPropFlags::Read},
      {"write-without-response", CharPropFlags::WriteWithoutResponse},
      {"write", CharPropFlags::Write},
      {"notify", CharPropFlags::Notify},
      {"indicate", CharPropFlags::Indicate},
      {"authenticated-signed-writes", CharPropFlags::AuthenticatedSignedWrites},
      {"extended-properties", CharPropFlags::ExtendedProperties},
  };
  CharPropFlags out = CharPropFlags::None;
  for (const auto& f : flags) {
    for (const auto& [name, bit] : table) {
      // Whole strings are compared, so "write-without-response" sets its own bit and not that of
      // "write".
      if (f == name) out = out | bit;
    }
  }
  return out;
}

bool means_no_service(const dbus::CallError& error) {
  // Disconnected is also the name DbusLoop gives to calls on a connection that was lost or never
  // opened, so those count as no service too.
  return is_one_of(error.name, {"org.freedesktop.DBus.Error.ServiceUnknown",
                                "org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus.Error.NoServer",
                                "org.freedesktop.DBus.Error.FileNotFound", "org.freedesktop.DBus.Error.Disconnected",
                                "org.freedesktop.DBus.Error.BadAddress",
                                "org.freedesktop.DBus.Error.Spawn.ServiceNotFound"}) ||
         error.name.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

BluetoothError error_from_dbus(const dbus::CallError& error, std::chrono::microseconds timeout) {
  const auto& n = error.name;
  if (is_one_of(n, {"org.bluez.Error.NotPermitted", "org.bluez.Error.NotAuthorized",
                    "org.freedesktop.DBus.Error.AccessDenied", "org.freedesktop.DBus.Error.AuthFailed",
                    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"})) {
    return BluetoothError::permission_denied();
  }
  if (is_one_of(n, {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownInterface",
                    "org.bluez.Error.DoesNotExist"})) {
    return BluetoothError::device_not_found();
  }
  if (n == "org.bluez.Error.NotConnected") return BluetoothError::not_connected();
  if (n == "org.bluez.Error.NotSupported") {
    return BluetoothError::not_supported(error.message.empty() ? "BlueZ does not support it" : error.message);
  }
  if (n == "org.bluez.Error.NotReady") return BluetoothError::runtime(powered_off_text);
  // NoReply here means that the limit really passed: DbusLoop renames one that comes earlier to
  // Disconnected, which ends as no_adapter below.
  if (is_one_of(n, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                    "org.freedesktop.DBus.Error.TimedOut"})) {
    return BluetoothError::timed_out(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }
  if (means_no_service(error)) return BluetoothError::no_adapter();
  // org.bluez.Error.Failed, InProgress and the rest: BlueZ's own words.
  return BluetoothError::runtime(error.message.empty() ? n : error.message);
}

bool path_within(std::string_view path, std::string_view parent) {
  if (!path.starts_with(parent)) return false;
  // The slash test keeps siblings apart: "/org/bluez/hci10" starts with "/org/bluez/hci1", but its
  // character at index 15 is '0'. Comparing the sizes first keeps that index inside the path.
  return path.size() == parent.size() || path[parent.size()] == '/';
}

}  // namespace quillmost::platform::ble::bluez
