#pragma once
// UTF-8 validation with a description of the first fault, for texts that
// arrive in binary layouts (rider names of a binary snapshot).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillmost::protocol {

// Nothing when `bytes` are well-formed UTF-8; otherwise what is wrong and at
// which byte, e.g. "invalid utf-8 sequence of 1 bytes from index 2" or
// "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace quillmost::protocol
