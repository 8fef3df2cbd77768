// Cycling Power Measurement notifications: the input is split into values at
// every 0xFF byte and fed in order through one connection's cadence state, as
// a power meter would send them, 250 ms apart.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hardware/readings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  quillmost::hardware::CadenceState state;
  quillmost::async::Instant now{};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    const quillmost::bytes::ByteView value(data + start, i - start);
    start = i + 1;
    now += 250ms;
    const auto decoded = quillmost::hardware::decode_cycling_power(value);
    if (!decoded) continue;
    const auto reading = quillmost::hardware::apply_cycling_power(state, *decoded, now);
    if (reading.speed_ms) std::abort();
    if (reading.crank_revolutions.has_value() != reading.last_crank_event_time.has_value()) std::abort();
    if (decoded->power_w > 0 && reading.power_w != static_cast<std::uint16_t>(decoded->power_w)) std::abort();
  }
  return 0;
}
