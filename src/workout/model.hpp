#pragma once
// The one record every structured workout is held in, whatever its source
// (built-in library, road workouts, imported workout files), plus the workout
// ids used across the program and the reading of a category from text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::workout {

// A timed block of that many whole seconds.
struct Seconds {
  std::uint32_t value = 0;
  bool operator==(const Seconds&) const = default;
};
// A distance block covering that many whole metres of road.
struct Metres {
  std::uint32_t value = 0;
  bool operator==(const Metres&) const = default;
};
using Extent = std::variant<Seconds, Metres>;

// Per mille of the rider's threshold power at the block's start and end; the
// target moves linearly between them.
struct Power {
  std::uint16_t from_permille = 0;
  std::uint16_t to_permille = 0;
  bool operator==(const Power&) const = default;
};
struct FreeRide {
  bool ftp_test = false;
  bool operator==(const FreeRide&) const = default;
};
struct MaxEffort {
  bool operator==(const MaxEffort&) const = default;
};
using Target = std::variant<Power, FreeRide, MaxEffort>;

// Offset from the block's start: seconds in a timed block, metres in a
// distance block.
struct Cue {
  std::string message;
  std::uint32_t offset = 0;
  bool operator==(const Cue&) const = default;
};

enum class SetPart : std::uint8_t { On = 0, Off = 1 };

struct SetPosition {
  std::uint16_t repeat = 0;  // counted from 1
  std::uint16_t of = 0;
  SetPart part = SetPart::On;
  bool operator==(const SetPosition&) const = default;
};

// Nothing orders the two bounds.
struct CadenceCue {
  std::uint8_t low_rpm = 0;
  std::uint8_t high_rpm = 0;
  bool operator==(const CadenceCue&) const = default;
};

struct WorkoutBlock {
  std::vector<Cue> cues;
  Extent extent;
  Target target;
  std::optional<SetPosition> set_position;
  std::optional<CadenceCue> cadence_cue;
  bool operator==(const WorkoutBlock&) const = default;
};

// The order is the category code other parts of the program use.
enum class WorkoutCategory : std::uint8_t {
  Recovery = 0,
  Endurance,
  Tempo,
  SweetSpot,
  Threshold,
  Vo2Max,
  Anaerobic,
  Sprint,
  Test,
};

struct Workout {
  std::string name;
  std::string description;
  std::string author;
  std::vector<WorkoutBlock> blocks;
  std::optional<std::uint16_t> ftp_override_w;
  std::optional<WorkoutCategory> category;
  bool operator==(const Workout&) const = default;
};

// The serialised name of a category ("sweet_spot", "vo2_max", ...).
std::string_view category_name(WorkoutCategory category);

// Reads a category written by a person: trimmed, ASCII case ignored,
// "sweetspot"/"sweet spot" and "vo2max"/"vo2 max" accepted. Unknown text
// gives no category.
std::optional<WorkoutCategory> parse_category(std::string_view text);

// The part after "imported:" of an imported workout's id, or nothing for
// any other id.
std::optional<std::string> imported_workout_id(std::string_view id);

// "imported:" + the first 8 bytes of the SHA-256 of the text, as 16
// lower-case hex digits. The same text always gives the same id.
std::string imported_id_of_text(std::string_view text);

// Helpers over blocks used by the player, the view and the summary.
inline bool is_timed(const WorkoutBlock& block) { return std::holds_alternative<Seconds>(block.extent); }
inline const Power* power_target(const WorkoutBlock& block) { return std::get_if<Power>(&block.target); }

}  // namespace quillmost::workout
