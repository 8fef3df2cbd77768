// A track report on arbitrary bytes, reached as the light report reaches it
// (a parsed value): nothing may crash, and a report that reads is version 1.

#include "common/json.hpp"
#include "footage/report/track_report.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quillmost::json::parse_value(text);
  if (!value) return 0;
  auto report = read_track_report(*value);
  if (!report) {
    (void)report.error().message();
    return 0;
  }
  if (report->version != track_report_version) std::abort();
  return 0;
}
