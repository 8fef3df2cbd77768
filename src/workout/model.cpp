/*
 * Maps workout categories to their serialised names and typed text back to categories, and builds
 * and takes apart the ids of imported workouts. The two category directions are not inverses:
 * "sweet_spot" and "vo2_max" are written out, yet the parser accepts neither. No state is kept
 * between calls, so they may come in any order.
 */
#include "workout/model.hpp"

#include "common/bytes.hpp"
#include "common/digest.hpp"

#include <array>
#include <span>

namespace quillmost::workout {

std::string_view category_name(WorkoutCategory category) {
  switch (category) {
    case WorkoutCategory::Recovery: return "recovery";
    case WorkoutCategory::Endurance: return "endurance";
    case WorkoutCategory::Tempo: return "tempo";
    case WorkoutCategory::SweetSpot: return "sweet_spot";
    case WorkoutCategory::Threshold: return "threshold";
    case WorkoutCategory::Vo2Max: return "vo2_max";
    case WorkoutCategory::Anaerobic: return "anaerobic";
    case WorkoutCategory::Sprint: return "sprint";
    case WorkoutCategory::Test: return "test";
  }
  // Reached only by a value outside the enumerators, such as a cast 9.
  return "recovery";
}

std::optional<WorkoutCategory> parse_category(std::string_view text) {
  const std::string_view trimmed = bytes::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = bytes::ascii_lower(trimmed);
  struct Name {
    std::string_view text;
    WorkoutCategory category;
  };
  // Keys must be lower case, because they are compared with text already lowered.
  static constexpr std::array<Name, 11> names{{
      {"recovery", WorkoutCategory::Recovery},
      {"endurance", WorkoutCategory::Endurance},
      {"tempo", WorkoutCategory::Tempo},
      {"sweetspot", WorkoutCategory::SweetSpot},
      {"sweet spot", WorkoutCategory::SweetSpot},
      {"threshold", WorkoutCategory::Threshold},
      {"vo2max", WorkoutCategory::Vo2Max},
      {"vo2 max", WorkoutCategory::Vo2Max},
      {"anaerobic", WorkoutCategory::Anaerobic},
      {"sprint", WorkoutCategory::Sprint},
      {"test", WorkoutCategory::Test},
  }};
  for (const Name& name : names) {
    if (name.text == lower) return name.category;
  }
  return std::nullopt;
}

std::optional<std::string> imported_workout_id(std::string_view id) {
  constexpr std::string_view prefix = "imported:";
  // The match is case-sensitive, and the bare prefix passes, giving an empty string rather than
  // nothing.
  if (id.size() < prefix.size() || id.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(id.substr(prefix.size()));
}

std::string imported_id_of_text(std::string_view text) {
  const digest::Sha256 sum = digest::sha256(text);
  // Keeping 64 bits of the digest makes ids short, but leaves distinct texts a tiny chance of
  // colliding.
  return "imported:" + digest::hex(std::span<const std::uint8_t>(sum.data(), 8));
}

}  // namespace quillmost::workout
