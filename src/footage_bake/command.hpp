#pragma once
// The footage-bake command: bakes one route recipe with the heavy tool and,
// when asked, copies the finished package to a folder.
//
//   quillmost footage-bake --recipe r.recipe.json --config bake.json
//                          (--footage part.mp4 | --footage-dir folder)
//                          [--package-to folder] [--light-only]
//
// Exit codes: 0 the bake is done (and the package copied when asked), 1 an
// error or a bake that ended in any other status, 2 a refused command line.
// Every line goes to standard error and begins "quillmost-footage-bake: ".

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "footage/bake/bake_state.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/errors.hpp"

namespace quillmost::footage_bake {


// The arguments after "footage-bake". An option's value is the word right
// after its first occurrence; unknown words are ignored.
std::expected<BakeArgs, FootageBakeError> parse_footage_bake_args(std::span<const std::string> args);

// How a bake ended for the command: done, or another status in its debug
// form ("Failed { stage: Plan, reason: \"...\" }").
struct CliOutcome {
  bool done = false;
  std::string status_debug;
};
using BakeDriver = std::function<std::expected<CliOutcome, FootageBakeError>(const BakeArgs&)>;

// Bakes, then copies the package when the bake is done and a folder was
// given; the copy's line goes to `log`.
std::expected<footage::BakeStatus, FootageBakeError> drive_bake_cli(const BakeArgs& args, BakeClock& clock,
                                                                    std::ostream& log);

// "Done", "Failed { stage: Plan, reason: \"...\" }", ...
std::string bake_status_debug(const footage::BakeStatus& status);

// Parses, drives and prints; answers the exit code.
int run_footage_bake_command(std::span<const std::string> args, const BakeDriver& drive, std::ostream& err);
int run_footage_bake_command(std::span<const std::string> args);

// The debug forms of a status's fields: a real in its shortest form with at
// least one digit after the point (1e16, 2.5e-5 in exponent form from 1e16
// up and below 1e-4), and a text in double quotes with backslash escapes.
std::string debug_real(double value);
std::string debug_quoted(std::string_view text);

}  // namespace quillmost::footage_bake
