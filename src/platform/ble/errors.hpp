#pragma once
// The error of every Bluetooth LE central operation.
//
// A BluetoothError carries one of the facility's failure kinds and, for the
// kinds that have one, the platform's detail. `text()` is the facility's text
// ("Not connected", "Timed out after 1s", or any text a backend passes through
// `other`); `message()` is what the rider sees: "bluetooth error: " + text().
//
//   co_return std::unexpected(BluetoothError::not_connected());
//   BluetoothError::other("no Bluetooth adapter found").message()
//       == "bluetooth error: no Bluetooth adapter found"

#include <chrono>
#include <string>
#include <string_view>

#include "common/errors.hpp"

namespace quillmost::platform::ble {

enum class BluetoothErrorKind {
  PermissionDenied,          // "Permission denied"
  DeviceNotFound,            // "Device not found"
  NotConnected,              // "Not connected"
  UnexpectedCallback,        // "Unexpected callback"
  UnexpectedCharacteristic,  // "Unexpected characteristic"
  NoSuchCharacteristic,      // "No such characteristic"
  NoAdapter,                 // "No Bluetooth adapter available"
  NotSupported,              // "The operation is not supported: " + detail
  TimedOut,                  // "Timed out after " + duration
  UuidParse,                 // "Error parsing UUID: " + detail
  InvalidAddress,            // "Invalid Bluetooth address: " + detail
  Runtime,                   // "Runtime Error: " + detail
  Other,                     // detail, as it stands
};

class BluetoothError {
 public:
  static BluetoothError permission_denied() { return BluetoothError(BluetoothErrorKind::PermissionDenied, {}); }
  static BluetoothError device_not_found() { return BluetoothError(BluetoothErrorKind::DeviceNotFound, {}); }
  static BluetoothError not_connected() { return BluetoothError(BluetoothErrorKind::NotConnected, {}); }
  static BluetoothError unexpected_callback() { return BluetoothError(BluetoothErrorKind::UnexpectedCallback, {}); }
  static BluetoothError unexpected_characteristic() {
    return BluetoothError(BluetoothErrorKind::UnexpectedCharacteristic, {});
  }
  static BluetoothError no_such_characteristic() {
    return BluetoothError(BluetoothErrorKind::NoSuchCharacteristic, {});
  }
  static BluetoothError no_adapter() { return BluetoothError(BluetoothErrorKind::NoAdapter, {}); }
  static BluetoothError not_supported(std::string detail) {
    return BluetoothError(BluetoothErrorKind::NotSupported, std::move(detail));
  }
  // The detail is the duration as format_duration writes it.
  static BluetoothError timed_out(std::chrono::nanoseconds after);
  static BluetoothError uuid_parse(std::string detail) {
    return BluetoothError(BluetoothErrorKind::UuidParse, std::move(detail));
  }
  static BluetoothError invalid_address(std::string detail) {
    return BluetoothError(BluetoothErrorKind::InvalidAddress, std::move(detail));
  }
  static BluetoothError runtime(std::string detail) {
    return BluetoothError(BluetoothErrorKind::Runtime, std::move(detail));
  }
  // Any other failure: `text` is shown as it stands.
  static BluetoothError other(std::string text) { return BluetoothError(BluetoothErrorKind::Other, std::move(text)); }

  BluetoothErrorKind kind() const { return kind_; }
  // The platform's detail (empty for the kinds with a fixed text).
  const std::string& detail() const { return detail_; }
  // The facility's text, e.g. "Not connected" or "Runtime Error: busy".
  std::string text() const;
  // What the rider sees: "bluetooth error: " followed by text().
  std::string message() const;

  friend bool operator==(const BluetoothError&, const BluetoothError&) = default;

 private:
  BluetoothError(BluetoothErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  BluetoothErrorKind kind_;
  std::string detail_;
};
static_assert(RiderFacingError<BluetoothError>);

// A duration as the time-out text shows it: "1s", "1.5s", "250ms", "40µs",
// "7ns" (the largest unit that keeps the value at 1 or more, decimals trimmed).
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace quillmost::platform::ble
