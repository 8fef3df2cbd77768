#pragma once
// Length-prefixed frames on a session stream:
//
//   u32 N (little-endian) | u8 kind | N-1 payload bytes
//
// N counts the kind byte, so a frame takes N + 4 bytes on the stream. Kind 0
// carries one JSON message, kind 1 a binary snapshot (server to client only).
//
//   FrameReader reader;
//   reader.feed(bytes_from_socket);
//   while (true) {
//     auto next = reader.next();
//     if (auto* frame = std::get_if<Frame>(&next)) handle(decode_frame(frame->bytes()));
//     else break;  // NeedMore, EndOfStream or a ReadError
//   }

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "protocol/errors.hpp"
#include "protocol/messages.hpp"

namespace quillmost::protocol {

enum class FrameKind : std::uint8_t { Json = 0, BinarySnapshot = 1 };

// The largest N a reader accepts (N, not N + 4).
inline constexpr std::size_t max_frame_bytes = 4194304;
// The JSON text of a message starts in a buffer of this many bytes.
inline constexpr std::size_t json_start_capacity = 128;
inline constexpr std::size_t frame_header_bytes = 4;

// One frame as read from the stream: its 4-byte header and the N bytes it
// declares (for N = 0 the header alone).
class Frame {
 public:
  explicit Frame(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::vector<std::uint8_t> take_bytes() && { return std::move(bytes_); }
  friend bool operator==(const Frame&, const Frame&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The bytes of one frame of `kind` around `payload`, in one allocation of
// exactly its final size. A payload of 4294967295 bytes or more stops the
// process (no message comes near it).
std::vector<std::uint8_t> encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload);

// Client side: a message to the server as one kind-0 frame. Cannot fail.
std::vector<std::uint8_t> encode_client_message(const ClientMessage& message);

// Client side: the message in the frame at the start of `bytes` (header
// followed by the N bytes it declares; anything after the frame is ignored).
std::expected<ServerMessage, DecodeError> decode_frame(std::span<const std::uint8_t> bytes);

// Server side (the session-server stand-in): a server message as one kind-0
// JSON frame, a snapshot as one kind-1 binary frame, and the client message
// in a received frame. A client only ever sends kind 0; any other kind is
// UnknownKind. The JSON read follows the same rules as decode_frame.
std::vector<std::uint8_t> encode_server_message(const ServerMessage& message);
std::vector<std::uint8_t> encode_snapshot_frame(const ServerMessage::Snapshot& snapshot);
std::expected<ClientMessage, DecodeError> decode_client_frame(std::span<const std::uint8_t> bytes);

// Incremental frame reader: bytes go in as they arrive from the stream, whole
// frames come out. Partial bytes stay in the reader between calls, so a read
// that is abandoned (a timer fired, a select picked another branch) can be
// taken up again later without losing data, as long as the same reader is
// kept. A header declaring more than max_frame_bytes is refused as soon as
// its four bytes are in, before any room for the body is reserved; after
// that refusal (or once the stream ended inside a frame) the reader keeps
// answering the same error, since the stream is no longer at a frame
// boundary.
class FrameReader {
 public:
  struct NeedMore {
    std::size_t bytes = 0;  // at least this many more bytes complete the next frame
    friend bool operator==(const NeedMore&, const NeedMore&) = default;
  };
  struct EndOfStream {
    friend bool operator==(const EndOfStream&, const EndOfStream&) = default;
  };
  using Result = std::variant<Frame, NeedMore, EndOfStream, ReadError>;

  // Appends bytes read from the stream. Bytes fed after the end of the
  // stream or after a refusal are ignored.
  void feed(std::span<const std::uint8_t> bytes);
  // The stream ended (a read delivered no bytes).
  void finish();

  // The next whole frame; NeedMore while the next frame is incomplete;
  // EndOfStream when the stream ended at a frame boundary; PeerClosed when it
  // ended inside a frame; FrameTooLarge for an oversized header.
  Result next();

  // How many more bytes complete the next frame (4 while no header is in);
  // a transport reads exactly this many to avoid reading ahead.
  std::size_t bytes_wanted() const;
  // Bytes held that do not form a whole frame yet.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  void compact();

  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // first byte of the frame being assembled
  bool ended_ = false;
  std::optional<ReadError> failed_;
};

}  // namespace quillmost::protocol
