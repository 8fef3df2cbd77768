#pragma once
// Bluetooth UUIDs of services, characteristics and descriptors.
//
// The UUID type is the common one (`bytes::Uuid`: 16 bytes in big-endian
// order, ordered by 128-bit value, written lower case 8-4-4-4-12). This file
// adds what the Bluetooth layer needs on top: the facility's parse error
// ("Error parsing UUID: ...") and compile-time constants, so that tables of
// assigned numbers need no dynamic initialisation.
//
//   constexpr Uuid hr = sig_uuid(0x180D);   // 0000180d-0000-1000-8000-00805f9b34fb
//   constexpr Uuid click = "00000002-19ca-4651-86e5-fa29dcdd09d1"_uuid;
//   auto parsed = parse_uuid(text);         // expected<Uuid, BluetoothError>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "common/bytes.hpp"
#include "platform/ble/errors.hpp"

namespace quillmost::platform::ble {

using Uuid = quillmost::bytes::Uuid;
using Bytes = quillmost::bytes::Bytes;
using ByteView = quillmost::bytes::ByteView;

// The full UUID of a 16-bit Bluetooth SIG assigned number.
constexpr Uuid sig_uuid(std::uint16_t n) noexcept {
  return Uuid{{0x00, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF), 0x00, 0x00, 0x10,
               0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// Reads a UUID's text (the forms common's parser accepts: hyphenated, simple
// or braced, either case); a malformed text fails with
// "Error parsing UUID: " followed by what is wrong.
std::expected<Uuid, BluetoothError> parse_uuid(std::string_view text);

namespace literals {
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"_uuid, checked at compile time.
consteval Uuid operator""_uuid(const char* text, std::size_t size) {
  if (size != 36) throw "a UUID literal has 36 characters";
  Uuid u{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw "a UUID literal is hyphenated 8-4-4-4-12";
      ++i;
      continue;
    }
    const int hi = bytes::hex_digit_value(text[i]);
    const int lo = bytes::hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) throw "a UUID literal is hexadecimal";
    u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}
}  // namespace literals

}  // namespace quillmost::platform::ble
