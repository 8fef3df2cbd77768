/*
 * Turns one telemetry sample into GPS fixes and two flags by walking its nested key-length-value
 * items. parse_gpmf recurses through the containers; inside a stream, stream_value only collects
 * what it meets, and finish_stream interprets it once the stream has ended, so scale, precision
 * and fix type count wherever they stand in the stream. Any structural fault refuses the whole
 * sample. Collected items are views into the sample, while the returned payload holds plain values
 * only.
 */
#include "footage/camera/gpmf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "common/bytes.hpp"

namespace quillmost::footage {

using bytes::be_unsigned;
using bytes::ByteView;

unsigned gpmf_width(char type) {
  switch (type) {
    case 'b':
    case 'B': return 1;
    case 's':
    case 'S': return 2;
    case 'l':
    case 'L':
    case 'f': return 4;
    case 'j':
    case 'J':
    case 'd': return 8;
    default: return 0;
  }
}

// The raw bits are read unsigned and then narrowed to the letter's own type, which restores the
// sign: byte 0xFF is -1 as 'b' and 255 as 'B'.
double gpmf_number(char type, ByteView bytes) {
  const unsigned width = gpmf_width(type);
  if (width == 0 || bytes.size() < width) return 0;
  const std::uint64_t raw = *be_unsigned(bytes, 0, width);
  switch (type) {
    case 'b': return static_cast<std::int8_t>(raw);
    case 'B': return static_cast<std::uint8_t>(raw);
    case 's': return static_cast<std::int16_t>(raw);
    case 'S': return static_cast<std::uint16_t>(raw);
    case 'l': return static_cast<std::int32_t>(raw);
    case 'L': return static_cast<std::uint32_t>(raw);
    case 'f': return std::bit_cast<float>(static_cast<std::uint32_t>(raw));
    case 'j': return static_cast<double>(static_cast<std::int64_t>(raw));
    case 'J': return static_cast<double>(raw);
    case 'd': return std::bit_cast<double>(raw);
    default: return 0;
  }
}

std::vector<double> gpmf_values(char type, std::uint8_t structure_size, std::uint16_t repeat, ByteView payload) {
  const unsigned width = gpmf_width(type);
  if (width == 0) return {};
  // A structure of 20 bytes with 4-byte numbers, repeated twice, gives 5 × 2 = 10 numbers. The
  // loop also stops where the payload ends, and the reservation is capped the same way.
  const std::size_t count = std::size_t{repeat} * (structure_size / width);
  std::vector<double> values;
  values.reserve(std::min(count, payload.size() / width));
  for (std::size_t i = 0; i < count && (i + 1) * width <= payload.size(); ++i)
    values.push_back(gpmf_number(type, payload.subspan(i * width, width)));
  return values;
}

namespace {

FootageError refusal(std::string why) { return footage_refusal(std::move(why)); }

// A number read from telemetry as a fix type: limited to 0 … 2^32 − 1 and
// cut to a whole number. Not-a-number counts as no fix (0), so that nothing
// undefined happens on the way to an integer.
std::uint32_t fix_type_of(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(value);
}

struct ItemHeader {
  std::string_view key;
  char type;
  std::uint8_t structure_size;
  std::uint16_t repeat;
  ByteView payload;
};

struct GpsItem {
  ByteView payload;
  std::uint8_t structure_size = 0;
  std::uint16_t repeat = 0;
  char type = 0;
  bool gps9 = false;
};

struct ShapeItem {
  std::string_view key;
  std::uint8_t structure_size;
  char type;
};

// What one STRM container has shown so far. The views point into the sample's bytes, so it must
// not outlive them.
struct Stream {
  std::optional<double> precision;
  std::optional<std::uint32_t> fix;
  std::vector<double> scale;
  std::optional<GpsItem> gps;
  ByteView type_text;
  std::vector<ShapeItem> shapes;
};

void stream_value(Stream& s, const ItemHeader& item, GpmfPayload& out) {
  const std::string_view k = item.key;
  if (k == "GPS5" || k == "GPS9") {
    // An item without samples is passed over and leaves an earlier one in place; otherwise the
    // last GPS item of the stream wins.
    if (item.repeat != 0) s.gps = GpsItem{item.payload, item.structure_size, item.repeat, item.type, k == "GPS9"};
  } else if (k == "GPSF") {
    auto v = gpmf_values(item.type, item.structure_size, 1, item.payload);
    s.fix = v.empty() ? std::nullopt : std::optional(fix_type_of(v.front()));
  } else if (k == "GPSP") {
    // The number is stored as hundredths: 500 becomes 5.0, the highest value that still counts as
    // precise.
    auto v = gpmf_values(item.type, item.structure_size, 1, item.payload);
    s.precision = v.empty() ? std::nullopt : std::optional(v.front() / 100);
  } else if (k == "SCAL") {
    s.scale = gpmf_values(item.type, item.structure_size, item.repeat, item.payload);
  } else if (k == "TYPE") {
    s.type_text = item.payload;
  } else if (k == "CORI" || k == "GYRO" || k == "IORI" || k == "ACCL" || k == "GRAV") {
    // Without samples there is nothing to check, and the orientation flag must not be raised.
    if (item.repeat == 0) return;
    if (k == "CORI" || k == "GYRO") out.orientation = true;
    s.shapes.push_back({item.key, item.structure_size, item.type});
  }
}

// The stream's end: shapes, then its GPS fixes. Answers the fixes (empty
// without a GPS item).
std::expected<std::vector<GpsFix>, FootageError> finish_stream(const Stream& s, GpmfPayload& out, bool& had_gps) {
  // CORI and IORI samples hold four numbers, the others three: a GYRO item of type 's' must have 2
  // × 3 = 6 bytes per sample.
  for (const auto& shape : s.shapes) {
    const unsigned width = gpmf_width(shape.type);
    const unsigned count = shape.key == "CORI" || shape.key == "IORI" ? 4 : 3;
    if (width == 0 || shape.structure_size != width * count)
      return std::unexpected(refusal(fmt::format("its {} samples are {} bytes of type {}, not {} numbers", shape.key,
                                                 shape.structure_size, shape.type, count)));
  }
  had_gps = false;
  if (!s.gps) return std::vector<GpsFix>{};
  had_gps = true;
  const GpsItem& g = *s.gps;
  std::string types;
  const unsigned letter_width = gpmf_width(g.type);
  // Spell out one type letter per field. Type '?' takes the letters from the TYPE item; a plain
  // letter is repeated to fill the structure, so 'l' with 20 bytes becomes "lllll".
  if (g.type == '?') {
    types.assign(reinterpret_cast<const char*>(s.type_text.data()), s.type_text.size());
  } else if (letter_width != 0) {
    types.assign(g.structure_size / letter_width, g.type);
  } else {
    types.assign(1, g.type);
  }
  // The widths must add up to the structure size exactly. This keeps the reads below inside the
  // payload and guarantees the fields used by index: five for GPS5, nine for GPS9.
  std::uint64_t total = 0;
  bool all_sized = !types.empty();
  for (char t : types) {
    total += gpmf_width(t);
    all_sized = all_sized && gpmf_width(t) != 0;
  }
  // Every field must take bytes: a field without a width would let a few
  // header bytes stand for thousands of fixes.
  if (!all_sized || total != g.structure_size || types.size() < (g.gps9 ? 9U : 5U))
    return std::unexpected(refusal(fmt::format(
        "its GPS samples are {} bytes, which their type ({}) does not describe", g.structure_size,
        bytes::utf8_lossy(types))));

  std::vector<GpsFix> fixes;
  fixes.reserve(g.repeat);
  std::vector<double> fields(types.size());
  for (std::size_t k = 0; k < g.repeat; ++k) {
    std::size_t at = k * g.structure_size;
    for (std::size_t n = 0; n < types.size(); ++n) {
      const unsigned w = gpmf_width(types[n]);
      double v = gpmf_number(types[n], g.payload.subspan(at, w));
      at += w;
      // A single scale applies to all fields, several apply by position. A missing or zero scale
      // leaves the raw number, which also avoids dividing by zero.
      double divisor = 0;
      if (s.scale.size() == 1)
        divisor = s.scale[0];
      else if (s.scale.size() > n)
        divisor = s.scale[n];
      if (divisor != 0) v /= divisor;
      fields[n] = v;
    }
    GpsFix f;
    f.lat = fields[0];
    f.lon = fields[1];
    f.altitude_m = fields[2];
    f.speed_2d_ms = fields[3];
    f.speed_3d_ms = fields[4];
    // GPS9 carries precision and fix type in each sample; GPS5 shares the stream's single values
    // among all its fixes.
    if (g.gps9) {
      f.precision = fields[7];
      f.fix = fix_type_of(fields[8]);
    } else {
      f.precision = s.precision;
      f.fix = s.fix;
    }
    // A missing precision counts as precise, and a missing fix type leaves the decision to
    // precision alone. A 2D fix (2) is therefore not usable, yet still shows below that the sample
    // has GPS.
    const bool precise = !f.precision || *f.precision <= 5;
    f.usable = f.fix ? (*f.fix >= 3 && precise) : precise;
    if (!f.fix || *f.fix >= 2) out.gps = true;
    fixes.push_back(f);
  }
  return fixes;
}

// Reads the items of one container. `stream` is the enclosing STRM, or null outside one; `out`
// gathers results across all levels and may be partly filled when a refusal comes back.
std::expected<void, FootageError> parse_gpmf(ByteView payload, int depth, Stream* stream, GpmfPayload& out) {
  if (depth > max_gpmf_depth) return std::unexpected(refusal("its telemetry nests deeper than a camera's (8 levels)"));
  // Past the last non-zero byte there is only padding.
  std::size_t last = payload.size();
  while (last > 0 && payload[last - 1] == 0) --last;
  // Counts per container: only its first stream with GPS samples adds fixes. Later ones are still
  // checked and can still set the flags.
  bool gps_taken = false;
  std::size_t at = 0;
  while (at < payload.size() && at < last) {
    const std::size_t left = payload.size() - at;
    const auto cut_short = [&] { return std::unexpected(refusal(fmt::format("its GPMF telemetry is cut short at byte {}", at))); };
    if (left < 8) return cut_short();
    ItemHeader item;
    item.key = std::string_view(reinterpret_cast<const char*>(payload.data() + at), 4);
    item.type = static_cast<char>(payload[at + 4]);
    item.structure_size = payload[at + 5];
    item.repeat = *bytes::be_u16(payload, at + 6);
    const std::size_t length = std::size_t{item.structure_size} * item.repeat;
    // Compared with what is left after the 8-byte header, so the payload view cannot run past the
    // container.
    if (length > left - 8) return cut_short();
    item.payload = payload.subspan(at + 8, length);
    // Type 0 marks a container. A STRM starts a fresh Stream; other containers pass the current
    // one on, so items nested in them still belong to the enclosing stream.
    if (item.type == 0) {
      if (item.key == "STRM") {
        Stream fresh;
        if (auto ok = parse_gpmf(item.payload, depth + 1, &fresh, out); !ok) return ok;
        bool had_gps = false;
        QUILLMOST_TRY(fixes, finish_stream(fresh, out, had_gps));
        if (had_gps && !gps_taken) {
          out.fixes.insert(out.fixes.end(), fixes.begin(), fixes.end());
          gps_taken = true;
        }
      } else if (auto ok = parse_gpmf(item.payload, depth + 1, stream, out); !ok) {
        return ok;
      }
    } else if (stream != nullptr) {
      stream_value(*stream, item, out);
    }
    // Payloads are padded to four bytes: a length of 5 advances by 8 + 8. The padding may be
    // absent at the end, leaving `at` beyond the payload, so the loop tests it before subtracting.
    at += 8 + (length + 3) / 4 * 4;
  }
  return {};
}

}  // namespace

// The top level has depth 0 and no stream, so items outside any STRM are stepped over without
// being interpreted.
std::expected<GpmfPayload, FootageError> read_gpmf_payload(ByteView sample) {
  GpmfPayload out;
  if (auto ok = parse_gpmf(sample, 0, nullptr, out); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace quillmost::footage
