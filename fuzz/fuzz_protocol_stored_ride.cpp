// The stored-ride sample reader on arbitrary gzip bytes and on arbitrary
// text; what reads must write and read back to the same columns.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/stored_ride.hpp"

using namespace quillmost::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the entry: inflated JSON, gzip bytes or base64 text.
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  std::expected<RideSamples, SamplesError> samples = std::unexpected(SamplesError{SamplesError::Kind::NotGzip});
  switch (data[0] % 3) {
    case 0: samples = parse_ride_samples_json(text); break;
    case 1: samples = decode_ride_samples(rest); break;
    default: samples = read_ride_samples(text); break;
  }
  if (!samples) {
    (void)samples.error().message();
    return 0;
  }
  auto back = read_ride_samples(write_ride_samples(*samples));
  if (!back || !(*back == *samples)) __builtin_trap();
  return 0;
}
