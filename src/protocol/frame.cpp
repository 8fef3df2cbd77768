/*
 * Wraps messages into frames and takes them apart again. A frame is a little-endian u32 count, a
 * kind byte and the payload, where the count covers the kind byte and payload but not itself.
 * FrameReader cuts a byte stream into whole frames: feed adds bytes, next hands out a frame, a
 * request for more or a final outcome, and finish marks the end of input. The decode functions
 * then check a frame and pass its payload to the JSON or snapshot reader.
 */
#include "protocol/frame.hpp"

#include <cstring>
#include <limits>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "protocol/json_codec.hpp"
#include "protocol/snapshot.hpp"

namespace quillmost::protocol {

namespace {

// One below the u32 maximum, because the kind byte is counted too.
constexpr std::size_t max_payload = std::numeric_limits<std::uint32_t>::max() - 1;

// The span points into the string, which must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The checks every frame passes before its payload is looked at; answers the
// kind byte and the payload.
struct FramePayload {
  std::uint8_t kind;
  std::span<const std::uint8_t> payload;
};

std::expected<FramePayload, DecodeError> split_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < frame_header_bytes) {
    return std::unexpected(decode::Truncated{frame_header_bytes, bytes.size()});
  }
  const std::uint32_t n = *quillmost::bytes::le_u32(bytes, 0);
  // Tested before the available bytes, so an oversized count is reported as such even when little
  // of the frame is there.
  if (n > max_frame_bytes) return std::unexpected(decode::FrameTooLarge{n, max_frame_bytes});
  const std::size_t after_header = bytes.size() - frame_header_bytes;
  // A count of 0 leaves no room for the kind byte and would make n - 1 wrap. Bytes beyond the
  // declared count are accepted and left out of the payload: with n = 4 it is bytes 5 to 7,
  // whatever follows.
  if (after_header < n || n == 0) return std::unexpected(decode::Truncated{n, after_header});
  return FramePayload{bytes[4], bytes.subspan(5, n - 1)};
}

}  // namespace

std::vector<std::uint8_t> encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  QUILLMOST_INVARIANT(payload.size() <= max_payload, "a single message fits in a u32 byte count");
  const auto n = static_cast<std::uint32_t>(payload.size() + 1);
  std::vector<std::uint8_t> frame(payload.size() + 5);
  // Lowest byte first: a payload of 299 bytes gives n = 300, written as 2C 01 00 00 in hex.
  frame[0] = static_cast<std::uint8_t>(n);
  frame[1] = static_cast<std::uint8_t>(n >> 8);
  frame[2] = static_cast<std::uint8_t>(n >> 16);
  frame[3] = static_cast<std::uint8_t>(n >> 24);
  frame[4] = kind;
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(frame.data() + 5, payload.data(), payload.size());
  return frame;
}

std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload) {
  return encode_frame(static_cast<std::uint8_t>(kind), payload);
}

std::vector<std::uint8_t> encode_client_message(const ClientMessage& message) {
  std::string json;
  json.reserve(json_start_capacity);
  write_client_message_json(message, json);
  return encode_frame(FrameKind::Json, as_bytes(json));
}

std::vector<std::uint8_t> encode_server_message(const ServerMessage& message) {
  std::string json;
  json.reserve(json_start_capacity);
  write_server_message_json(message, json);
  return encode_frame(FrameKind::Json, as_bytes(json));
}

std::vector<std::uint8_t> encode_snapshot_frame(const ServerMessage::Snapshot& snapshot) {
  return encode_frame(FrameKind::BinarySnapshot, encode_snapshot(snapshot));
}

std::expected<ServerMessage, DecodeError> decode_frame(std::span<const std::uint8_t> bytes) {
  auto frame = split_frame(bytes);
  if (!frame) return std::unexpected(std::move(frame.error()));
  switch (frame->kind) {
    case static_cast<std::uint8_t>(FrameKind::Json):
      return read_server_message_json(frame->payload);
    case static_cast<std::uint8_t>(FrameKind::BinarySnapshot): {
      auto snapshot = decode_snapshot(frame->payload);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      return ServerMessage(std::move(*snapshot));
    }
    default:
      return std::unexpected(decode::UnknownKind{frame->kind});
  }
}

std::expected<ClientMessage, DecodeError> decode_client_frame(std::span<const std::uint8_t> bytes) {
  auto frame = split_frame(bytes);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Clients may send JSON only; a binary snapshot, which decode_frame accepts, is refused here as
  // an unknown kind.
  if (frame->kind != static_cast<std::uint8_t>(FrameKind::Json)) {
    return std::unexpected(decode::UnknownKind{frame->kind});
  }
  return read_client_message_json(frame->payload);
}

// ---- FrameReader ----

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  // After the end or a failure nothing more is taken in, so the outcome of next() cannot change.
  if (ended_ || failed_ || bytes.empty()) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 0 && buffer_.size() + bytes.size() > buffer_.capacity()) {
    // Handed-out bytes are dropped only when the buffer would otherwise have to grow, which saves
    // moving the rest on each feed.
    compact();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameReader::finish() { ended_ = true; }

void FrameReader::compact() {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

std::size_t FrameReader::bytes_wanted() const {
  const std::size_t have = buffered();
  if (have < frame_header_bytes) return frame_header_bytes - have;
  const std::uint32_t n = *bytes::le_u32(buffer_, start_);
  // 0 means that next() has an outcome ready, here the failure and below a whole frame. With a
  // count of 10 and 6 bytes buffered, 14 - 6 = 8 are wanted.
  if (n > max_frame_bytes) return 0;
  const std::size_t whole = static_cast<std::size_t>(n) + frame_header_bytes;
  return have >= whole ? 0 : whole - have;
}

FrameReader::Result FrameReader::next() {
  // A failure is kept and repeated on each later call, since the start of the next frame is no
  // longer known.
  if (failed_) return *failed_;
  const std::size_t have = buffered();
  if (have < frame_header_bytes) {
    if (!ended_) return NeedMore{frame_header_bytes - have};
    // An end between frames is a normal end of stream; an end inside a header or a frame is a
    // closed peer.
    if (have == 0) return EndOfStream{};
    failed_ = ReadError::peer_closed();
    return *failed_;
  }
  const std::uint32_t n = *bytes::le_u32(buffer_, start_);
  if (n > max_frame_bytes) {
    failed_ = ReadError::frame_too_large(n, max_frame_bytes);
    return *failed_;
  }
  const std::size_t whole = static_cast<std::size_t>(n) + frame_header_bytes;
  if (have < whole) {
    if (ended_) {
      failed_ = ReadError::peer_closed();
      return *failed_;
    }
    // The header is checked, so the room for the whole frame is bounded.
    if (start_ > 0) compact();
    // With the frame now at offset 0, this capacity holds all of it, and the feeds that complete
    // it need not reallocate.
    buffer_.reserve(whole);
    return NeedMore{whole - have};
  }
  const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
  // The frame gets its own copy of the bytes, so later feeds and compaction do not touch it.
  Frame frame(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(whole)));
  start_ += whole;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

}  // namespace quillmost::protocol
