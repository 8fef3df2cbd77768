#pragma once
// The binary snapshot of one session tick (frame kind 1): a packed
// little-endian layout of a 28-byte header and one record per rider (a
// 36-byte fixed part, then optional parts announced by flag bits). The
// decoder refuses every payload that does not follow the layout exactly; the
// encoder is the server's side, used by the session-server stand-in and the
// tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/bytes.hpp"
#include "protocol/errors.hpp"
#include "protocol/messages.hpp"

namespace quillmost::protocol {

inline constexpr std::size_t snapshot_header_bytes = 28;
inline constexpr std::size_t snapshot_rider_fixed_bytes = 36;
inline constexpr std::size_t snapshot_name_max_bytes = 32;

// Rider flag bits: each announces an optional part of the rider's record, in
// this order after the fixed part.
inline constexpr std::uint8_t rider_flag_dropped = 1U << 0;
inline constexpr std::uint8_t rider_flag_name = 1U << 1;
inline constexpr std::uint8_t rider_flag_ftp = 1U << 2;
inline constexpr std::uint8_t rider_flag_kit = 1U << 3;
inline constexpr std::uint8_t rider_flag_level = 1U << 4;
inline constexpr std::uint8_t rider_flag_country = 1U << 5;
inline constexpr std::uint8_t rider_flag_live = 1U << 6;
// A second flags byte follows the first; its one bit known today
// (second_flag_set_mark) announces the set mark after the live figures.
inline constexpr std::uint8_t rider_flag_second_byte = 1U << 7;
inline constexpr std::uint8_t second_flag_set_mark = 1U << 0;

// A read position over a payload: the common little-endian cursor with the
// protocol's error. Taking n bytes either gives them and advances, or fails
// with Truncated {n, bytes left} and stays.
class SnapshotCursor {
 public:
  explicit SnapshotCursor(std::span<const std::uint8_t> bytes) : cursor_(bytes) {}

  std::expected<std::span<const std::uint8_t>, DecodeError> take(std::size_t n);
  std::expected<std::uint8_t, DecodeError> u8();
  std::expected<std::uint16_t, DecodeError> u16();
  std::expected<std::uint32_t, DecodeError> u32();
  std::expected<std::uint64_t, DecodeError> u64();
  std::expected<float, DecodeError> f32();
  std::expected<double, DecodeError> f64();

  std::size_t remaining() const { return cursor_.remaining(); }
  std::size_t position() const { return cursor_.offset(); }

 private:
  bytes::LeCursor cursor_;
};

// A kind-1 payload as the Snapshot it carries. Pure.
std::expected<ServerMessage::Snapshot, DecodeError> decode_snapshot(std::span<const std::uint8_t> payload);

// One rider record at the cursor; advances past it.
std::expected<RiderStateWire, DecodeError> decode_snapshot_rider(SnapshotCursor& cursor);

// Why a snapshot cannot be written in the binary layout (a rider the layout
// cannot carry: see the rules in encode_snapshot).
struct SnapshotLayoutError {
  std::string text;
  std::string message() const { return text; }
  friend bool operator==(const SnapshotLayoutError&, const SnapshotLayoutError&) = default;
};
static_assert(RiderFacingError<SnapshotLayoutError>);

// Server side: the payload of a kind-1 frame for `snapshot`. The layout carries
// less than the record can hold, so a snapshot is refused when a float is not
// finite, a name is longer than 32 bytes, a country, live figures or a set
// mark come without a name, a country is not two upper-case ASCII letters, a
// set mark is outside 1 to 4, or only one of the two live figures is present.
// speed_ms and elevation_m travel as 32-bit floats (rounded to nearest).
std::expected<std::vector<std::uint8_t>, SnapshotLayoutError> try_encode_snapshot(
    const ServerMessage::Snapshot& snapshot);

// As try_encode_snapshot, for snapshots the caller built to fit the layout; a
// snapshot that does not fit is a broken invariant.
std::vector<std::uint8_t> encode_snapshot(const ServerMessage::Snapshot& snapshot);

}  // namespace quillmost::protocol
