// devices.json as the start-up reads it: whatever the bytes, an answer or a
// problem, and what is read writes back and reads again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/remembered.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reading = quillmost::devices::read_devices_text(text);
  if (reading.entries.has_value() == reading.problem.has_value()) std::abort();
  if (!reading.entries) return 0;
  auto again = quillmost::devices::read_devices_text(quillmost::devices::serialize_devices_file(*reading.entries));
  if (again.entries != reading.entries) std::abort();
  return 0;
}
