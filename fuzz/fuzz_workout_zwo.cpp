// The workout-file reader takes any file the rider picks: it must answer a
// workout or an error for every input, without crashing, hanging or growing
// without bound.
#include "workout/zwo.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quillmost::workout::import_zwo(text);
  if (read) {
    for (const auto& warning : read->warnings) (void)warning.message();
    if (read->workout.blocks.empty()) __builtin_trap();
  } else {
    (void)read.error().message();
  }
  return 0;
}
