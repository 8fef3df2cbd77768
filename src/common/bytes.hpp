#pragma once
// Byte-level helpers shared by every module that reads outside bytes:
// a little-endian cursor that reports truncation, little- and big-endian
// integers at an offset (for formats that place their fields by offset:
// Bluetooth characteristics, frame headers, ISO media boxes, GPMF), the
// big-endian writer, hex, UUID text forms,
// strict base64 (RFC 4648), UTF-8 validation with the fault's position, and
// Unicode white-space trimming.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/sentence_error.hpp"

namespace quillmost::bytes {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reading past the end: where the read started and how many bytes it wanted.
struct Truncated {
  std::size_t offset;
  std::size_t wanted;
  std::size_t available;
  std::string message() const;  // "needed N bytes at offset O, only A left"
};
static_assert(RiderFacingError<Truncated>);

// Reads packed little-endian values from a byte span. Every read either
// answers the value and moves on, or answers Truncated and leaves the cursor
// where it was.
class LeCursor {
 public:
  explicit LeCursor(ByteView data) : data_(data) {}

  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  std::expected<std::uint8_t, Truncated> u8();
  std::expected<std::int8_t, Truncated> i8();
  std::expected<std::uint16_t, Truncated> u16();
  std::expected<std::int16_t, Truncated> i16();
  std::expected<std::uint32_t, Truncated> u24();
  std::expected<std::uint32_t, Truncated> u32();
  std::expected<std::int32_t, Truncated> i32();
  std::expected<std::uint64_t, Truncated> u64();
  std::expected<std::int64_t, Truncated> i64();
  std::expected<float, Truncated> f32();
  std::expected<double, Truncated> f64();
  std::expected<ByteView, Truncated> take(std::size_t n);
  std::expected<void, Truncated> skip(std::size_t n);
  ByteView rest() const { return data_.subspan(pos_); }

 private:
  std::expected<std::uint64_t, Truncated> unsigned_le(std::size_t n);
  ByteView data_;
  std::size_t pos_ = 0;
};

// Appends packed little-endian values.
class LeWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void i8(std::int8_t v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void i16(std::int16_t v) { put(static_cast<std::uint16_t>(v), 2); }
  void u24(std::uint32_t v) { put(v, 3); }
  void u32(std::uint32_t v) { put(v, 4); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
  void f32(float v);
  void f64(double v);
  void append(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }

  const Bytes& bytes() const& { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  void put(std::uint64_t v, std::size_t n);
  Bytes out_;
};

// Integers at an offset of a byte span. Every read checks that the whole
// field lies inside the span, in 64 bits, and answers none otherwise:
//
//   if (auto timescale = bytes::be_u32(body, 12)) ...
//   if (value.size() < 4) return std::nullopt;
//   const std::int16_t power_w = *bytes::le_i16(value, 2);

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

// The `width` bytes (1 to 8) at `offset` as an unsigned little-endian number.
inline std::optional<std::uint64_t> le_unsigned(ByteView data, std::uint64_t offset, unsigned width) {
  if (!fits(offset, width, data.size())) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | data[static_cast<std::size_t>(offset) + i - 1];
  return value;
}
inline std::optional<std::uint16_t> le_u16(ByteView data, std::uint64_t offset) {
  auto v = le_unsigned(data, offset, 2);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}
inline std::optional<std::int16_t> le_i16(ByteView data, std::uint64_t offset) {
  auto v = le_u16(data, offset);
  return v ? std::optional<std::int16_t>(static_cast<std::int16_t>(*v)) : std::nullopt;
}
inline std::optional<std::uint32_t> le_u32(ByteView data, std::uint64_t offset) {
  auto v = le_unsigned(data, offset, 4);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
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

// Lower-case hex of the bytes, no separators ("0aff").
std::string to_hex(ByteView data);
// Hex with a separator between bytes ("0a ff"), for logs.
std::string to_hex(ByteView data, char separator);
// What is wrong with a text form (a UUID's text, base64url) and where.
struct TextFormErrorTag;
using TextFormError = SentenceError<TextFormErrorTag>;
static_assert(RiderFacingError<TextFormError>);

// Reads hex (either case, even length, no separators).
std::optional<Bytes> from_hex(std::string_view text);
// The value of one hex digit of either case (0 to 15); -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A 128-bit UUID, its 16 bytes in big-endian (text) order, so that the
// natural comparison orders UUIDs by their 128-bit value.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The Bluetooth SIG base: 0000nnnn-0000-1000-8000-00805f9b34fb.
  static Uuid from_u16(std::uint16_t assigned);
  static Uuid from_u32(std::uint32_t assigned);
  // Accepts the hyphenated 8-4-4-4-12 form, the 32-digit simple form and the
  // braced form, either case. The error is the detail of the fault.
  static std::expected<Uuid, TextFormError> parse(std::string_view text);

  // The assigned number when the UUID is on the Bluetooth base, else nothing.
  std::optional<std::uint16_t> as_u16() const;

  // Lower case, hyphenated, 8-4-4-4-12.
  std::string to_string() const;

  auto operator<=>(const Uuid&) const = default;
};

// RFC 4648 base64 with the standard alphabet and padding.
std::string base64_encode(ByteView data);
// Strict: standard alphabet only, padding required, no white space, and the
// unused bits of the last group must be zero.
std::optional<Bytes> base64_decode(std::string_view text);

// RFC 4648 section 5: the URL-safe alphabet ("-" and "_" in place of "+" and
// "/"), unpadded, as PKCE values and JSON Web Tokens use it.
std::string base64url_encode(ByteView data);
// Strict: URL-safe alphabet only, no "=" padding, no white space, a length
// that is not 1 modulo 4, and zero unused bits at the end. The error says
// what was wrong and where.
std::expected<Bytes, TextFormError> base64url_decode(std::string_view text);

// Where UTF-8 validation failed: the byte offset of the first bad sequence.
struct Utf8Fault {
  std::size_t offset;
  // How many bytes from `offset` form the bad sequence (1 to 3), or nothing
  // when a sequence well-formed so far is cut short by the end of the text.
  std::optional<std::size_t> length = 1;
  std::string message() const;  // "invalid UTF-8 at byte N"
};
static_assert(RiderFacingError<Utf8Fault>);
std::expected<void, Utf8Fault> validate_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at byte `i` of
// `text` (1 for ASCII), or 0 where the bytes there are not UTF-8 (a stray
// continuation byte, an overlong form, a surrogate, above U+10FFFF, or a
// sequence cut short by the end). `i` must be inside `text`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// Appends the UTF-8 form of `code_point`. The caller has refused what is not
// a Unicode scalar value (surrogates, above U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text with ASCII capitals A-Z made small; every other byte (digits,
// signs, UTF-8 sequences) stays as it is, whatever the locale.
std::string ascii_lower(std::string_view text);
// Whether `a` and `b` are the same text when ASCII capitals count as small.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Removes leading and trailing Unicode white space (White_Space property:
// ASCII space, tab, line feed and friends, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The text must be
// valid UTF-8; invalid bytes are left in place.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillmost::bytes
