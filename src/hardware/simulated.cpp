/*
 * Replays a fixed list of heart-rate frames. Building a monitor parses each script line into bytes
 * once; a tick then picks one frame by modulo, decodes it and broadcasts the result. Bad text and
 * undecodable frames break an invariant, because the script is part of the program. Receivers must
 * subscribe before the tick whose value they want.
 */
#include "hardware/simulated.hpp"

#include <array>

#include "common/bytes.hpp"
#include "common/errors.hpp"

namespace quillmost::hardware {
namespace {

// Captured from a chest strap at rest: flags 0x10 (8-bit rate, contact not
// supported, RR intervals present), the rate, one or two RR intervals.
constexpr std::array<std::string_view, 60> script = {
    "10 40 0e 04",       "10 40 f0 03",       "10 3f 2d 04 ff 03", "10 3e 90 03",       "10 3f bb 03",
    "10 3f ca 03",       "10 3f 6a 03",       "10 3f 6d 03",       "10 40 99 03 44 03", "10 41 06 03",
    "10 42 31 03",       "10 43 23 03",       "10 44 8d 03",       "10 45 b4 03",       "10 44 85 03 9e 03",
    "10 44 56 03",       "10 44 35 03",       "10 46 0a 03 f8 02", "10 47 e0 02",       "10 48 04 03",
    "10 49 28 03",       "10 49 8d 03",       "10 49 50 03",       "10 49 3e 03",       "10 49 96 03",
    "10 48 f9 03 f8 03", "10 47 bc 03",       "10 46 b3 03",       "10 45 86 03",       "10 45 3a 03",
    "10 45 4c 03",       "10 46 57 03",       "10 46 e8 03",       "10 46 ee 03",       "10 45 d8 03",
    "10 44 f7 03",       "10 43 eb 03",       "10 42 f0 03 e8 03", "10 42 ca 03",       "10 41 a4 03",
    "10 41 bd 03",       "10 41 c7 03",       "10 41 9a 03",       "10 41 d8 03",       "10 41 1c 04",
    "10 41 f2 03",       "10 40 11 04",       "10 40 ff 03",       "10 3f ab 03",       "10 3f a5 03",
    "10 3f 81 03",       "10 40 87 03",       "10 40 d4 03",       "10 40 17 04",       "10 40 ee 03 a3 03",
    "10 40 8f 03",       "10 40 90 03",       "10 40 88 03",       "10 41 ba 03",       "10 41 c0 03",
};

// Whether `text` starts with a white-space character.
bool starts_white(std::string_view text) {
  // Trimming moves the start only if the first character is white space, so comparing the pointers
  // tells, also for characters of several bytes. Empty text counts as white.
  const auto trimmed = bytes::trim_unicode_whitespace(text);
  return trimmed.empty() || trimmed.data() != text.data();
}

// One piece: an optional "+", then hexadecimal digits worth at most 0xff.
std::optional<std::uint8_t> hex_byte(std::string_view piece) {
  // A sign with no digits after it leaves an empty piece, which is refused.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    const int digit = bytes::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    // Tested after each digit, so a long piece cannot overflow; leading zeros are fine: "0040" is
    // 0x40, while "100" is refused.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

bytes::Bytes parse_script_line(std::string_view line) {
  bytes::Bytes out;
  for (;;) {
    line = bytes::trim_unicode_whitespace(line);
    if (line.empty()) return out;
    // The trimmed line starts with a non-white character, so a piece has at least one byte and the
    // loop always advances.
    std::size_t end = 1;
    while (end < line.size() && !starts_white(line.substr(end))) ++end;
    const auto value = hex_byte(line.substr(0, end));
    QUILLMOST_INVARIANT(value.has_value(), "valid hex byte in a captured frame");
    out.push_back(*value);
    line.remove_prefix(end);
  }
}

SimulatedHeartRateMonitor simulated_heart_rate_monitor() {
  SimulatedHeartRateMonitor monitor{std::nullopt, {}, async::broadcast<PublishedHeartRate>(heart_rate_channel_capacity)};
  monitor.frames.reserve(script.size());
  for (const auto line : script) monitor.frames.push_back(parse_script_line(line));
  return monitor;
}

void simulated_heart_rate_tick(SimulatedHeartRateMonitor& monitor, std::uint64_t tick) {
  if (monitor.last_tick == tick) return;
  // Recorded before the empty check, so a tick counts as played even if there is nothing to send.
  monitor.last_tick = tick;
  // Keeps the modulo below from dividing by zero.
  if (monitor.frames.empty()) return;
  // With 60 frames, tick 119 plays frame 59 and tick 60 starts again at frame 0.
  const auto& frame = monitor.frames[tick % monitor.frames.size()];
  const auto reading = parse_heart_rate_measurement(frame);
  QUILLMOST_INVARIANT(reading.has_value(), "a scripted heart rate frame must be a valid Heart Rate Measurement");
  (void)monitor.readings.send(published_heart_rate(*reading));
}

HeartRateReceiver subscribe_heart_rate(const SimulatedHeartRateMonitor& monitor) {
  return monitor.readings.subscribe();
}

}  // namespace quillmost::hardware
