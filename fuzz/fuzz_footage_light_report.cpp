// A light report on arbitrary bytes: nothing may crash, a report that reads
// has a finite distance above 0 and a finite ascent not below 0, and its
// height profile writes for the interface.

#include "common/json_write.hpp"
#include "footage/report/light_report.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = read_light_report(text);
  if (!report) {
    (void)report.error().message();
    return 0;
  }
  if (!std::isfinite(report->distance_m) || !(report->distance_m > 0)) std::abort();
  if (!std::isfinite(report->ascent_m) || report->ascent_m < 0) std::abort();
  if (report->version != light_report_version) std::abort();
  if (report->profile) (void)quillmost::json::write_compact(serialize_height_profile(*report->profile));
  return 0;
}
