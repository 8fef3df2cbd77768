#pragma once
// Small records the ride engine shares with its neighbours: one rider of the
// snapshot event, a workout's summary for the interface, and the stored form
// of a workout's blocks (the plan kept in the ride row).

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.hpp"
#include "workout/model.hpp"

namespace quillmost::ride {

// One rider of the `snapshot` event.
struct RiderView {
  std::uint64_t id = 0;
  double distance_m = 0.0;
  double speed_ms = 0.0;
  float gradient = 0.0F;
  float offset = 0.0F;
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  std::optional<std::string> country;
  std::optional<double> w_per_kg;
  double distance_ridden_m = 0.0;
  std::optional<std::uint8_t> set_mark;
  friend bool operator==(const RiderView&, const RiderView&) = default;
};

RiderView rider_view_of(const protocol::RiderStateWire& rider);
// Keys in the order the event writes them.
nlohmann::ordered_json rider_view_json(const RiderView& view);

// The set mark 1 to 4 of a rarity code (club to legend); none for stock or
// any other code.
std::optional<std::uint8_t> set_mark_of(std::uint8_t rarity);

// A workout as the interface lists it.
struct WorkoutSummary {
  std::string id;
  std::string name;
  std::optional<std::string> category;
  bool featured = false;
  std::string length;  // duration bucket
  std::uint32_t duration_s = 0;
  std::uint16_t intensity_factor_permille = 0;
  std::uint16_t training_stress = 0;
  bool partial = false;
  std::uint16_t rider_ftp_w = 0;
  std::vector<workout::WorkoutBlock> blocks;
  bool ftp_test = false;  // written as "ramp" or null
  friend bool operator==(const WorkoutSummary&, const WorkoutSummary&) = default;
};

std::string_view duration_bucket(std::uint32_t duration_s);
WorkoutSummary build_workout_summary(std::string id, bool featured, const workout::Workout& workout,
                                     std::uint16_t rider_ftp_w, bool ramp_test);
nlohmann::ordered_json workout_summary_json(const WorkoutSummary& summary);
// The interface's type of that object (and of its blocks, see
// workout_block_object).
inline constexpr std::string_view workout_summary_typescript =
    "{ id: string; name: string; category: string | null; featured: boolean; length: string; duration_s: number; "
    "intensity_factor_permille: number; training_stress: number; partial: boolean; rider_ftp_w: number; "
    "blocks: { kind: \"power\" | \"free\" | \"max_effort\"; duration_s: number; distance_m: number | null; "
    "from_permille: number | null; to_permille: number | null; "
    "zone: \"recovery\" | \"endurance\" | \"tempo\" | \"threshold\" | \"vo2_max\" | \"anaerobic\" | null; "
    "set_position: { repeat: number; of: number; part: \"on\" | \"off\" } | null; "
    "cadence_cue: { low_rpm: number; high_rpm: number } | null }[]; ftp_test: \"ramp\" | null }";
// Whether the built-in workout with this id is a ramp test (false without an
// id or when no built-in workout has it).
bool builtin_is_ramp_test(const std::optional<std::string>& workout_id);

// The stored form of one block (also a summary's `blocks` entry).
nlohmann::ordered_json workout_block_object(const workout::WorkoutBlock& block);
// The stored workout plan: the blocks' objects as one compact JSON array.
std::string workout_plan_json(const workout::Workout& workout);

}  // namespace quillmost::ride
