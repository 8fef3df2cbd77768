/*
 * Converts between raw bytes and numbers or text: little-endian fields, hexadecimal, UUIDs, base64
 * and UTF-8. Reads through LeCursor check the remaining length first and move the position only on
 * success; the typed reads share unsigned_le and then cast its result. The decoders for
 * hexadecimal, UUIDs and base64 refuse malformed text as a whole and return no partial result. The
 * functions that scan UTF-8 rest on utf8_sequence, which answers 0 for a malformed sequence, and
 * each caller decides whether that means an error, a replacement or a stop.
 */
#include "common/bytes.hpp"

#include "common/errors.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace quillmost::bytes {

std::string Truncated::message() const {
  return fmt::format("needed {} bytes at offset {}, only {} left", wanted, offset, available);
}

// Adds up `n` bytes, lowest first: 0x34 0x12 gives 0x1234. `n` must not exceed 8, because shifting
// a 64-bit value by 64 or more is undefined. On a short read the position stays put, so the cursor
// can still be used for a smaller read.
std::expected<std::uint64_t, Truncated> LeCursor::unsigned_le(std::size_t n) {
  if (remaining() < n) return std::unexpected(Truncated{pos_, n, remaining()});
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += n;
  return v;
}

namespace {
// g++ 12's std::expected has no transform(); this is the one place we need it.
template <class To, class From>
std::expected<To, Truncated> cast_le(std::expected<From, Truncated> v) {
  if (!v) return std::unexpected(v.error());
  // Floating-point values are rebuilt from their bit pattern; a static_cast would convert the
  // number instead, turning 0x3F800000 into 1065353216 rather than 1.0.
  if constexpr (std::is_same_v<To, float>) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(*v));
  } else if constexpr (std::is_same_v<To, double>) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(*v));
  } else {
    // Narrowing to a signed type of the same width keeps the bits, so 0xFF read as an int8_t is
    // -1.
    return static_cast<To>(*v);
  }
}
}  // namespace

std::expected<std::uint8_t, Truncated> LeCursor::u8() {
  return cast_le<std::uint8_t>(unsigned_le(1));
}
std::expected<std::int8_t, Truncated> LeCursor::i8() {
  return cast_le<std::int8_t>(unsigned_le(1));
}
std::expected<std::uint16_t, Truncated> LeCursor::u16() {
  return cast_le<std::uint16_t>(unsigned_le(2));
}
std::expected<std::int16_t, Truncated> LeCursor::i16() {
  return cast_le<std::int16_t>(unsigned_le(2));
}
// The top byte of the result is always 0; the value is not sign-extended.
std::expected<std::uint32_t, Truncated> LeCursor::u24() {
  return cast_le<std::uint32_t>(unsigned_le(3));
}
std::expected<std::uint32_t, Truncated> LeCursor::u32() {
  return cast_le<std::uint32_t>(unsigned_le(4));
}
std::expected<std::int32_t, Truncated> LeCursor::i32() {
  return cast_le<std::int32_t>(unsigned_le(4));
}
std::expected<std::uint64_t, Truncated> LeCursor::u64() { return unsigned_le(8); }
std::expected<std::int64_t, Truncated> LeCursor::i64() {
  return cast_le<std::int64_t>(unsigned_le(8));
}
std::expected<float, Truncated> LeCursor::f32() {
  return cast_le<float>(u32());
}
std::expected<double, Truncated> LeCursor::f64() {
  return cast_le<double>(u64());
}
// The result is a view into the cursor's data, not a copy, so it must not outlive those bytes.
std::expected<ByteView, Truncated> LeCursor::take(std::size_t n) {
  if (remaining() < n) return std::unexpected(Truncated{pos_, n, remaining()});
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}
std::expected<void, Truncated> LeCursor::skip(std::size_t n) {
  if (remaining() < n) return std::unexpected(Truncated{pos_, n, remaining()});
  pos_ += n;
  return {};
}

// Writes the low `n` bytes, lowest first, and drops any higher ones: the mirror image of
// unsigned_le.
void LeWriter::put(std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void LeWriter::f32(float v) { put(std::bit_cast<std::uint32_t>(v), 4); }
void LeWriter::f64(double v) { put(std::bit_cast<std::uint64_t>(v), 8); }

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
}  // namespace

std::string to_hex(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += hex_digits[b >> 4];
    out += hex_digits[b & 0xF];
  }
  return out;
}

std::string to_hex(ByteView data, char separator) {
  std::string out;
  out.reserve(data.size() * 3);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += separator;
    out += hex_digits[data[i] >> 4];
    out += hex_digits[data[i] & 0xF];
  }
  return out;
}

