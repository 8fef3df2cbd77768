// The binary snapshot decoder on arbitrary payloads; what decodes must
// encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/snapshot.hpp"

using namespace quillmost::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> payload(data, size);
  auto snapshot = decode_snapshot(payload);
  if (!snapshot) {
    (void)snapshot.error().message();
    return 0;
  }
  auto again = try_encode_snapshot(*snapshot);
  if (!again) __builtin_trap();
  if (!std::equal(again->begin(), again->end(), payload.begin(), payload.end())) __builtin_trap();
  return 0;
}
