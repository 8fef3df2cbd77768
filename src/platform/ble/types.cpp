/*
 * Turns UUID and address texts into values, and addresses and property bits into text. Malformed
 * input comes back as a BluetoothError in the expected, not as an exception. The file also sorts
 * adapter events into advertisements and the rest.
 */
#include "platform/ble/types.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillmost::platform::ble {

std::expected<Uuid, BluetoothError> parse_uuid(std::string_view text) {
  auto parsed = Uuid::parse(text);
  // Only the parser's message is kept, rewrapped as this layer's own error kind.
  if (!parsed) return std::unexpected(BluetoothError::uuid_parse(parsed.error().message()));
  return *parsed;
}

std::expected<PeripheralId, BluetoothError> PeripheralId::parse(std::string_view text) {
  // Six two-digit bytes and five separators.
  if (text.size() != 17) {
    // Checking the length first keeps every index below in range: the last byte starts at 15 and
    // reads up to 16.
    return std::unexpected(
        BluetoothError::invalid_address(fmt::format("expected 17 characters, found {}", text.size())));
  }
  std::array<std::uint8_t, 6> bytes{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Each byte takes three characters, so bytes start at 0, 3, up to 15, and their separators sit
    // just before, at 2, 5, up to 14.
    const std::size_t at = i * 3;
    // Each separator is checked on its own, so a text mixing ':' and '-' is accepted.
    if (i > 0 && text[at - 1] != ':' && text[at - 1] != '-') {
      return std::unexpected(
          BluetoothError::invalid_address(fmt::format("expected ':' at position {}", at - 1)));
    }
    const int hi = bytes::hex_digit_value(text[at]);
    const int lo = bytes::hex_digit_value(text[at + 1]);
    if (hi < 0 || lo < 0) {
      return std::unexpected(
          BluetoothError::invalid_address(fmt::format("expected a hexadecimal byte at position {}", at)));
    }
    // "C8" gives 12 * 16 + 8 = 200.
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return PeripheralId(bytes);
}

std::string PeripheralId::to_string() const {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", bytes_[0], bytes_[1], bytes_[2], bytes_[3],
                     bytes_[4], bytes_[5]);
}

std::string to_string(CharPropFlags flags) {
  // Table order is output order, lowest bit first. None has no entry because has() is true of it
  // for any flags; 0x12 gives "READ | NOTIFY".
  static constexpr std::pair<CharPropFlags, std::string_view> names[] = {
      {CharPropFlags::Broadcast, "BROADCAST"},
      {CharPropFlags::Read, "READ"},
      {CharPropFlags::WriteWithoutResponse, "WRITE_WITHOUT_RESPONSE"},
      {CharPropFlags::Write, "WRITE"},
      {CharPropFlags::Notify, "NOTIFY"},
      {CharPropFlags::Indicate, "INDICATE"},
      {CharPropFlags::AuthenticatedSignedWrites, "AUTHENTICATED_SIGNED_WRITES"},
      {CharPropFlags::ExtendedProperties, "EXTENDED_PROPERTIES"},
  };
  std::string out;
  for (const auto& [bit, name] : names) {
    if (!has(flags, bit)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out.empty() ? std::string("NONE") : out;
}

bool CentralEvent::is_advertisement() const {
  // Every kind is listed without a default, so compilers can warn when a new enumerator is left
  // unsorted.
  switch (kind) {
    case CentralEventKind::DeviceDiscovered:
    case CentralEventKind::DeviceUpdated:
    case CentralEventKind::ManufacturerDataAdvertisement:
    case CentralEventKind::ServiceDataAdvertisement:
    case CentralEventKind::ServicesAdvertisement:
      return true;
    case CentralEventKind::DeviceConnected:
    case CentralEventKind::DeviceDisconnected:
    case CentralEventKind::DeviceServicesModified:
    case CentralEventKind::StateUpdate:
      return false;
  }
  return false;
}

}  // namespace quillmost::platform::ble
