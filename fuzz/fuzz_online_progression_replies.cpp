// The directory's progression answers on arbitrary bodies: what a ride
// earned, the rider's progress, the item catalogue and a purchase. The first
// byte picks the record, the rest is the body. Reading never crashes; a
// record that reads is written and read back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/records.hpp"

using namespace quillmost;
using namespace quillmost::online;

namespace {

template <class T>
void read_as(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record) {
    (void)record.error().message();
    return;
  }
  std::string written;
  json::append_compact(written, *record);
  auto again = json::read_text<T>(written);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: read_as<RideEarning>(body); break;
    case 1: read_as<Progress>(body); break;
    case 2: read_as<ItemsReply>(body); break;
    default: read_as<Purchased>(body); break;
  }
  return 0;
}
