// What a trainer answers outside its data notifications: control point
// indications, Fitness Machine Status, and the characteristics read after each
// connection (feature, ranges, weight, device information strings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hardware/ftms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hw = quillmost::hardware;
  const quillmost::bytes::ByteView value(data, size);
  if (const auto response = hw::decode_control_response(value)) {
    if (size < 3 || data[0] != 0x80 || response->request_opcode != data[1]) std::abort();
    (void)hw::result_code_text(response->result);
  }
  if (const auto reason = hw::decode_machine_status(value)) (void)hw::control_reason_text(*reason);
  (void)hw::decode_feature(value);
  (void)hw::decode_inclination_range(value);
  if (const auto range = hw::decode_power_range(value)) {
    if (range->maximum_w < range->minimum_w) std::abort();
    // Any demanded power fits into a decoded range.
    for (std::int32_t watts : {-70000, -1, 0, 1, 250, 65535, 70000}) {
      const auto fitted = hw::clamp_target_power(watts, range);
      if (fitted != 0 && (fitted < range->minimum_w || fitted > range->maximum_w)) std::abort();
    }
  }
  (void)hw::decode_weight_kg(value);
  (void)hw::device_information_text(value);
  return 0;
}
