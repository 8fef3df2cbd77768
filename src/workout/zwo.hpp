#pragma once
// The workout-file (.zwo) reader: turns the XML text of a workout file into a
// Workout plus warnings, or refuses it with one error. Lenient about what it
// can ignore, strict about what would make the ride wrong.

#include "common/errors.hpp"
#include "workout/model.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::workout {

// Files larger than this are refused before any parsing: the built-in ones
// are a few kilobytes each.
inline constexpr std::size_t max_zwo_bytes = 1024 * 1024;
// A workout may expand to at most this many blocks (interval sets counted
// with every repetition, zero-length parts included). One interval set of
// the largest repeat count (65,535 × 2 blocks) fits.
inline constexpr std::size_t max_zwo_blocks = 262144;

struct ZwoWarning {
  enum class Kind { UnknownElement, ZeroDurationBlock, DurationRounded };
  Kind kind = Kind::UnknownElement;
  std::string element;
  std::uint64_t position = 0;
  double written = 0;          // DurationRounded
  std::uint32_t rounded = 0;   // DurationRounded

  std::string message() const;
  bool operator==(const ZwoWarning&) const = default;
};

struct ZwoError {
  enum class Kind {
    Malformed,
    SportNotCycling,
    DurationNotTime,
    UnknownBlock,
    MissingDuration,
    MissingPower,
    PowerInWatts,
    NoBlocks,
    TooLarge,       // the file is over max_zwo_bytes
    TooManyBlocks,  // the blocks would expand beyond max_zwo_blocks
  };
  Kind kind = Kind::Malformed;
  std::string element;
  std::uint64_t position = 0;  // TooLarge: the file's size in bytes
  std::string text;            // Malformed: the reader's message; Sport/DurationNot*: the value as written
  double value = 0;            // PowerInWatts

  std::string message() const;
};
static_assert(RiderFacingError<ZwoError>);

struct ZwoImport {
  Workout workout;
  std::vector<ZwoWarning> warnings;  // in the order they arose
};

// Pure: no state survives the call.
std::expected<ZwoImport, ZwoError> import_zwo(std::string_view text);

// A float in its shortest plain decimal form (3.0 → "3", 59.6 → "59.6",
// never an exponent).
std::string plain_decimal(double value);

}  // namespace quillmost::workout
