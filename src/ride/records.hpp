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

#include "common/json_record.hpp"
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

// Members in the order the event writes them.
constexpr auto json_record(json::Tag<RiderView>) {
  return json::record<RiderView>(
      "RiderView", json::RecordRules{}, json::field("id", &RiderView::id),
      json::field("distance_m", &RiderView::distance_m), json::field("speed_ms", &RiderView::speed_ms),
      json::field("gradient", &RiderView::gradient), json::field("power_w", &RiderView::power_w),
      json::field("cadence_rpm", &RiderView::cadence_rpm), json::field("offset", &RiderView::offset),
      json::field("country", &RiderView::country), json::field("w_per_kg", &RiderView::w_per_kg),
      json::field("distance_ridden_m", &RiderView::distance_ridden_m), json::field("set_mark", &RiderView::set_mark));
}

RiderView rider_view_of(const protocol::RiderStateWire& rider);

// The set mark 1 to 4 of a rarity code (club to legend); none for stock or
// any other code.
std::optional<std::uint8_t> set_mark_of(std::uint8_t rarity);

// The stored form of one block (the plan kept in the ride row, and a
// summary's `blocks` entry): what it asks and, for a power block, the zone
// of its end.
enum class BlockKind : std::uint8_t { Power, Free, MaxEffort };
enum class BlockZone : std::uint8_t { Recovery, Endurance, Tempo, Threshold, Vo2Max, Anaerobic };
enum class BlockSetPart : std::uint8_t { On, Off };

struct BlockSetPosition {
  std::uint16_t repeat = 0;
  std::uint16_t of = 0;
  BlockSetPart part = BlockSetPart::On;
  friend bool operator==(const BlockSetPosition&, const BlockSetPosition&) = default;
};

struct BlockCadenceCue {
  std::uint8_t low_rpm = 0;
  std::uint8_t high_rpm = 0;
  friend bool operator==(const BlockCadenceCue&, const BlockCadenceCue&) = default;
};

struct StoredBlock {
  BlockKind kind = BlockKind::Power;
  std::uint32_t duration_s = 0;  // 0 for a distance block
  std::optional<std::uint32_t> distance_m;
  std::optional<std::uint16_t> from_permille;
  std::optional<std::uint16_t> to_permille;
  std::optional<BlockZone> zone;
  std::optional<BlockSetPosition> set_position;
  std::optional<BlockCadenceCue> cadence_cue;
  friend bool operator==(const StoredBlock&, const StoredBlock&) = default;
};

constexpr auto json_enum(json::Tag<BlockKind>) {
  return json::enumeration<BlockKind>(
      "WorkoutBlockKind", {{"power", BlockKind::Power}, {"free", BlockKind::Free}, {"max_effort", BlockKind::MaxEffort}});
}
constexpr auto json_enum(json::Tag<BlockZone>) {
  return json::enumeration<BlockZone>("WorkoutBlockZone", {{"recovery", BlockZone::Recovery},
                                                           {"endurance", BlockZone::Endurance},
                                                           {"tempo", BlockZone::Tempo},
                                                           {"threshold", BlockZone::Threshold},
                                                           {"vo2_max", BlockZone::Vo2Max},
                                                           {"anaerobic", BlockZone::Anaerobic}});
}
constexpr auto json_enum(json::Tag<BlockSetPart>) {
  return json::enumeration<BlockSetPart>("WorkoutBlockSetPart", {{"on", BlockSetPart::On}, {"off", BlockSetPart::Off}});
}
constexpr auto json_record(json::Tag<BlockSetPosition>) {
  using S = BlockSetPosition;
  return json::record<S>("WorkoutBlockSetPosition", json::RecordRules{}, json::field("repeat", &S::repeat),
                         json::field("of", &S::of), json::field("part", &S::part));
}
constexpr auto json_record(json::Tag<BlockCadenceCue>) {
  using C = BlockCadenceCue;
  return json::record<C>("WorkoutBlockCadenceCue", json::RecordRules{}, json::field("low_rpm", &C::low_rpm),
                         json::field("high_rpm", &C::high_rpm));
}
constexpr auto json_record(json::Tag<StoredBlock>) {
  using B = StoredBlock;
  return json::record<B>("WorkoutBlockView", json::RecordRules{}, json::field("kind", &B::kind),
                         json::field("duration_s", &B::duration_s), json::field("distance_m", &B::distance_m),
                         json::field("from_permille", &B::from_permille), json::field("to_permille", &B::to_permille),
                         json::field("zone", &B::zone), json::field("set_position", &B::set_position),
                         json::field("cadence_cue", &B::cadence_cue));
}

StoredBlock stored_block(const workout::WorkoutBlock& block);
std::vector<StoredBlock> stored_blocks(const std::vector<workout::WorkoutBlock>& blocks);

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
  std::vector<StoredBlock> blocks;
  bool ftp_test = false;  // written as "ramp" or null
  friend bool operator==(const WorkoutSummary&, const WorkoutSummary&) = default;
};

namespace detail {
inline void write_ramp_mark(json::ValueWriter& w, const bool& ramp_test) {
  if (ramp_test) {
    w.string("ramp");
  } else {
    w.null();
  }
}
}  // namespace detail

constexpr auto json_record(json::Tag<WorkoutSummary>) {
  using S = WorkoutSummary;
  return json::record<S>(
      "WorkoutSummary", json::RecordRules{}, json::field("id", &S::id), json::field("name", &S::name),
      json::field("category", &S::category), json::field("featured", &S::featured), json::field("length", &S::length),
      json::field("duration_s", &S::duration_s),
      json::field("intensity_factor_permille", &S::intensity_factor_permille),
      json::field("training_stress", &S::training_stress), json::field("partial", &S::partial),
      json::field("rider_ftp_w", &S::rider_ftp_w), json::field("blocks", &S::blocks),
      json::field("ftp_test", &S::ftp_test).writing(detail::write_ramp_mark).typed("\"ramp\" | null"));
}

std::string_view duration_bucket(std::uint32_t duration_s);
WorkoutSummary build_workout_summary(std::string id, bool featured, const workout::Workout& workout,
                                     std::uint16_t rider_ftp_w, bool ramp_test);
// Whether the built-in workout with this id is a ramp test (false without an
// id or when no built-in workout has it).
bool builtin_is_ramp_test(const std::optional<std::string>& workout_id);

// The stored workout plan: the blocks' objects as one compact JSON array.
std::string workout_plan_json(const workout::Workout& workout);

}  // namespace quillmost::ride
