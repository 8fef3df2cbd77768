/*
 * Turns frame-layer refusals into the sentences shown to people and builds the ReadError values
 * that carry extra data. DecodeError picks its sentence by the type held in its variant, ReadError
 * by its kind, and the two small formatters at the top serve the flag and float sentences.
 */
#include "protocol/errors.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include "common/overload.hpp"

namespace quillmost::protocol {

std::string flags_text(std::uint8_t flags) {
  std::string text = "0b";
  // Goes from the highest bit down, so 5 becomes "0b00000101".
  for (int bit = 7; bit >= 0; --bit) text.push_back(((flags >> bit) & 1U) != 0 ? '1' : '0');
  return text;
}

std::string float_text(double value) {
  // NaN has to be caught by its own test, since it compares unequal to everything; the sign of a
  // NaN is not shown.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 32 bytes always hold the shortest form of a double
  return std::string(buffer, end);
}

namespace decode {
bool operator==(const NotFinite& a, const NotFinite& b) {
  // Comparing bits also keeps 0.0 and -0.0 apart, as well as NaNs with different payloads.
  return a.field == b.field &&
         std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}
}  // namespace decode

std::string DecodeError::message() const {
  // The visitor needs a case for each alternative; a new one added to the variant without a lambda
  // here does not compile.
  return std::visit(
      Overload{
          [](const decode::FrameTooLarge& e) {
            return fmt::format("frame of {} bytes exceeds the {} byte maximum", e.length, e.maximum);
          },
          [](const decode::Truncated& e) {
            return fmt::format("frame is truncated: header declares {} bytes, buffer holds {}",
                               e.needed, e.available);
          },
          [](const decode::Undecodable& e) { return fmt::format("could not decode frame: {}", e.text); },
          [](const decode::UnknownKind& e) {
            return fmt::format("frame kind {} is not one this build speaks", e.kind);
          },
          [](const decode::NotFinite& e) {
            return fmt::format("a {} of {} is not a finite number", e.field, float_text(e.value));
          },
          [](const decode::NameTooLong& e) {
            return fmt::format("a rider name of {} bytes exceeds the {} byte maximum", e.length,
                               e.maximum);
          },
          [](const decode::UnknownSecondFlagBits& e) {
            return fmt::format("second flags byte bits {} are not ones this build speaks",
                               flags_text(e.flags));
          },
          [](const decode::TrailingBytes& e) {
            return fmt::format("{} byte(s) follow the declared riders", e.count);
          },
      },
      value);
}

ReadError ReadError::frame_too_large(std::uint32_t length, std::size_t maximum) {
  // Only the fields that belong to the kind are filled; the others keep their defaults, which
  // equality also compares.
  ReadError e(Kind::FrameTooLarge);
  e.length_ = length;
  e.maximum_ = maximum;
  return e;
}

ReadError ReadError::io(std::error_code code, std::string text) {
  ReadError e(Kind::Io);
  e.code_ = code;
  e.io_text_ = std::move(text);
  return e;
}

std::string ReadError::message() const {
  switch (kind_) {
    case Kind::PeerClosed:
      return "the peer closed the connection";
    case Kind::FrameTooLarge:
      return fmt::format("frame of {} bytes exceeds the {} byte maximum", length_, maximum_);
    case Kind::Io:
      return "I/O error: " + io_text_;
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return {};
}

}  // namespace quillmost::protocol
