// The GPMF walker on arbitrary bytes: it answers or refuses, and never
// makes more fixes than the sample has bytes for (each fix takes at least
// five bytes of GPS fields).

#include <cstdint>
#include <cstdlib>

#include "footage/camera/gpmf.hpp"

using namespace quillmost::footage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = read_gpmf_payload(quillmost::bytes::ByteView(data, size));
  if (payload) {
    if (payload->fixes.size() > size / 5) std::abort();
    for (const auto& fix : payload->fixes) {
      const bool precise = !fix.precision || *fix.precision <= 5;
      if (fix.usable != (fix.fix ? *fix.fix >= 3 && precise : precise)) std::abort();
    }
  } else if (!payload.error().is<FootageError::Footage>()) {
    std::abort();
  }
  return 0;
}
