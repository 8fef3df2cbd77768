// The bake runner's configuration file, as a rider or another tool may have
// written it: any bytes give a configuration or a message, and a
// configuration read back from its written form is the same one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "footage_bake/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage_bake;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = validate_bake_config(text);
  if (!config) return 0;
  auto written = bake_config_to_json(*config);
  if (!written) return 0;
  auto again = validate_bake_config(*written);
  // NaN never reaches a configuration: JSON has no such number.
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
