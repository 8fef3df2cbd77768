/*
 * Builds library entries from workout files. For the built-in ones, a fixed table gives the keys,
 * and each key leads to an embedded file that is parsed and stored along with its text. A built-in
 * file that is missing or unreadable counts as a broken invariant, not as an error for the caller
 * to handle. Imported workouts arrive already parsed and only get their id and flags here.
 */
#include "workout/library.hpp"

#include "common/errors.hpp"
#include "workout/embedded.hpp"
#include "workout/ramp/ramp.hpp"
#include "workout/zwo.hpp"

#include <fmt/format.h>

#include <array>

namespace quillmost::workout {
namespace {

// The key serves twice: "easy-spin" names the file workouts/easy-spin.zwo and the id
// builtin:easy-spin.
struct Carried {
  std::string_view key;
  bool featured;
  bool ramp_test;
};

// Row order is library order. The array size must change with the rows: one too many does not
// compile, and one too few leaves an empty key that has no file.
constexpr std::array<Carried, 40> carried{{
    {"easy-spin", false, false},
    {"endurance-foundation", true, false},
    {"tempo-tune-up", false, false},
    {"sweet-spot-intervals", true, false},
    {"threshold-2x15", false, false},
    {"vo2max-30-30", true, false},
    {"anaerobic-attacks", false, false},
    {"sprint-openers", true, false},
    {"century-endurance", false, false},
    {"recovery-spin-short", false, false},
    {"ftp-ramp-test", false, true},
    {"endurance-social", false, false},
    {"endurance-two-hours", false, false},
    {"endurance-long", false, false},
    {"endurance-epic", false, false},
    {"tempo-taster", false, false},
    {"tempo-2x20", false, false},
    {"tempo-3x30", false, false},
    {"tempo-3x35", false, false},
    {"sweet-spot-starter", false, false},
    {"sweet-spot-2x20", false, false},
    {"sweet-spot-2x30", false, false},
    {"sweet-spot-2x45", false, false},
    {"threshold-introduction", false, false},
    {"threshold-3x8", false, false},
    {"threshold-2x20", false, false},
    {"threshold-over-unders", false, false},
    {"threshold-2x30", false, false},
    {"vo2max-starter", false, false},
    {"vo2max-6x30-30", false, false},
    {"vo2max-8x1", false, false},
    {"vo2max-4x4", false, false},
    {"anaerobic-introduction", false, false},
    {"anaerobic-8x30", false, false},
    {"anaerobic-5x1", false, false},
    {"anaerobic-6x90", false, false},
    {"sprint-starts", false, false},
    {"sprint-6x10", false, false},
    {"sprint-8x15", false, false},
    {"sprint-power-repeats", false, false},
}};

}  // namespace

std::vector<LibraryEntry> builtin_workouts() {
  std::vector<LibraryEntry> entries;
  entries.reserve(carried.size());
  for (const Carried& c : carried) {
    const std::optional<std::string_view> text = embedded::find_file(fmt::format("workouts/{}.zwo", c.key));
    QUILLMOST_INVARIANT(text.has_value(), "every built-in workout has its workout file carried in the program");
    auto read = import_zwo(*text);
    if (!read) invariant_failed(fmt::format("shipped library file {} failed to parse: {}", c.key, read.error().message()));
    if (c.ramp_test) {
      // The check reads the workout, so it has to come before the move into the entry below.
      if (auto check = check_ramp_test(read->workout); !check) {
        invariant_failed(fmt::format("shipped library file {} fails its FTP test check: {}", c.key,
                                     check.error().message()));
      }
    }
    entries.push_back(LibraryEntry{fmt::format("builtin:{}", c.key), std::move(read->workout), std::string(*text),
                                   c.featured, c.ramp_test});
  }
  return entries;
}

// The text is not parsed here, so the caller must pass the workout that was read from this same
// text.
LibraryEntry imported_workout_entry(std::string_view text, Workout workout) {
  return LibraryEntry{imported_id_of_text(text), std::move(workout), std::string(text), false, false};
}

}  // namespace quillmost::workout
