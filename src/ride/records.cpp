#include "ride/records.hpp"

#include "common/bytes.hpp"
#include "common/json_write.hpp"
#include "workout/library.hpp"
#include "workout/summary.hpp"

namespace quillmost::ride {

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
    const std::string_view bytes(reinterpret_cast<const char*>(rider.country->data()), rider.country->size());
    view.country = bytes::utf8_lossy(bytes);
  }
  if (rider.w_per_kg_tenths) view.w_per_kg = *rider.w_per_kg_tenths / 10.0;
  view.distance_ridden_m = rider.distance_ridden_m.value_or(0);
  if (rider.set_mark) view.set_mark = set_mark_of(*rider.set_mark);
  return view;
}

nlohmann::ordered_json rider_view_json(const RiderView& view) {
  nlohmann::ordered_json out;
  out["id"] = view.id;
  out["distance_m"] = json::real_or_null(view.distance_m);
  out["speed_ms"] = json::real_or_null(view.speed_ms);
  out["gradient"] = json::real_or_null(view.gradient);
  out["power_w"] = view.power_w;
  out["cadence_rpm"] = view.cadence_rpm;
  out["offset"] = json::real_or_null(view.offset);
  out["country"] = view.country ? nlohmann::ordered_json(*view.country) : nullptr;
  out["w_per_kg"] = view.w_per_kg ? json::real_or_null(*view.w_per_kg) : nullptr;
  out["distance_ridden_m"] = json::real_or_null(view.distance_ridden_m);
  out["set_mark"] = view.set_mark ? nlohmann::ordered_json(*view.set_mark) : nullptr;
  return out;
}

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
  summary.partial = ramp_test ? true : facts.partial;
  summary.rider_ftp_w = rider_ftp_w;
  summary.blocks = workout.blocks;
  summary.ftp_test = ramp_test;
  return summary;
}

nlohmann::ordered_json workout_summary_json(const WorkoutSummary& summary) {
  nlohmann::ordered_json out;
  out["id"] = summary.id;
  out["name"] = summary.name;
  out["category"] = summary.category ? nlohmann::ordered_json(*summary.category) : nullptr;
  out["featured"] = summary.featured;
  out["length"] = summary.length;
  out["duration_s"] = summary.duration_s;
  out["intensity_factor_permille"] = summary.intensity_factor_permille;
  out["training_stress"] = summary.training_stress;
  out["partial"] = summary.partial;
  out["rider_ftp_w"] = summary.rider_ftp_w;
  auto blocks = nlohmann::ordered_json::array();
  for (const auto& block : summary.blocks) blocks.push_back(workout_block_object(block));
  out["blocks"] = std::move(blocks);
  out["ftp_test"] = summary.ftp_test ? nlohmann::ordered_json("ramp") : nullptr;
  return out;
}

bool builtin_is_ramp_test(const std::optional<std::string>& workout_id) {
  if (!workout_id) return false;
  for (const auto& entry : workout::builtin_workouts()) {
    if (entry.id == *workout_id) return entry.ramp_test;
  }
  return false;
}

namespace {
const char* plan_zone_name(std::uint16_t permille) {
  if (permille < 560) return "recovery";
  if (permille < 760) return "endurance";
  if (permille < 910) return "tempo";
  if (permille < 1060) return "threshold";
  if (permille < 1210) return "vo2_max";
  return "anaerobic";
}
}  // namespace

nlohmann::ordered_json workout_block_object(const workout::WorkoutBlock& block) {
  nlohmann::ordered_json out;
  const auto* power = workout::power_target(block);
  out["kind"] = power ? "power" : std::holds_alternative<workout::FreeRide>(block.target) ? "free" : "max_effort";
  if (const auto* seconds = std::get_if<workout::Seconds>(&block.extent)) {
    out["duration_s"] = seconds->value;
    out["distance_m"] = nullptr;
  } else {
    out["duration_s"] = 0;
    out["distance_m"] = std::get<workout::Metres>(block.extent).value;
  }
  if (power) {
    out["from_permille"] = power->from_permille;
    out["to_permille"] = power->to_permille;
    out["zone"] = plan_zone_name(power->to_permille);
  } else {
    out["from_permille"] = nullptr;
    out["to_permille"] = nullptr;
    out["zone"] = nullptr;
  }
  if (block.set_position) {
    nlohmann::ordered_json set;
    set["repeat"] = block.set_position->repeat;
    set["of"] = block.set_position->of;
    set["part"] = block.set_position->part == workout::SetPart::On ? "on" : "off";
    out["set_position"] = std::move(set);
  } else {
    out["set_position"] = nullptr;
  }
  if (block.cadence_cue) {
    nlohmann::ordered_json cue;
    cue["low_rpm"] = block.cadence_cue->low_rpm;
    cue["high_rpm"] = block.cadence_cue->high_rpm;
    out["cadence_cue"] = std::move(cue);
  } else {
    out["cadence_cue"] = nullptr;
  }
  return out;
}

std::string workout_plan_json(const workout::Workout& workout) {
  auto blocks = nlohmann::ordered_json::array();
  for (const auto& block : workout.blocks) blocks.push_back(workout_block_object(block));
  std::string out;
  out.reserve(128);
  out += json::write_compact(blocks);
  return out;
}

}  // namespace quillmost::ride
