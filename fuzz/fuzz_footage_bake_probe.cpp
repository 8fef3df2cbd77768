// What a remote shell printed for the existence probe, on arbitrary bytes:
// nothing may crash, and the answer has one entry per path asked about.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "footage_bake/ssh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  const std::string_view out(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (quillmost::footage_bake::probe_answer(out, count).size() != count) std::abort();
  return 0;
}
