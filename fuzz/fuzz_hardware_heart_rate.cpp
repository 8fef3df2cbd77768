// Heart Rate Measurement frames from a strap, and the advertised local name a
// monitor is shown by: the whole input is one frame, and also the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hardware/heart_rate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hw = quillmost::hardware;
  const quillmost::bytes::ByteView frame(data, size);
  const auto reading = hw::parse_heart_rate_measurement(frame);
  if (reading) {
    const std::uint8_t flags = frame[0];
    std::size_t offset = (flags & 0x01) ? 3 : 2;
    if (reading->energy_expended_kj.has_value() != ((flags & 0x08) != 0)) std::abort();
    if (flags & 0x08) offset += 2;
    if (offset > size) std::abort();
    if ((flags & 0x10) && reading->rr_intervals.size() * 2 != size - offset) std::abort();
    if (!(flags & 0x10) && !reading->rr_intervals.empty()) std::abort();
    if (!(flags & 0x01) && reading->heart_rate_bpm > 255) std::abort();
    const auto published = hw::published_heart_rate(*reading);
    if (published && (*published == 0 || *published != reading->heart_rate_bpm)) std::abort();
  } else if (size >= 4 && !(frame[0] & 0x08) && !(frame[0] & 0x10)) {
    std::abort();  // nothing beyond the rate is declared: long enough always parses
  }
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (hw::monitor_display_name(name, "C8:3F:26:0A:11:7B").empty()) std::abort();
  if (hw::monitor_display_name(std::nullopt, name).empty()) std::abort();
  return 0;
}
