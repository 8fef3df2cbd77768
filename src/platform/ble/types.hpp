#pragma once
// The plain values of the Bluetooth LE central: peripheral ids, GATT
// characteristics and services, advertisements, notifications and adapter
// events. No I/O here; the operations are in central.hpp.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ble/errors.hpp"
#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble {

// A peripheral's Bluetooth address, most significant byte first. Its text
// (the peripheral id every device kind remembers, searches and reconnects
// by) is six two-digit upper-case hexadecimal numbers joined by colons:
// "C8:3F:26:0A:11:7B".
class PeripheralId {
 public:
  constexpr PeripheralId() noexcept = default;
  constexpr explicit PeripheralId(const std::array<std::uint8_t, 6>& bytes) noexcept : bytes_(bytes) {}

  // Reads "AA:BB:CC:DD:EE:FF" (either case; ':' or '-' between bytes).
  // Anything else fails with "Invalid Bluetooth address: " and the fault.
  static std::expected<PeripheralId, BluetoothError> parse(std::string_view text);

  constexpr const std::array<std::uint8_t, 6>& bytes() const noexcept { return bytes_; }
  std::string to_string() const;

  friend constexpr auto operator<=>(const PeripheralId&, const PeripheralId&) = default;
  friend constexpr bool operator==(const PeripheralId&, const PeripheralId&) = default;

 private:
  std::array<std::uint8_t, 6> bytes_{};
};

// The GATT characteristic property bits, as the Characteristic Properties
// field of the characteristic declaration defines them.
enum class CharPropFlags : std::uint8_t {
  None = 0x00,
  Broadcast = 0x01,
  Read = 0x02,
  WriteWithoutResponse = 0x04,
  Write = 0x08,
  Notify = 0x10,
  Indicate = 0x20,
  AuthenticatedSignedWrites = 0x40,
  ExtendedProperties = 0x80,
};

constexpr CharPropFlags operator|(CharPropFlags a, CharPropFlags b) noexcept {
  return static_cast<CharPropFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr CharPropFlags operator&(CharPropFlags a, CharPropFlags b) noexcept {
  return static_cast<CharPropFlags>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
// Whether every bit of `wanted` is set in `flags`.
constexpr bool has(CharPropFlags flags, CharPropFlags wanted) noexcept { return (flags & wanted) == wanted; }
// For logs: the set bits by name joined by " | " ("READ | NOTIFY"), "NONE"
// when none is set.
std::string to_string(CharPropFlags flags);

// One characteristic of a discovered service. The characteristics of a
// peripheral form one ordered set over all of its services, ordered by
// characteristic UUID and then by service UUID: the member order below makes
// the default comparison exactly that.
struct Characteristic {
  Uuid uuid;
  Uuid service_uuid;
  CharPropFlags properties = CharPropFlags::None;
  std::set<Uuid> descriptors;  // UUIDs of its descriptors

  friend auto operator<=>(const Characteristic&, const Characteristic&) = default;
  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

// One discovered service with its characteristics.
struct Service {
  Uuid uuid;
  bool primary = true;
  std::set<Characteristic> characteristics;

  friend auto operator<=>(const Service&, const Service&) = default;
  friend bool operator==(const Service&, const Service&) = default;
};

// A peripheral's advertisement as last seen.
struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;            // dBm
  std::optional<std::int16_t> tx_power_level;  // dBm
  std::vector<Uuid> services;                  // advertised service UUIDs
  std::map<std::uint16_t, Bytes> manufacturer_data;  // by company identifier
  std::map<Uuid, Bytes> service_data;

  friend bool operator==(const PeripheralProperties&, const PeripheralProperties&) = default;
};

// How a value is written: acknowledged by the peripheral, or not.
enum class WriteType { WithResponse, WithoutResponse };

// One notification or indication of a subscribed characteristic.
struct Notification {
  Uuid uuid;    // the characteristic's UUID
  Bytes value;

  friend bool operator==(const Notification&, const Notification&) = default;
};

// What a scan looks for: peripherals advertising any of these services; an
// empty list scans for every advertising peripheral.
struct ScanFilter {
  std::vector<Uuid> services;
};

enum class AdapterState { Unknown, PoweredOn, PoweredOff };

enum class CentralEventKind {
  DeviceDiscovered,
  DeviceUpdated,
  DeviceConnected,
  DeviceDisconnected,
  DeviceServicesModified,
  ManufacturerDataAdvertisement,
  ServiceDataAdvertisement,
  ServicesAdvertisement,
  StateUpdate,  // the adapter's state changed; carries no peripheral id
};

// One event of an adapter's event stream. `id` is set for every kind but
// StateUpdate; the advertisement kinds also carry what was advertised.
struct CentralEvent {
  CentralEventKind kind = CentralEventKind::DeviceDiscovered;
  std::optional<PeripheralId> id;
  std::map<std::uint16_t, Bytes> manufacturer_data;  // ManufacturerDataAdvertisement
  std::map<Uuid, Bytes> service_data;                // ServiceDataAdvertisement
  std::vector<Uuid> services;                        // ServicesAdvertisement
  AdapterState state = AdapterState::Unknown;        // StateUpdate

  static CentralEvent about(CentralEventKind kind, PeripheralId id) {
    CentralEvent e;
    e.kind = kind;
    e.id = id;
    return e;
  }
  static CentralEvent state_update(AdapterState s) {
    CentralEvent e;
    e.kind = CentralEventKind::StateUpdate;
    e.state = s;
    return e;
  }
  // Whether the event is about one device's advertisement (discovered,
  // updated and the three advertisement kinds), the events device search
  // recognises devices from.
  bool is_advertisement() const;

  friend bool operator==(const CentralEvent&, const CentralEvent&) = default;
};

}  // namespace quillmost::platform::ble
