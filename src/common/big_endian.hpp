#pragma once
// Big-endian integers at an offset of a byte span, for formats that place
// their fields by offset (ISO media boxes, GPMF). Every read checks that the
// whole field lies inside the span, in 64 bits, and answers none otherwise;
// the writer appends packed big-endian values (test fixtures, encoders).
//
//   if (auto timescale = bytes::be_u32(body, 12)) ...

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"

namespace quillmost::bytes {

// True when `length` bytes from `offset` lie inside a span of `size` bytes
// (no wrap-around whatever the values).
constexpr bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The `width` bytes (1 to 8) at `offset` as an unsigned big-endian number.
inline std::optional<std::uint64_t> be_unsigned(ByteView data, std::uint64_t offset, unsigned width) {
  if (!fits(offset, width, data.size())) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | data[static_cast<std::size_t>(offset) + i];
  return value;
}
inline std::optional<std::uint8_t> be_u8(ByteView data, std::uint64_t offset) {
  auto v = be_unsigned(data, offset, 1);
  return v ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v)) : std::nullopt;
}
inline std::optional<std::uint16_t> be_u16(ByteView data, std::uint64_t offset) {
  auto v = be_unsigned(data, offset, 2);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}
inline std::optional<std::uint32_t> be_u32(ByteView data, std::uint64_t offset) {
  auto v = be_unsigned(data, offset, 4);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}
inline std::optional<std::uint64_t> be_u64(ByteView data, std::uint64_t offset) {
  return be_unsigned(data, offset, 8);
}

// Appends packed big-endian values.
class BeWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u24(std::uint32_t v) { put(v, 3); }
  void u32(std::uint32_t v) { put(v, 4); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
  // Four ASCII characters as they stand.
  void tag(std::string_view four) {
    for (std::size_t i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(i < four.size() ? four[i] : ' '));
  }
  void append(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // Overwrites 4 bytes at `offset` (a size field written before its box).
  void patch_u32(std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out_[offset + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
  }
  std::size_t size() const { return out_.size(); }
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void put(std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * (n - 1 - i))));
  }
  Bytes out_;
};

}  // namespace quillmost::bytes