// Two digits make one byte, so an odd length fails at once. An empty text is valid and gives empty
// bytes, which callers must tell apart from nullopt.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// The number fills the first four bytes, highest first, and the other twelve stay fixed: 0x180D
// prints as 0000180d-0000-1000-8000-00805f9b34fb.
Uuid Uuid::from_u32(std::uint32_t assigned) {
  Uuid u{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  u.bytes[0] = static_cast<std::uint8_t>(assigned >> 24);
  u.bytes[1] = static_cast<std::uint8_t>(assigned >> 16);
  u.bytes[2] = static_cast<std::uint8_t>(assigned >> 8);
  u.bytes[3] = static_cast<std::uint8_t>(assigned);
  return u;
}

Uuid Uuid::from_u16(std::uint16_t assigned) { return from_u32(assigned); }

// Undoes from_u16. Nothing is returned when the number needs more than 16 bits (one of the first
// two bytes is set) or when the twelve fixed bytes differ.
std::optional<std::uint16_t> Uuid::as_u16() const {
  Uuid base = from_u16(0);
  if (bytes[0] != 0 || bytes[1] != 0) return std::nullopt;
  if (!std::equal(bytes.begin() + 4, bytes.end(), base.bytes.begin() + 4)) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
}

std::expected<Uuid, TextFormError> Uuid::parse(std::string_view text) {
  std::string_view t = text;
  // Braces are removed only as a pair around the dashed form. 32 digits in braces make 34
  // characters and fail the length check below.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::string digits;
  if (t.size() == 36) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_here) {
        // The position counts from 1 and, for a braced text, starts after the brace.
        if (t[i] != '-') return std::unexpected(TextFormError(fmt::format("invalid group separator at {}", i + 1)));
      } else {
        digits += t[i];
      }
    }
  } else if (t.size() == 32) {
    digits = std::string(t);
  } else {
    return std::unexpected(
        TextFormError(fmt::format("invalid length: expected 32 or 36 characters, found {}", t.size())));
  }
  Uuid u;
  // Both accepted forms leave exactly 32 characters in `digits`, so these indexes stay in range. A
  // dash in a wrong place was copied there as if it were a digit and is refused here.
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(digits[2 * i]);
    int lo = hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::unexpected(TextFormError(std::string("invalid character: expected a hexadecimal digit")));
    }
    u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return u;
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where parse
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex_digits[bytes[i] >> 4];
    out += hex_digits[bytes[i] & 0xF];
  }
  return out;
}

namespace {
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes from the top: "Man" becomes "TWFu".
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
    out += base64_alphabet[v >> 18 & 63];
    out += base64_alphabet[v >> 12 & 63];
    out += base64_alphabet[v >> 6 & 63];
    out += base64_alphabet[v & 63];
  }
  std::size_t left = data.size() - i;
  // One byte fills the first character and two bits of the second, whose other four bits are zero:
  // "M" becomes "TQ==". base64_decode insists on those zeros.
  if (left == 1) {
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
    out += base64_alphabet[v >> 18 & 63];
    out += base64_alphabet[v >> 12 & 63];
    out += "==";
  } else if (left == 2) {
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | static_cast<std::uint32_t>(data[i + 1]) << 8;
    out += base64_alphabet[v >> 18 & 63];
    out += base64_alphabet[v >> 12 & 63];
    out += base64_alphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Strict decoding, so that no two accepted texts give the same bytes: the length must be a
// multiple of four and the bits that padding leaves unused must be zero. "TQ==" gives "M", while
// "TR==" would give the same byte and is refused. An empty text gives empty bytes.
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only at the very end, only in the last two places.
        if (!last || k < 2) return std::nullopt;
        // Counts as zero bits, so the checks for trailing bits below see only what the real
        // characters left over.
        v[k] = 0;
        ++pad;
      } else {
        // A character after padding, as in "TQ=A".
        if (pad != 0) return std::nullopt;
        v[k] = b64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = static_cast<std::uint32_t>(v[0]) << 18 | static_cast<std::uint32_t>(v[1]) << 12 |
                      static_cast<std::uint32_t>(v[2]) << 6 | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad == 2) {
      if ((n & 0xFFFF) != 0) return std::nullopt;  // non-canonical trailing bits
    } else {
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      if (pad == 1) {
        if ((n & 0xFF) != 0) return std::nullopt;
      } else {
        out.push_back(static_cast<std::uint8_t>(n));
      }
    }
  }
  return out;
}

