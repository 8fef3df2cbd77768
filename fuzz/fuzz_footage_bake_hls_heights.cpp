// The heavy outputs' HLS master playlist, as the heavy tool wrote it: any
// text gives heights that are distinct and largest first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "footage_bake/baked_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto heights = quillmost::footage_bake::hls_heights(text);
  if (std::adjacent_find(heights.begin(), heights.end(), std::less_equal<>()) != heights.end()) std::abort();
  return 0;
}
