// A unit's record file, as the heavy tool (here or on another machine)
// left it in the store: any bytes give a record or a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "footage_bake/unit_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quillmost::footage_bake::parse_record_file(text);
  return 0;
}
