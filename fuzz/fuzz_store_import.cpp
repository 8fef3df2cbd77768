// What an import reads from outside: the ride file's bytes (encoded for the
// directory, which must read back to the same bytes) and the directory's
// answer about it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "store/your_rides.hpp"

using namespace quillmost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bytes::ByteView file(data, size);
  auto back = bytes::base64_decode(bytes::base64_encode(file));
  if (!back || !std::equal(back->begin(), back->end(), file.begin(), file.end())) __builtin_trap();
  auto answer = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  auto read = store::read_import_answer(*answer);
  if (read && read->uid != (*answer)["uid"].get<std::string>()) __builtin_trap();
  return 0;
}
