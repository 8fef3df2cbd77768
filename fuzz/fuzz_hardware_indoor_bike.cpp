// Indoor Bike Data notifications from a trainer: any bytes decode or are
// dropped, and a decoded value folds into the cadence state without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hardware/readings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quillmost::bytes::ByteView value(data, size);
  const auto decoded = quillmost::hardware::decode_indoor_bike_data(value);
  if (!decoded) return 0;
  if (size < 2) std::abort();
  if (((data[0] & 0x01) == 0) != decoded->speed_ms.has_value()) std::abort();
  quillmost::hardware::CadenceState state;
  const auto reading = quillmost::hardware::apply_indoor_bike_data(state, *decoded);
  if (reading.wheel || reading.crank_revolutions) std::abort();
  return 0;
}
