#pragma once
// A finished ride's samples as they travel to and from the directory: eight
// equal-length columns written as one compact JSON object, compressed as one
// gzip member at level 6, and encoded as standard base64 with padding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::protocol {

struct RideSamples {
  std::vector<std::uint32_t> t_s;
  std::vector<std::uint16_t> power_w;
  std::vector<std::uint16_t> cadence_rpm;
  std::vector<double> speed_ms;
  std::vector<double> distance_m;
  std::vector<std::optional<double>> route_distance_m;
  std::vector<double> elevation_m;
  std::vector<std::optional<std::uint16_t>> heart_rate_bpm;
  friend bool operator==(const RideSamples&, const RideSamples&) = default;
};

// Inflated samples larger than this are refused.
inline constexpr std::size_t samples_inflate_limit = 67108864;

struct SamplesError {
  enum class Kind { NotBase64, NotGzip, TooLarge, NotColumnarJson, UnequalColumns };
  Kind kind;
  std::string message() const;
  friend bool operator==(const SamplesError&, const SamplesError&) = default;
};
static_assert(RiderFacingError<SamplesError>);

// The samples as the columnar JSON text. A float that is not finite cannot
// travel in JSON without making the whole ride unreadable, so it is written
// as 0 in speed_ms, distance_m and elevation_m, and as none (null) in
// route_distance_m.
std::string ride_samples_json(const RideSamples& samples);

// The JSON text compressed as one gzip member (fixed header, level 6).
std::vector<std::uint8_t> encode_ride_samples(const RideSamples& samples);
// The gzip bytes in base64: the samples_gz text.
std::string write_ride_samples(const RideSamples& samples);

// The reverse of encode_ride_samples; inflates at most samples_inflate_limit
// bytes (plus one to see the excess).
std::expected<RideSamples, SamplesError> decode_ride_samples(std::span<const std::uint8_t> gzip);
// The reverse of write_ride_samples; only canonical base64 is taken.
std::expected<RideSamples, SamplesError> read_ride_samples(std::string_view text);

// The columnar JSON text alone (after inflating).
std::expected<RideSamples, SamplesError> parse_ride_samples_json(std::string_view text);

}  // namespace quillmost::protocol