// The standard form without its padding and with the two characters that are special in URLs
// replaced: the byte 0xFF gives "/w==" and then "_w".
std::string base64url_encode(ByteView data) {
  std::string out = base64_encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::expected<Bytes, TextFormError> base64url_decode(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  // `acc` collects 6 bits per character and `bits` counts those not yet written out. For "TQ", 19
  // and 16 make 12 bits; the top 8 are 77 ('M') and 4 zero bits stay behind.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') return std::unexpected(TextFormError(fmt::format("padding at offset {} where none is allowed", i)));
    const int v = value(c);
    if (v < 0) {
      return std::unexpected(
          TextFormError(fmt::format("invalid character 0x{:02x} at offset {}", static_cast<unsigned char>(c), i)));
    }
    // At most 12 bits are pending here, so the 24-bit mask drops only bits that were already
    // written.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // A single character left over holds 6 bits, too few for a byte. Tested after the loop, so a bad
  // character is reported ahead of a bad length.
  if (text.size() % 4 == 1) return std::unexpected(TextFormError(fmt::format("invalid length {}", text.size())));
  // The bits left over (none, 2 or 4) must be zero, as in base64_decode: "TR" leaves 0001 and is
  // refused.
  if ((acc & ((1u << bits) - 1)) != 0) return std::unexpected(TextFormError(std::string("non-zero trailing bits")));
  return out;
}

std::string Utf8Fault::message() const { return fmt::format("invalid UTF-8 at byte {}", offset); }

namespace {
// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t* cp = nullptr) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Read without a bounds check, so `i` must lie inside the text. `cp` is written only when the
  // answer is not 0.
  unsigned char c = b(i);
  std::size_t n = text.size() - i;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  auto cont = [&](std::size_t k) { return k < text.size() && (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of characters below
  // 0x80. Example: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !cont(i + 1)) return 0;
    if (cp) *cp = (c & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    if (cp) *cp = (c & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    if (cp) *cp = (c & 0x07u) << 18 | (c1 & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
    return 4;
  }
  // Reached by bytes that cannot start a sequence: stray continuation bytes, 0xC0, 0xC1 and
  // everything above 0xF4.
  return 0;
}

// For a sequence at text[i] that is not well-formed: how many bytes make the
// bad sequence, or nothing when the text ends inside a sequence that was
// well-formed so far.
std::optional<std::size_t> bad_sequence_length(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  std::size_t width = 0;
  if (lead >= 0xC2 && lead <= 0xDF) width = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) width = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) width = 4;
  if (width == 0) return 1;
  // The second byte's range depends on the lead byte (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  else if (lead == 0xED) high = 0x9F;
  else if (lead == 0xF0) low = 0x90;
  else if (lead == 0xF4) high = 0x8F;
  // The text ends after a lead byte that was fine, so more input might complete it. The same holds
  // in the loop: E2 82 at the end of the text gives nothing.
  if (i + 1 >= text.size()) return std::nullopt;
  if (b(i + 1) < low || b(i + 1) > high) return 1;
  for (std::size_t k = 2; k < width; ++k) {
    if (i + k >= text.size()) return std::nullopt;
    // The bad sequence is the part that was still well-formed: E2 82 41 gives 2, and the 41 is
    // left to be read as a character of its own.
    if ((b(i + k) & 0xC0) != 0x80) return k;
  }
  QUILLMOST_INVARIANT(false, "a UTF-8 fault is only classified where the sequence is not well-formed");
  return 1;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) { return utf8_sequence(text, i); }

std::expected<void, Utf8Fault> validate_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = utf8_sequence(text, i);
    // Stops at the first fault. An empty length tells a text cut off inside a character from one
    // with wrong bytes.
    if (n == 0) return std::unexpected(Utf8Fault{i, bad_sequence_length(text, i)});
    i += n;
  }
  return {};
}

// Picks the shortest form by range: 0x20AC becomes E2 82 AC. The code point is taken as given, so
// the caller must pass a valid one; 0xD800 would give three bytes that validate_utf8 refuses.
void append_utf8(std::string& out, char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Only A to Z change, whatever the locale, so the bytes of multi-byte characters pass through and
// the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      // Each bad byte gets its own U+FFFD, since the position moves by one: a cut-off E2 82 gives
      // two. One byte becomes three here, so the result can outgrow the space reserved.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Returns a view into `text`, so it must not outlive the characters it points to. Malformed bytes
// do not count as space: trimming stops at them from either side and they are kept.
std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, start, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  // Trailing: walk back to each sequence's first byte.
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over at most three continuation bytes, the longest tail a sequence can have, and
    // never before `start`.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, lead, &cp);
    // The sequence must end exactly at `end`. For a space followed by a stray 0x80, the walk
    // reaches the space, but its length of 1 falls short of `end`, so nothing is trimmed.
    if (n == 0 || lead + n != end || !is_unicode_space(cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace quillmost::bytes
