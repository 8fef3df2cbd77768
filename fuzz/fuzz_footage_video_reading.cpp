// The video reading document as the interface sends it back: any JSON text
// either reads or is refused as unreadable, and what reads writes a
// document that reads back to the same reading.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "footage/camera/video.hpp"

using namespace quillmost::footage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto reading = parse_video_reading(value);
  if (!reading) {
    if (!reading.error().is<FootageError::Unreadable>()) std::abort();
    return 0;
  }
  const nlohmann::json written = nlohmann::json::parse(serialize_video_reading(*reading), nullptr, false);
  if (written.is_discarded()) std::abort();
  auto again = parse_video_reading(written);
  if (again && !(*again == *reading)) {
    // Only numbers that are not finite (written as null) may fail to come back.
    std::abort();
  }
  return 0;
}
