/*
 * Turns the command's words into bake arguments, runs the bake, copies the package when one was
 * asked for, and maps the result to an exit code. Parsing comes first, and a refusal ends the run
 * before the driver is called. The short overload supplies the clock, standard error and
 * drive_bake_cli as the driver; the long one sees only a done flag and a text, so it works with
 * other drivers too. The debug functions build that text for a bake that ended in a status other
 * than Done.
 */
#include "footage_bake/command.hpp"

#include <charconv>
#include <csignal>
#include <cmath>
#include <iostream>

#include "footage_bake/config.hpp"
#include "footage_bake/light_stage.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/baked_route.hpp"
#include <array>

namespace quillmost::footage_bake {
namespace {

constexpr std::string_view line_prefix = "quillmost-footage-bake: ";

// The word after the first occurrence of `option`; none when the option is
// missing or is the last word.
std::optional<std::string> value_of(std::span<const std::string> args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      // The next word is taken as it stands, even if it looks like an option, and it can still be
      // found as an option itself: in "--footage --recipe r" the footage is "--recipe" and the
      // recipe is "r".
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<BakeArgs, FootageBakeError> parse_footage_bake_args(std::span<const std::string> args) {
  auto file = value_of(args, "--footage");
  auto folder = value_of(args, "--footage-dir");
  // Equal flags mean that both options have a value or neither has, and both cases are refused. An
  // option standing last has no value and counts as not given.
  if (file.has_value() == folder.has_value()) {
    return bake_failure("one of --footage and --footage-dir is required");
  }
  BakeArgs out;
  out.footage = file ? FootageLocation{FootageLocation::Kind::File, *file}
                     : FootageLocation{FootageLocation::Kind::Folder, *folder};
  auto recipe = value_of(args, "--recipe");
  if (!recipe) return bake_failure("--recipe is required");
  out.recipe = *recipe;
  auto config = value_of(args, "--config");
  if (!config) return bake_failure("--config is required");
  out.config = *config;
  if (auto to = value_of(args, "--package-to")) out.package_to = std::filesystem::path(*to);
  // This looks at every word, including one that serves as another option's value: "--config
  // --light-only" sets the config path and the flag.
  for (const auto& a : args) out.light_only = out.light_only || a == "--light-only";
  return out;
}

std::expected<footage::BakeStatus, FootageBakeError> drive_bake_cli(const BakeArgs& args, BakeClock& clock,
                                                                    std::ostream& log) {
  auto status = run_bake(args, clock, log);
  if (!status) return status;
  // A bake that stopped in another status is returned as it is, so an unfinished package is not
  // copied.
  if (!std::holds_alternative<footage::BakeStatus::Done>(status->value) || !args.package_to) return status;
  QUILLMOST_TRY(paths, recipe_paths(args.recipe));
  // The status does not say where the heavy outputs are, so the state is read back from beside the
  // recipe after the bake.
  QUILLMOST_TRY(state, read_bake_state_beside(paths));
  if (!state || !state->heavy_root) return bake_failure("the bake state names no heavy outputs to package");
  QUILLMOST_TRY(names, copy_package_tree(paths, *state->heavy_root, *args.package_to, hard_link));
  log << "bake runner: " << names.size() << " files of the package copied to " << args.package_to->string() << '\n';
  return status;
}

std::string bake_status_debug(const footage::BakeStatus& status) {
  using S = footage::BakeStatus;
  const auto stage = [](footage::BakeStage s) { return std::string(footage::stage_display_name(s)); };
  if (const auto* r = std::get_if<S::Running>(&status.value)) {
    return "Running { stage: " + stage(r->stage) + ", fraction: " + debug_real(r->fraction) +
           ", time_left_s: " + debug_real(r->time_left_s) + " }";
  }
  if (const auto* st = std::get_if<S::Stalled>(&status.value)) {
    // Indexed by the enum's value, so the words must stay in the enum's order, and a new reason
    // needs its word here.
    static constexpr std::array<std::string_view, 3> why = {"RunnerGone", "NoHeartbeat", "PastExpectedTime"};
    return "Stalled { stage: " + stage(st->stage) + ", why: " + std::string(why[static_cast<std::size_t>(st->why)]) + " }";
  }
  if (const auto* f = std::get_if<S::Failed>(&status.value)) {
    return "Failed { stage: " + stage(f->stage) + ", reason: " + debug_quoted(f->reason) + " }";
  }
  // Whatever the branches above did not catch is printed as Done; a new status needs its own
  // branch before this.
  return "Done";
}

int run_footage_bake_command(std::span<const std::string> args, const BakeDriver& drive, std::ostream& err) {
  // A parent that ignores SIGCHLD hands that on to us, and then no child of
  // the bake could be waited for: every unit's end would go unseen.
  ::signal(SIGCHLD, SIG_DFL);
  auto parsed = parse_footage_bake_args(args);
  if (!parsed) {
    err << line_prefix << parsed.error().message() << '\n';
    // Leaves before the driver is called, so a refused command line starts no bake.
    return 2;
  }
  auto outcome = drive(*parsed);
  if (!outcome) {
    err << line_prefix << outcome.error().message() << '\n';
    return 1;
  }
  if (!outcome->done) {
    err << line_prefix << outcome->status_debug << '\n';
    return 1;
  }
  return 0;
}

int run_footage_bake_command(std::span<const std::string> args) {
  // The driver holds the clock by reference, so the clock has to outlive the call below.
  SystemBakeClock clock;
  return run_footage_bake_command(
      args,
      [&clock](const BakeArgs& parsed) -> std::expected<CliOutcome, FootageBakeError> {
        auto status = drive_bake_cli(parsed, clock, std::cerr);
        if (!status) return std::unexpected(std::move(status.error()));
        const bool done = std::holds_alternative<footage::BakeStatus::Done>(status->value);
        return CliOutcome{done, done ? std::string() : bake_status_debug(*status)};
      },
      std::cerr);
}

std::string debug_real(double value) {
  // These go first because to_chars would write "nan", to which the code below would add ".0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form so that it prints as 0.0. The limits also keep the fixed
  // form short enough for the buffer, which a value such as 1e300 would overrun.
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string text(buffer, end);  // "2.5e-05", "1e+16"
    auto e = text.find('e');
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over. Going through a number
    // also drops the padding zero: "2.5e-05" gives -5 and becomes "2.5e-5", and "1e+16" becomes
    // "1e16".
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    return text.substr(0, e) + "e" + std::to_string(exponent);
  }
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of a UTF-8 character from 0x80 up do not turn negative and get
  // escaped as control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace quillmost::footage_bake
