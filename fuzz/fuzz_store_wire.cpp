// The readers of the directory's ride records on arbitrary JSON text: a block
// that reads must write and read back to the same block, and a stored ride
// that reads is reported as the ride report reports a directory ride (its
// samples read from samples_gz, its bests swept over them).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "store/ride_report.hpp"
#include "store/upload.hpp"
#include "store/wire.hpp"

using namespace quillmost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_value(text);
  if (!value) return 0;
  (void)store::parse_upload_answer(*value);
  if (auto entry = store::read_stored_ride_entry(*value); !entry) (void)entry.error().message();
  if (auto ride = store::read_stored_ride(*value); !ride) {
    (void)ride.error().message();
  } else if (auto report = store::stored_ride_report(*ride, {{5, 300}, {60, 250}}); report) {
    (void)store::to_json(*report).dump();
  }
  auto block = store::read_ride_block(*value);
  if (!block) return 0;
  auto again = store::read_ride_block(nlohmann::json(store::write_ride_block(*block)));
  if (!again || !(*again == *block)) __builtin_trap();
  return 0;
}
