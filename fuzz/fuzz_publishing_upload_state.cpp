// The upload state file beside a route's recipe on arbitrary bytes: nothing
// may crash, and a state that reads writes back to a text that reads as the
// same state.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "publishing/upload_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::publishing;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = parse_upload_state(bytes);
  if (!state) return 0;
  (void)measure_upload_progress(*state);
  auto again = parse_upload_state(upload_state_text(*state));
  if (!again || *again != *state) std::abort();
  return 0;
}
