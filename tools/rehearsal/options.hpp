#pragma once
// The rehearsal's command line.
//
//   quillmost-rehearsal [--seconds N] [--session-server PATH]
//
// --seconds bounds the whole run (default 20, from 12 to 3600);
// --session-server names the stand-in session server to start (default: the
// one built beside this program).

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "tools/rehearsal/error.hpp"

namespace quillmost::rehearsal {

inline constexpr std::chrono::seconds default_seconds{20};
inline constexpr std::chrono::seconds fewest_seconds{12};
inline constexpr std::chrono::seconds most_seconds{3600};

struct Options {
  std::chrono::seconds seconds = default_seconds;
  std::optional<std::string> session_server;
  bool help = false;
  bool operator==(const Options&) const = default;
};

// The options of `args` (without the program name), or the sentence that says
// what is wrong with them.
std::expected<Options, RehearsalError> parse_options(std::span<const std::string> args);

// The usage text printed by --help and after a wrong option.
std::string usage();

}  // namespace quillmost::rehearsal
