// The readers of the directory's ride records on arbitrary JSON text; a block
// that reads must write and read back to the same block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "store/wire.hpp"

using namespace quillmost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_value(text);
  if (!value) return 0;
  if (auto ride = store::read_stored_ride(*value); !ride) (void)ride.error().message();
  if (auto entry = store::read_stored_ride_entry(*value); !entry) (void)entry.error().message();
  auto block = store::read_ride_block(*value);
  if (!block) return 0;
  auto again = store::read_ride_block(nlohmann::json(store::write_ride_block(*block)));
  if (!again || !(*again == *block)) __builtin_trap();
  return 0;
}
