// A signed playlist address as the directory hands it out: whatever it
// holds, the route id and version it gives name one folder of the cache and
// never reach outside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "route_editor/server_packages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  auto address = quillmost::route_editor::package_address(url);
  if (address && (!quillmost::route_editor::is_package_name(address->route_id) ||
                  !quillmost::route_editor::is_package_name(address->version))) {
    std::abort();
  }
  (void)quillmost::route_editor::sibling_url(url, "camera.json");
  return 0;
}
