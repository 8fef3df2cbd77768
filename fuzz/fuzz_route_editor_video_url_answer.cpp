// The directory's answer to "filmed/video": any JSON reads as a signed
// HTTPS address with its expiry, or is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "route_editor/filmed_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quillmost::json::parse_value(text);
  if (!value) return 0;
  auto answer = quillmost::route_editor::parse_video_url_answer(*value);
  if (answer && !answer->url.starts_with("https://")) std::abort();
  return 0;
}
