// route-editor.json as any program or person may have left it: reading
// never fails hard, and what reads survives its own writing unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "route_editor/editor_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = quillmost::route_editor::parse_route_editor_settings(text);
  if (!settings) return 0;
  auto again = quillmost::route_editor::parse_route_editor_settings(
      quillmost::route_editor::write_route_editor_settings(*settings));
  if (!again || *again != *settings) std::abort();
  return 0;
}
