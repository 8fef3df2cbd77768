// The frame reader on arbitrary stream bytes: the bytes are fed in pieces
// whose sizes come from the input itself, every whole frame is decoded, and
// the reader must neither crash nor hold more than one frame's worth.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/frame.hpp"

using namespace quillmost::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size (1 to 256 bytes).
  const std::size_t step = static_cast<std::size_t>(data[0]) + 1;
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  FrameReader reader;
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    if (at < stream.size()) {
      const std::size_t piece = std::min(step, stream.size() - at);
      reader.feed(stream.subspan(at, piece));
      at += piece;
    } else {
      reader.finish();
    }
    for (;;) {
      auto next = reader.next();
      if (auto* frame = std::get_if<Frame>(&next)) {
        if (frame->bytes().size() > max_frame_bytes + frame_header_bytes) __builtin_trap();
        // Nothing beyond the frame being assembled and the last piece fed is held.
        if (reader.buffered() > max_frame_bytes + frame_header_bytes + step) __builtin_trap();
        auto message = decode_frame(frame->bytes());
        if (!message) (void)message.error().message();
        auto client = decode_client_frame(frame->bytes());
        if (!client) (void)client.error().message();
        continue;
      }
      if (std::holds_alternative<FrameReader::NeedMore>(next)) {
        break;
      }
      done = true;  // EndOfStream or a ReadError
      break;
    }
  }
  return 0;
}
