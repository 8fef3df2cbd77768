/*
 * Turns Bluetooth failures into text. text() chooses the wording by kind and appends the stored
 * detail where the kind has one, and message() puts a prefix before that. A time-out is formatted
 * once, when the error is made, by format_duration, which picks a unit and leaves the decimals to
 * scaled.
 */
#include "platform/ble/errors.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace quillmost::platform::ble {

BluetoothError BluetoothError::timed_out(std::chrono::nanoseconds after) {
  return BluetoothError(BluetoothErrorKind::TimedOut, format_duration(after));
}

std::string BluetoothError::text() const {
  switch (kind_) {
    case BluetoothErrorKind::PermissionDenied: return "Permission denied";
    case BluetoothErrorKind::DeviceNotFound: return "Device not found";
    case BluetoothErrorKind::NotConnected: return "Not connected";
    case BluetoothErrorKind::UnexpectedCallback: return "Unexpected callback";
    case BluetoothErrorKind::UnexpectedCharacteristic: return "Unexpected characteristic";
    case BluetoothErrorKind::NoSuchCharacteristic: return "No such characteristic";
    case BluetoothErrorKind::NoAdapter: return "No Bluetooth adapter available";
    case BluetoothErrorKind::NotSupported: return "The operation is not supported: " + detail_;
    case BluetoothErrorKind::TimedOut: return "Timed out after " + detail_;
    case BluetoothErrorKind::UuidParse: return "Error parsing UUID: " + detail_;
    case BluetoothErrorKind::InvalidAddress: return "Invalid Bluetooth address: " + detail_;
    case BluetoothErrorKind::Runtime: return "Runtime Error: " + detail_;
    case BluetoothErrorKind::Other: return detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators. The switch has no default
  // label, so a compiler can warn when a new kind lacks a case.
  return detail_;
}

std::string BluetoothError::message() const { return "bluetooth error: " + text(); }

namespace {
// value / unit with up to `decimals` decimals, trailing zeros trimmed.
std::string scaled(std::int64_t ns, std::int64_t unit, int decimals, std::string_view suffix) {
  const std::int64_t whole = ns / unit;
  std::int64_t rest = ns % unit;
  std::string out = fmt::format("{}", whole);
  if (rest != 0) {
    // The zero padding keeps the place value of the remainder: 1'050'000'000 ns leaves 50'000'000,
    // padded to "050000000" and trimmed to "05", giving "1.05s". Without it the result would read
    // "1.5s".
    std::string frac = fmt::format("{:0{}}", rest, decimals);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += suffix;
  return out;
}
}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    // The most negative count has no positive twin; a time-out is never that.
    ns = ns == INT64_MIN ? INT64_MAX : -ns;
  }
  // Digits are cut into units and never rounded, so 999'999'999 ns stays below this limit and
  // prints as "999.999999ms".
  if (ns >= 1'000'000'000) return sign + scaled(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return sign + scaled(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return sign + scaled(ns, 1'000, 3, "µs");
  return sign + fmt::format("{}ns", ns);
}

}  // namespace quillmost::platform::ble
