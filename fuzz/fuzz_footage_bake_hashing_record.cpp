// The hashing record beside a route's recipe on arbitrary bytes: nothing may
// crash, and a record that reads writes back to a text that reads as the same
// record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/bytes.hpp"
#include "footage_bake/hashing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage_bake;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = parse_hashing_record(bytes);
  if (!record) return 0;
  auto written = hashing_record_json(*record);
  if (!written) {
    // Only a path that is not UTF-8 may refuse to be written.
    bool all_utf8 = true;
    for (const auto& p : record->parts) all_utf8 = all_utf8 && quillmost::bytes::validate_utf8(p).has_value();
    if (all_utf8) std::abort();
    return 0;
  }
  auto again = parse_hashing_record(*written);
  if (!again || *again != *record) std::abort();
  return 0;
}
