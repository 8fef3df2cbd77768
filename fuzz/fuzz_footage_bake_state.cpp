// A bake state on arbitrary bytes: nothing may crash, and a state that reads
// is written in a form that reads back the same and writes the same text.

#include "footage/bake/bake_state.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = quillmost::footage::read_bake_state(bytes);
  if (!state) {
    (void)state.error().message();
    return 0;
  }
  const std::string text = quillmost::footage::write_bake_state(*state);
  auto again = quillmost::footage::read_bake_state(text);
  if (!again || quillmost::footage::write_bake_state(*again) != text) std::abort();
  (void)quillmost::footage::bake_state_status(*state, true, 1e9);
  return 0;
}
