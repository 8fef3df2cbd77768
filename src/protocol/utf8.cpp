/*
 * Turns the first fault that bytes::validate_utf8 reports into a sentence with its byte index, or
 * returns nothing for well-formed text.
 */
#include "protocol/utf8.hpp"

#include "common/bytes.hpp"

#include <fmt/format.h>

#include <string_view>

namespace quillmost::protocol {

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> s) {
  auto valid = bytes::validate_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
  if (valid) return std::nullopt;
  const bytes::Utf8Fault& fault = valid.error();
  // A fault without a length is a sequence cut off by the end.
  if (!fault.length) return fmt::format("incomplete utf-8 byte sequence from index {}", fault.offset);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault.length, fault.offset);
}

}  // namespace quillmost::protocol
