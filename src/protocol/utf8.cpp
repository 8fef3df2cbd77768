#include "protocol/utf8.hpp"

#include <fmt/format.h>

namespace quillmost::protocol {

namespace {
bool continuation(std::uint8_t b) { return (b & 0xC0U) == 0x80U; }

std::string invalid(std::size_t index, std::size_t length) {
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
}
std::string incomplete(std::size_t index) {
  return fmt::format("incomplete utf-8 byte sequence from index {}", index);
}
}  // namespace

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80U) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (b >= 0xC2U && b <= 0xDFU) width = 2;
    else if (b >= 0xE0U && b <= 0xEFU) width = 3;
    else if (b >= 0xF0U && b <= 0xF4U) width = 4;
    if (width == 0) return invalid(i, 1);

    // The second byte's range depends on the lead byte (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    std::uint8_t low = 0x80U;
    std::uint8_t high = 0xBFU;
    if (b == 0xE0U) low = 0xA0U;
    else if (b == 0xEDU) high = 0x9FU;
    else if (b == 0xF0U) low = 0x90U;
    else if (b == 0xF4U) high = 0x8FU;

    if (i + 1 >= n) return incomplete(i);
    if (s[i + 1] < low || s[i + 1] > high) return invalid(i, 1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!continuation(s[i + k])) return invalid(i, k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace quillmost::protocol
