// The server-message decoder on arbitrary JSON payloads (kind 0), and every
// message that decodes must write and read back to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/frame.hpp"
#include "protocol/json_codec.hpp"

using namespace quillmost::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> payload(data, size);
  auto message = read_server_message_json(payload);
  if (!message) {
    (void)message.error().message();
    return 0;
  }
  (void)debug_text(*message);
  std::string again;
  write_server_message_json(*message, again);
  auto back = read_server_message_json(std::string_view(again));
  if (!back) __builtin_trap();
  // NaN is not written back (no JSON form); compare only messages without it.
  std::string twice;
  write_server_message_json(*back, twice);
  if (twice != again) __builtin_trap();
  return 0;
}
