/*
 * Ride samples are turned into storable text and back: columns become one JSON object, the JSON
 * becomes a gzip member and the gzip becomes base64. Writing runs ride_samples_json, gzip_member
 * and base64 in that order; reading undoes them through read_ride_samples, decode_ride_samples and
 * parse_ride_samples_json, and each entry point can be used alone. The first stage that fails ends
 * the read with its own SamplesError kind. Inflation is capped by samples_inflate_limit, and
 * ColumnsReader parses straight into the column vectors without building a JSON tree. Equal column
 * lengths are checked only after the whole text has been read.
 */
#include "protocol/stored_ride.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "protocol/utf8.hpp"

namespace quillmost::protocol {

std::string SamplesError::message() const {
  switch (kind) {
    case Kind::NotBase64:
      return "the samples are not valid base64";
    case Kind::NotGzip:
      return "the samples are not valid gzip";
    case Kind::TooLarge:
      return fmt::format("the samples inflate past {} bytes", samples_inflate_limit);
    case Kind::NotColumnarJson:
      return "the samples are not the columnar JSON of a ride";
    case Kind::UnequalColumns:
      return "the sample columns are not all of one length";
  }
  // Reached only when kind matches none of the cases above.
  return {};
}

namespace {

// A name's index here is its column number: ColumnsReader uses it as the bit in `seen` and as the
// case in read_column, so the order must match those cases. ride_samples_json spells the same keys
// itself, and a renamed key has to change in both places.
constexpr std::array<std::string_view, 8> column_names{"t_s",        "power_w",          "cadence_rpm",
                                                   "speed_ms",   "distance_m",       "route_distance_m",
                                                   "elevation_m", "heart_rate_bpm"};

// ---- writing ----

template <class T>
void append_integer(std::string& out, T value) {
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is ignored.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

// A column value that is not finite would be written as null, which the
// reader refuses outside the optional columns; it is written as 0 instead.
void append_finite(std::string& out, double value) {
  json::append_document_real(out, std::isfinite(value) ? value : 0.0);
}

// Writes one key and its array, with `put` writing a bare value and the commas added here: {0, 1}
// under t_s gives "t_s":[0,1], and an empty column gives []. The key is copied unescaped, so it
// must not contain a quote or backslash.
template <class T, class F>
void append_column(std::string& out, std::string_view key, const std::vector<T>& column, F&& put) {
  out.push_back('"');
  out.append(key);
  out.append("\":[");
  bool first = true;
  for (const T& value : column) {
    if (!first) out.push_back(',');
    first = false;
    put(value);
  }
  out.push_back(']');
}

}  // namespace

std::string ride_samples_json(const RideSamples& s) {
  std::string out;
  // Room for 72 bytes per sample across the eight columns. It only saves reallocations; the string
  // still grows if the estimate falls short.
  out.reserve(128 + s.t_s.size() * 72);
  auto integer = [&](auto v) { append_integer(out, v); };
  auto real = [&](double v) { append_finite(out, v); };
  out.push_back('{');
  append_column(out, "t_s", s.t_s, integer);
  out.push_back(',');
  append_column(out, "power_w", s.power_w, integer);
  out.push_back(',');
  append_column(out, "cadence_rpm", s.cadence_rpm, integer);
  out.push_back(',');
  append_column(out, "speed_ms", s.speed_ms, real);
  out.push_back(',');
  append_column(out, "distance_m", s.distance_m, real);
  out.push_back(',');
  append_column(out, "route_distance_m", s.route_distance_m, [&](const std::optional<double>& v) {
    // A value that is not finite becomes null here and not 0, because the reader accepts null in
    // this column as "no value".
    if (v && std::isfinite(*v)) json::append_document_real(out, *v);
    else out.append("null");
  });
  out.push_back(',');
  append_column(out, "elevation_m", s.elevation_m, real);
  out.push_back(',');
  append_column(out, "heart_rate_bpm", s.heart_rate_bpm, [&](const std::optional<std::uint16_t>& v) {
    if (v) append_integer(out, *v);
    else out.append("null");
  });
  out.push_back('}');
  return out;
}

namespace {

// One gzip member: fixed header (deflate, no flags, mtime 0, no extra flags,
// OS unknown), raw deflate at level 6, CRC-32 and length modulo 2^32.
std::vector<std::uint8_t> gzip_member(std::string_view data) {
  static constexpr std::array<std::uint8_t, 10> gzip_header{0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                        0x00, 0x00, 0x00, 0x00, 0xff};
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without a wrapper of its own, since the gzip
  // header and trailer are written by hand around it.
  int rc = deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  QUILLMOST_INVARIANT(rc == Z_OK, "writing to memory");
  const uLong bound = deflateBound(&z, static_cast<uLong>(data.size()));
  // Header, worst-case deflate output and the 8-byte trailer. The final resize trims what was not
  // used.
  std::vector<std::uint8_t> out(gzip_header.size() + bound + 8);
  std::copy(gzip_header.begin(), gzip_header.end(), out.begin());

  // zlib counts in uInt; feed and drain in pieces that fit.
  constexpr std::size_t most_per_call = 1U << 30;
  std::size_t fed = 0;
  std::size_t written = gzip_header.size();
  // The body runs at least once, so empty input still gets its Z_FINISH call and yields a valid
  // empty stream.
  do {
    const std::size_t piece = std::min(most_per_call, data.size() - fed);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    z.avail_in = static_cast<uInt>(piece);
    fed += piece;
    // Only the last piece may finish the stream; finishing earlier would end it before the
    // remaining data was compressed.
    const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may have more to give, so it is called again. After the
    // last piece the loop also goes on until Z_STREAM_END, as only then is the stream complete.
    do {
      if (written == out.size()) out.resize(out.size() * 2);
      const std::size_t room = std::min(most_per_call, out.size() - written);
      // Taken afresh on every turn, because the resize above may have moved the buffer.
      z.next_out = out.data() + written;
      z.avail_out = static_cast<uInt>(room);
      rc = deflate(&z, flush);
      QUILLMOST_INVARIANT(rc != Z_STREAM_ERROR, "writing to memory");
      written += room - z.avail_out;
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (fed < data.size());
  deflateEnd(&z);

  // Called with a null buffer, crc32 returns its starting value. The checksum covers the
  // uncompressed data and is built up in pieces for the same uInt reason as above.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < data.size(); at += most_per_call) {
    const std::size_t piece = std::min(most_per_call, data.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(piece));
  }
  const auto length = static_cast<std::uint32_t>(data.size());
  out.resize(written + 8);
  // The trailer is the CRC followed by the length, each lowest byte first. The length was cut to
  // 32 bits, so 4 GiB plus 5 bytes is recorded as 5.
  for (int i = 0; i < 4; ++i) out[written + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) out[written + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_ride_samples(const RideSamples& samples) {
  return gzip_member(ride_samples_json(samples));
}

std::string write_ride_samples(const RideSamples& samples) {
  return bytes::base64_encode(encode_ride_samples(samples));
}

// ---- reading ----

namespace {

SamplesError fault(SamplesError::Kind kind) { return SamplesError{kind}; }

// Inflates one gzip member, collecting at most limit + 1 bytes.
std::expected<std::string, SamplesError> inflate_member(std::span<const std::uint8_t> gzip) {
  constexpr std::size_t read_buffer_bytes = 32768;
  z_stream z{};
  // Adding 16 makes zlib accept only the gzip wrapper and check its CRC and length itself.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(fault(SamplesError::Kind::NotGzip));
  // Releases zlib's state on each return below. It is declared after inflateInit2 has succeeded,
  // so there is always a state to release.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  std::string out;
  std::array<std::uint8_t, read_buffer_bytes> buffer;
  std::size_t fed = 0;
  for (;;) {
    // Input is refilled only once zlib has used up the last piece, so next_in never skips unread
    // bytes.
    if (z.avail_in == 0 && fed < gzip.size()) {
      const std::size_t piece = std::min<std::size_t>(gzip.size() - fed, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(gzip.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    // Asks for at most one byte past the limit. With out.size() equal to the limit this is 1, and
    // that single byte is enough to tell "exactly at the limit" from "too large". It cannot reach
    // 0, because the check below returns as soon as the limit is passed.
    const std::size_t wanted = std::min(read_buffer_bytes, samples_inflate_limit + 1 - out.size());
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(wanted);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = wanted - z.avail_out;
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
    // Comes before the end-of-stream test, so a member that ends exactly one byte past the limit
    // is still refused.
    if (out.size() > samples_inflate_limit) return std::unexpected(fault(SamplesError::Kind::TooLarge));
    if (rc == Z_STREAM_END) return out;
    // Z_BUF_ERROR alone is not fatal: it can simply mean that more input is due. It is final when
    // nothing was produced and either input is still waiting or no more can be fed. Empty input
    // ends here too.
    if (rc == Z_BUF_ERROR && got == 0 && (z.avail_in > 0 || fed == gzip.size())) {
      // No progress possible: the member ends early (or zlib can go no further).
      return std::unexpected(fault(SamplesError::Kind::NotGzip));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(fault(SamplesError::Kind::NotGzip));
  }
}

// A reader for exactly the columnar shape: an object whose eight known keys
// hold arrays of numbers (or null in the two optional columns) and whose
// other keys hold any JSON value, skipped. It fills the columns as it goes,
// so a large ride costs its columns and nothing more.
class ColumnsReader {
 public:
  // Keeps pointers into the text, which must outlive the reader.
  explicit ColumnsReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Returns false at the first departure from the shape. The columns may be partly filled by then,
  // so the caller must discard them.
  bool read(RideSamples& s) {
    space();
    if (!eat('{')) return false;
    // One bit per column, which is why eight columns fit in the byte and a complete object ends at
    // 0xFF. An empty object {} parses but fails the final test with 0.
    std::uint8_t seen = 0;
    space();
    if (!eat('}')) {
      for (;;) {
        space();
        std::string key;
        if (!string(&key)) return false;
        space();
        if (!eat(':')) return false;
        space();
        std::size_t column = column_names.size();
        for (std::size_t i = 0; i < column_names.size(); ++i) {
          if (key == column_names[i]) column = i;
        }
        if (column == column_names.size()) {
          if (!skip_value(0)) return false;
        } else {
          if ((seen & (1U << column)) != 0) return false;  // a column given twice
          seen = static_cast<std::uint8_t>(seen | (1U << column));
          if (!read_column(column, s)) return false;
        }
        space();
        // After a comma the loop demands another key, so a trailing comma before the closing brace
        // is refused.
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    space();
    return p_ == end_ && seen == 0xFF;
  }

 private:
  // The case numbers are indexes into column_names; default is the last one, 7, heart_rate_bpm.
  bool read_column(std::size_t column, RideSamples& s) {
    switch (column) {
      case 0: return array([&] { return push_integer(s.t_s); });
      case 1: return array([&] { return push_integer(s.power_w); });
      case 2: return array([&] { return push_integer(s.cadence_rpm); });
      case 3: return array([&] { return push_real(s.speed_ms); });
      case 4: return array([&] { return push_real(s.distance_m); });
      case 5:
        return array([&] {
          // literal() consumes nothing when the word does not match, so real() starts at the same
          // character.
          if (literal("null")) {
            s.route_distance_m.emplace_back();
            return true;
          }
          double v = 0;
          if (!real(v)) return false;
          s.route_distance_m.emplace_back(v);
          return true;
        });
      case 6: return array([&] { return push_real(s.elevation_m); });
      default:
        return array([&] {
          if (literal("null")) {
            s.heart_rate_bpm.emplace_back();
            return true;
          }
          std::uint16_t v = 0;
          if (!integer(v)) return false;
          s.heart_rate_bpm.emplace_back(v);
          return true;
        });
    }
  }

  // Reads a bracketed list, calling `element` once for each value; it must consume exactly that
  // value and return false to stop the read. [] is accepted, while [1,] is refused because an
  // element must follow the comma.
  template <class F>
  bool array(F&& element) {
    if (!eat('[')) return false;
    space();
    if (eat(']')) return true;
    for (;;) {
      space();
      if (!element()) return false;
      space();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  template <class T>
  bool push_integer(std::vector<T>& column) {
    T v = 0;
    if (!integer(v)) return false;
    column.push_back(v);
    return true;
  }
  bool push_real(std::vector<double>& column) {
    double v = 0;
    if (!real(v)) return false;
    column.push_back(v);
    return true;
  }

  // The extent of one JSON number at p_, checked against the JSON grammar.
  bool number_token(std::string_view& token, bool& whole) {
    const char* start = p_;
    whole = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    // JSON allows no leading zeros, so a 0 ends the integer part. For 012 the token is just "0",
    // and the caller then fails on the 1 where it expects a comma or bracket.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      whole = false;
      ++p_;
      // At least one digit must follow the point, so "1." is refused; the exponent below has the
      // same rule.
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // A JSON integer within T: no sign, fraction or exponent.
  template <class T>
  bool integer(T& out) {
    std::string_view token;
    bool whole = false;
    // "-0", "1.0" and "1e2" are all refused, although each has a whole value.
    if (!number_token(token, whole) || !whole || token.front() == '-') return false;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size()) return false;
    // Parsed at 64 bits first, then held against the column's type: 70000 parses but is refused
    // for a 16-bit column. Without this check the cast would wrap it to 4464.
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }

  // Any JSON number that fits a 64-bit float; one too small for it reads as
  // zero of its sign, one too large is refused.
  bool real(double& out) {
    std::string_view token;
    bool whole = false;
    if (!number_token(token, whole)) return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    // from_chars gives the same error for 1e-400 and 1e400; underflows() separates them, so the
    // first reads as 0 and the second is refused.
    if (ec == std::errc::result_out_of_range && ptr == token.data() + token.size() && underflows(token)) {
      out = token.front() == '-' ? -0.0 : 0.0;
      return true;
    }
    return ec == std::errc() && ptr == token.data() + token.size() && std::isfinite(out);
  }

  // Whether a number that std::from_chars found out of range is so close to
  // zero rather than so large: the power of ten of its first significant
  // digit is below zero. from_chars reports both ends of the range alike.
  static bool underflows(std::string_view token) {
    std::size_t k = token.front() == '-' ? 1 : 0;
    // Digits are counted from the first nonzero one, so the 0 in "0.05" adds nothing here.
    long long int_digits = 0;
    long long leading_fraction_zeros = 0;
    bool significant = false;
    for (; k < token.size() && is_digit(token[k]); ++k) {
      if (token[k] != '0') significant = true;
      if (significant) ++int_digits;
    }
    if (k < token.size() && token[k] == '.') {
      for (++k; k < token.size() && is_digit(token[k]); ++k) {
        if (significant) continue;
        if (token[k] == '0') ++leading_fraction_zeros;
        else significant = true;
      }
    }
    long long exponent = 0;
    if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
      ++k;
      const bool negative = k < token.size() && token[k] == '-';
      if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
      for (; k < token.size() && is_digit(token[k]); ++k) {
        // The cap keeps a very long exponent from overflowing; one more digit on top of 1e9 still
        // fits easily in a long long.
        exponent = std::min<long long>(exponent * 10 + (token[k] - '0'), 1'000'000'000);
      }
      if (negative) exponent = -exponent;
    }
    // The place of the first significant digit relative to the decimal point: 123e400 gives 3 +
    // 400 = 403, too large, while 0.001e-400 gives -400 - 2 = -402, too small.
    const long long magnitude = int_digits > 0 ? int_digits + exponent : exponent - leading_fraction_zeros;
    return magnitude <= 0;
  }

  // A JSON string; its decoded text goes to `out` when given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    // Start of the plain characters not yet copied. They are appended in one block at the next
    // escape or at the closing quote, and `run` is then moved past the escape.
    const char* run = p_;
    auto flush = [&] {
      if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
    };
    while (p_ < end_) {
      // Plain char may be signed, which would make bytes from 0x80 up negative and so mistaken for
      // control characters below.
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        flush();
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        flush();
        ++p_;
        if (p_ == end_) return false;
        const char e = *p_++;
        switch (e) {
          case '"': case '\\': case '/': append(out, e); break;
          case 'b': append(out, '\b'); break;
          case 'f': append(out, '\f'); break;
          case 'n': append(out, '\n'); break;
          case 'r': append(out, '\r'); break;
          case 't': append(out, '\t'); break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone trailing surrogate
            // A leading surrogate must be followed at once by an escaped trailing one, and the two
            // make one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out != nullptr) bytes::append_utf8(*out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return false;
        }
        run = p_;
        continue;
      }
      if (c >= 0x80) {
        // Check the whole multi-byte character where it stands.
        std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The width comes from the lead byte alone, for example 0xC3 gives 2 and 0xE2 gives 3. A
        // character cut off by the end of the text is refused here, before utf8_fault could be
        // handed bytes beyond it.
        if (static_cast<std::size_t>(end_ - p_) < width) return false;
        if (utf8_fault(std::span(reinterpret_cast<const std::uint8_t*>(p_), width))) return false;
        p_ += width;
        continue;
      }
      ++p_;
    }
    return false;
  }

  // Takes exactly four hex digits, highest first, so 00e9 gives 0xE9.
  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = bytes::hex_digit_value(*p_++);
      if (digit < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  static void append(std::string* out, char c) {
    if (out != nullptr) out->push_back(c);
  }

  // Any JSON value, checked and dropped; nesting is bounded like the
  // message reader's (128 levels refused).
  bool skip_value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '{': {
        // Depth starts at 0 for the value of an unknown key, so 127 nested containers pass and the
        // 128th is refused. The bound keeps the recursion from using up the stack.
        if (depth + 1 >= 128) return false;
        ++p_;
        space();
        if (eat('}')) return true;
        for (;;) {
          space();
          if (!string(nullptr)) return false;
          space();
          if (!eat(':')) return false;
          space();
          if (!skip_value(depth + 1)) return false;
          space();
          if (eat(',')) continue;
          return eat('}');
        }
      }
      case '[': {
        if (depth + 1 >= 128) return false;
        ++p_;
        space();
        if (eat(']')) return true;
        for (;;) {
          space();
          if (!skip_value(depth + 1)) return false;
          space();
          if (eat(',')) continue;
          return eat(']');
        }
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      // Anything else must be a number, held to the same rules as a column value: 1e999 is refused
      // even under an unknown key.
      default: {
        double ignored = 0;
        return real(ignored);
      }
    }
  }

  // Matches only the word's own characters, and p_ moves only on a match. In "nullx" the word
  // matches and the caller then fails on the x.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Next unread character. It never passes end_, so each read through it is preceded by a check
  // against end_.
  const char* p_;
  const char* end_;
};

}  // namespace

std::expected<RideSamples, SamplesError> parse_ride_samples_json(std::string_view text) {
  RideSamples s;
  if (!ColumnsReader(text).read(s)) return std::unexpected(fault(SamplesError::Kind::NotColumnarJson));
  // t_s sets the length that the other seven columns must match. Eight empty columns agree at 0,
  // so a ride without samples is accepted.
  const std::size_t n = s.t_s.size();
  if (s.power_w.size() != n || s.cadence_rpm.size() != n || s.speed_ms.size() != n ||
      s.distance_m.size() != n || s.route_distance_m.size() != n || s.elevation_m.size() != n ||
      s.heart_rate_bpm.size() != n) {
    return std::unexpected(fault(SamplesError::Kind::UnequalColumns));
  }
  return s;
}

std::expected<RideSamples, SamplesError> decode_ride_samples(std::span<const std::uint8_t> gzip) {
  auto json = inflate_member(gzip);
  // The inflate stage's own kind is passed on, so a caller can tell TooLarge from NotGzip.
  if (!json) return std::unexpected(json.error());
  return parse_ride_samples_json(*json);
}

std::expected<RideSamples, SamplesError> read_ride_samples(std::string_view text) {
  auto gzip = bytes::base64_decode(text);
  if (!gzip) return std::unexpected(fault(SamplesError::Kind::NotBase64));
  return decode_ride_samples(*gzip);
}

}  // namespace quillmost::protocol
