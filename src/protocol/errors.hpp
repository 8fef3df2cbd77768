#pragma once
// The two refusals of the frame layer: why the bytes of one frame could not
// become a message (DecodeError), and why a frame could not be read from a
// stream (ReadError). Each has the sentence the engine shows after its own
// "protocol error: " / "transport error: " prefix.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "common/errors.hpp"

namespace quillmost::protocol {

// Display form of a flags byte: "0b" and its eight binary digits.
std::string flags_text(std::uint8_t flags);

// Display form of a 64-bit float as the refusals show it: "NaN", "inf",
// "-inf", otherwise the shortest round-trip decimal.
std::string float_text(double value);

namespace decode {
struct FrameTooLarge {
  std::uint32_t length = 0;
  std::size_t maximum = 0;
  friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
};
struct Truncated {
  std::size_t needed = 0;
  std::size_t available = 0;
  friend bool operator==(const Truncated&, const Truncated&) = default;
};
struct Undecodable {
  std::string text;
  friend bool operator==(const Undecodable&, const Undecodable&) = default;
};
struct UnknownKind {
  std::uint8_t kind = 0;
  friend bool operator==(const UnknownKind&, const UnknownKind&) = default;
};
struct NotFinite {
  std::string_view field;  // always one of the static field names
  double value = 0.0;
  // NaN never equals itself; two refusals of the same field and bit pattern do.
  friend bool operator==(const NotFinite& a, const NotFinite& b);
};
struct NameTooLong {
  std::size_t length = 0;
  std::size_t maximum = 0;
  friend bool operator==(const NameTooLong&, const NameTooLong&) = default;
};
struct UnknownSecondFlagBits {
  std::uint8_t flags = 0;
  friend bool operator==(const UnknownSecondFlagBits&, const UnknownSecondFlagBits&) = default;
};
struct TrailingBytes {
  std::size_t count = 0;
  friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
}  // namespace decode

// Why the bytes of one frame could not become a message.
struct DecodeError {
  using Variant = std::variant<decode::FrameTooLarge, decode::Truncated, decode::Undecodable,
                               decode::UnknownKind, decode::NotFinite, decode::NameTooLong,
                               decode::UnknownSecondFlagBits, decode::TrailingBytes>;
  Variant value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, DecodeError> &&
             std::is_constructible_v<Variant, T>)
  DecodeError(T v) : value(std::move(v)) {}  // NOLINT: each variant is a DecodeError

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  std::string message() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};
static_assert(RiderFacingError<DecodeError>);

// Why one frame could not be read from a stream.
class ReadError {
 public:
  enum class Kind { PeerClosed, FrameTooLarge, Io };

  static ReadError peer_closed() { return ReadError(Kind::PeerClosed); }
  static ReadError frame_too_large(std::uint32_t length, std::size_t maximum);
  // An I/O failure: the error's code and its own text (for the operating
  // system's errors, code.message(); time-outs and the like bring their own).
  static ReadError io(std::error_code code, std::string text);
  static ReadError io(std::error_code code) { return io(code, code.message()); }

  Kind kind() const { return kind_; }
  std::uint32_t length() const { return length_; }
  std::size_t maximum() const { return maximum_; }
  std::error_code code() const { return code_; }
  const std::string& io_text() const { return io_text_; }

  std::string message() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;

 private:
  explicit ReadError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t length_ = 0;
  std::size_t maximum_ = 0;
  std::error_code code_;
  std::string io_text_;
};
static_assert(RiderFacingError<ReadError>);

}  // namespace quillmost::protocol
