/*
 * Turns the argument list into an Options value, or into a RehearsalError carrying the sentence to
 * print. parse_options walks the arguments once from left to right, and an option that needs a
 * value takes the argument after it; a number goes on to parse_seconds to be checked. The first
 * bad argument ends the walk, so no partly filled Options reaches the caller.
 */
#include "tools/rehearsal/options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace quillmost::rehearsal {

namespace {

std::expected<std::chrono::seconds, RehearsalError> parse_seconds(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The ptr check refuses trailing text: for "12s" parsing stops at the s, short of end. Twenty
  // nines overflow 64 bits, which shows up in ec and not in value.
  if (text.empty() || ec != std::errc{} || ptr != end || value < fewest_seconds.count() ||
      value > most_seconds.count()) {
    return std::unexpected(RehearsalError(fmt::format("--seconds needs a whole number from {} to {}, not \"{}\"",
                                       fewest_seconds.count(), most_seconds.count(), text)));
  }
  return std::chrono::seconds(value);
}

}  // namespace

std::expected<Options, RehearsalError> parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help does not end the walk, so "--help --fast" is still an error.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg != "--seconds" && arg != "--session-server") {
      return std::unexpected(RehearsalError(fmt::format("unknown option \"{}\"", arg)));
    }
    if (i + 1 == args.size()) return std::unexpected(RehearsalError(fmt::format("{} needs a value", arg)));
    // Stepping i here keeps the value from being read as an option: "--session-server --help"
    // takes "--help" as the path.
    const std::string& value = args[++i];
    if (arg == "--seconds") {
      auto seconds = parse_seconds(value);
      if (!seconds) return std::unexpected(seconds.error());
      options.seconds = *seconds;
    } else {
      if (value.empty()) return std::unexpected(RehearsalError("--session-server needs a path"));
      options.session_server = value;
    }
  }
  return options;
}

std::string usage() {
  return fmt::format(
      "usage: quillmost-rehearsal [--seconds N] [--session-server PATH]\n"
      "  Pairs the trainer, heart-rate strap and shifter, drives the trainer, rides a\n"
      "  session on a local session server and plays a workout, printing what happens.\n"
      "  --seconds N            how long the whole run lasts ({} to {}, default {})\n"
      "  --session-server PATH  the session server program to start\n"
      "  QUILLMOST_BLUETOOTH=virtual rides the virtual devices instead of Bluetooth.\n",
      fewest_seconds.count(), most_seconds.count(), default_seconds.count());
}

}  // namespace quillmost::rehearsal
