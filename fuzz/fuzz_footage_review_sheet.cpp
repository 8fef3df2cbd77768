// A review sheet on arbitrary bytes: nothing may crash, a sheet that reads is
// version 1, and its parts for the interface write.

#include "common/json_write.hpp"
#include "footage/report/review_sheet.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sheet = read_review_sheet(text);
  if (!sheet) {
    (void)sheet.error().message();
    return 0;
  }
  if (sheet->version != review_sheet_version) std::abort();
  (void)quillmost::json::write_compact(serialize_road_check(sheet->road_check));
  (void)quillmost::json::write_compact(serialize_review_clip(sheet->clip));
  for (const ReviewFrame& f : sheet->frames) {
    (void)quillmost::json::write_compact(serialize_frame_why(f.why));
    (void)quillmost::json::write_compact(serialize_road_verdict(f.verdict));
  }
  return 0;
}
