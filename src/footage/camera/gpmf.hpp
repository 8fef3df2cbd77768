#pragma once
// Reading one GPMF telemetry sample (GoPro's key-length-value metadata):
// the GPS fixes of its GPS5 or GPS9 stream with their fix type, dilution of
// precision and whether they are good enough to build a route from, and
// whether the sample carries GPS and orientation data at all. Samples whose
// structure no camera writes are refused.
//
//   auto payload = footage::read_gpmf_payload(file.telemetry_payloads[i]);
//   for (const GpsFix& fix : payload->fixes) if (fix.usable) ...

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "footage/errors.hpp"

namespace quillmost::footage {

struct GpsFix {
  std::optional<double> precision;  // dilution of precision
  std::optional<std::uint32_t> fix;  // 0 none, 2 2D, 3 3D
  double lat = 0;
  double lon = 0;
  double altitude_m = 0;
  double speed_2d_ms = 0;
  double speed_3d_ms = 0;
  bool usable = false;
  friend bool operator==(const GpsFix&, const GpsFix&) = default;
};

struct GpmfPayload {
  std::vector<GpsFix> fixes;
  bool gps = false;          // some fix has no fix type or one of 2 or more
  bool orientation = false;  // a CORI or GYRO item with samples
};

// Containers nest at most this many levels below the sample's top level.
inline constexpr int max_gpmf_depth = 8;

std::expected<GpmfPayload, FootageError> read_gpmf_payload(bytes::ByteView sample);

// One number of the given type letter from its big-endian bytes (which hold
// at least the letter's width); 0 for a letter without a width.
double gpmf_number(char type, bytes::ByteView bytes);
// The width in bytes of a type letter; 0 for an unknown letter.
unsigned gpmf_width(char type);
// All numbers of an item: repeat × (structure size / width), read from the
// payload's start (none for a letter without a width).
std::vector<double> gpmf_values(char type, std::uint8_t structure_size, std::uint16_t repeat, bytes::ByteView payload);

}  // namespace quillmost::footage
