/*
 * Turns wire, workout and target data into the plain records the ride code shows or stores. One
 * part copies a rider's wire state into a view, tidying optional fields on the way. The other part
 * reduces a workout to a summary and its blocks; the summary and the plan JSON both go through
 * stored_blocks, so they describe a block identically. The functions share no mutable state and
 * can be called in any order.
 */
#include "ride/records.hpp"

#include "common/bytes.hpp"
#include "common/json_write.hpp"
#include "workout/library.hpp"
#include "workout/summary.hpp"

namespace quillmost::ride {

// Marks outside 1 to 4, such as 0 or 5, become none rather than being clamped.
std::optional<std::uint8_t> set_mark_of(std::uint8_t rarity) {
  if (rarity >= 1 && rarity <= 4) return rarity;
  return std::nullopt;
}

RiderView rider_view_of(const protocol::RiderStateWire& rider) {
  RiderView view;
  view.id = rider.id;
  view.distance_m = rider.distance_m;
  view.speed_ms = rider.speed_ms;
  view.gradient = rider.gradient;
  view.offset = rider.offset;
  view.power_w = rider.power_w;
  view.cadence_rpm = rider.cadence_rpm;
  if (rider.country) {
    // The name before :: is looked up among namespaces and types only, so this local does not hide
    // the bytes namespace used next.
    const std::string_view bytes(reinterpret_cast<const char*>(rider.country->data()), rider.country->size());
    view.country = bytes::utf8_lossy(bytes);
  }
  // Tenths on the wire: 42 becomes 4.2. An absent value stays unset, whereas an absent ridden
  // distance becomes 0.
  if (rider.w_per_kg_tenths) view.w_per_kg = *rider.w_per_kg_tenths / 10.0;
  view.distance_ridden_m = rider.distance_ridden_m.value_or(0);
  if (rider.set_mark) view.set_mark = set_mark_of(*rider.set_mark);
  return view;
}

// Upper bounds are inclusive: 1800 s is still up_to_30, 1801 s is up_to_45.
std::string_view duration_bucket(std::uint32_t duration_s) {
  if (duration_s <= 1800) return "up_to_30";
  if (duration_s <= 2700) return "up_to_45";
  if (duration_s <= 3600) return "up_to_60";
  return "over_60";
}

WorkoutSummary build_workout_summary(std::string id, bool featured, const workout::Workout& workout,
                                     std::uint16_t rider_ftp_w, bool ramp_test) {
  const workout::WorkoutSummary facts =
      ramp_test ? workout::summarize_ramp_test(workout) : workout::summarize_workout(workout);
  WorkoutSummary summary;
  summary.id = std::move(id);
  summary.name = workout.name;
  if (workout.category) summary.category = std::string(workout::category_name(*workout.category));
  summary.featured = featured;
  summary.duration_s = facts.length;
  summary.length = std::string(duration_bucket(facts.length));
  summary.intensity_factor_permille = facts.intensity_factor_permille;
  summary.training_stress = facts.training_stress;
  // A ramp test is marked partial whatever its facts say.
  summary.partial = ramp_test ? true : facts.partial;
  summary.rider_ftp_w = rider_ftp_w;
  summary.blocks = stored_blocks(workout.blocks);
  summary.ftp_test = ramp_test;
  return summary;
}

// No id, or an id that matches no built-in workout, answers false.
bool builtin_is_ramp_test(const std::optional<std::string>& workout_id) {
  if (!workout_id) return false;
  for (const auto& entry : workout::builtin_workouts()) {
    if (entry.id == *workout_id) return entry.ramp_test;
  }
  return false;
}

namespace {
BlockZone zone_of(std::uint16_t permille) {
  if (permille < 560) return BlockZone::Recovery;
  if (permille < 760) return BlockZone::Endurance;
  if (permille < 910) return BlockZone::Tempo;
  if (permille < 1060) return BlockZone::Threshold;
  if (permille < 1210) return BlockZone::Vo2Max;
  return BlockZone::Anaerobic;
}
}  // namespace

StoredBlock stored_block(const workout::WorkoutBlock& block) {
  StoredBlock out;
  const auto* power = workout::power_target(block);
  // Null unless the block has a power target; a target that is neither power nor free ride falls
  // through to MaxEffort.
  out.kind = power                                                        ? BlockKind::Power
             : std::holds_alternative<workout::FreeRide>(block.target) ? BlockKind::Free
                                                                        : BlockKind::MaxEffort;
  if (const auto* seconds = std::get_if<workout::Seconds>(&block.extent)) {
    out.duration_s = seconds->value;
  } else {
    // Exactly one of duration_s and distance_m is set for each block.
    out.distance_m = std::get<workout::Metres>(block.extent).value;
  }
  if (power) {
    out.from_permille = power->from_permille;
    out.to_permille = power->to_permille;
    // The end of the range picks the zone, so a block from 500 to 760 permille is Tempo, as each
    // zone's upper limit is exclusive.
    out.zone = zone_of(power->to_permille);
  }
  if (block.set_position) {
    out.set_position = BlockSetPosition{
        block.set_position->repeat, block.set_position->of,
        block.set_position->part == workout::SetPart::On ? BlockSetPart::On : BlockSetPart::Off};
  }
  if (block.cadence_cue) out.cadence_cue = BlockCadenceCue{block.cadence_cue->low_rpm, block.cadence_cue->high_rpm};
  return out;
}

std::vector<StoredBlock> stored_blocks(const std::vector<workout::WorkoutBlock>& blocks) {
  std::vector<StoredBlock> out;
  out.reserve(blocks.size());
  for (const auto& block : blocks) out.push_back(stored_block(block));
  return out;
}

std::string workout_plan_json(const workout::Workout& workout) {
  std::string out;
  json::append_compact(out, stored_blocks(workout.blocks));
  return out;
}

}  // namespace quillmost::ride
