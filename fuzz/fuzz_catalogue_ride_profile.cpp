// A ride profile on arbitrary bytes: nothing may crash, and a profile that
// reads has a road shape with one curvature sample per metre.

#include "catalogue/ride_profile.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto profile = quillmost::catalogue::ride_profile_from_json(bytes);
  if (!profile) {
    (void)profile.error().message();
    return 0;
  }
  if (const auto& shape = profile->shape) {
    const double needed = shape->total_m <= 0 ? 0.0 : std::ceil(shape->total_m) + 1.0;
    if (static_cast<double>(shape->curvature.size()) != needed) std::abort();
  }
  return 0;
}
