// The route editor's settings file ("route-editor.json", which the rider may
// edit by hand) on arbitrary bytes: nothing may crash.

#include <cstdint>
#include <string_view>

#include "publishing/editor_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillmost::publishing::parse_route_editor_settings(bytes);
  return 0;
}
