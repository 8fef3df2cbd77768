/*
 * Turns the state of a WorkoutPlayer into one WorkoutView, without changing the player.
 * workout_player_view copies the plain fields, works out what is left of the current block and
 * what the next one asks, then has choose_coaching pick a single message. Times are counted in
 * ticks, 20 to the second, and block distances in decimetres until they are shown. A player whose
 * index is past its last block gets a shorter view, as there is no block to look up.
 */
#include "workout/view.hpp"

#include <algorithm>
#include <limits>

namespace quillmost::workout {
namespace {

// Caps at 4294967295 where a plain cast would wrap a huge length round to a small one.
std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Points into the player's own block list. On the last block both stay null; power is also null
// when the next block has no power target, so test it before calling next_from_w.
struct Next {
  const WorkoutBlock* block = nullptr;
  const Power* power = nullptr;
};

// The first condition that holds wins, so the order of the checks is the priority of the messages.
// Unless the player is complete, current must be inside the block list; workout_player_view sees
// to that by returning early.
Coaching choose_coaching(const WorkoutPlayer& p) {
  if (p.complete) return coaching::Complete{};
  const WorkoutBlock& block = p.workout.blocks[p.current];
  const auto [trigger, recover] = detail::release_cadences(block);
  const bool timed = is_timed(block);
  const Power* power = power_target(block);
  const std::uint16_t target = detail::target_watts(p);

  if (p.released && p.ramping_back) return coaching::SpiralReleaseRampingBack{};
  if (p.released) {
    // Half the target, with an odd watt rounded up: 201 W gives 201 - 100 = 101 W.
    return coaching::SpiralReleaseEasing{static_cast<std::uint16_t>(target - target / 2), recover};
  }

  const std::uint8_t cadence = p.last_input.cadence_rpm;
  if (p.erg_available && p.erg_on && timed && power != nullptr && trigger <= cadence && cadence <= trigger + 10) {
    return coaching::NearRelease{trigger, cadence};
  }
  if (p.erg_available && !p.erg_on && p.erg_off_under_ticks >= 120 && power != nullptr) {
    return coaching::UnderTargetErgOff{target};
  }

  const std::uint64_t length = detail::block_length(block);
  // Stays 0 for distance blocks and when the block has overrun, where the unsigned subtraction
  // would wrap. Because 0 would also pass the tests for the last ticks, each of them checks timed
  // as well.
  const std::uint64_t ticks_left = timed && length > p.ticks_in_block ? length - p.ticks_in_block : 0;
  Next next;
  if (p.current + 1 < p.workout.blocks.size()) {
    next.block = &p.workout.blocks[p.current + 1];
    next.power = power_target(*next.block);
  }
  auto next_from_w = [&] { return detail::watts_of(next.power->from_permille, p.ftp_w, p.difficulty); };
  auto seconds_of = [](std::uint64_t ticks) { return saturate_u32(ticks / 20); };

  if (p.ramp) {
    const RampTracker& ramp = *p.ramp;
    bool checked_countdown = false;
    if (timed && next.block != nullptr && p.current + 1 == ramp.first_ramp_block && ramp.is_ramp_block(p.current + 1) &&
        ticks_left <= 400) {
      checked_countdown = true;
      if (next.power != nullptr) return coaching::Countdown{seconds_of(ticks_left), next_from_w()};
    }
    if (!checked_countdown && ramp.is_ramp_block(p.current) && p.current < ramp.last_ramp_block && timed &&
        ticks_left <= 100 && next.power != nullptr) {
      return coaching::RampStartsIn{seconds_of(ticks_left), next_from_w()};
    }
    if (p.current == ramp.cooldown_block && ramp.end && ramp_end_is_judged(*ramp.end)) {
      return coaching::RampEnded{*ramp.end};
    }
  }

  if (timed && power != nullptr && ticks_left <= 100 && next.power != nullptr) {
    const std::uint64_t current_pm = detail::target_permille(p);
    const std::uint64_t next_pm = next.power->from_permille;
    const std::uint64_t change = next_pm > current_pm ? next_pm - current_pm : current_pm - next_pm;
    // Only a change of at least a tenth of the current target is announced. From 880, a step to
    // 790 gives 90000 against 88000 and shows; one to 950 gives 70000 and does not. The floor of 1
    // keeps a step from 0 to 0 quiet, as 0 >= 0 would pass.
    if (change * 1000 >= std::max<std::uint64_t>(current_pm, 1) * 100) {
      return coaching::RampStartsIn{seconds_of(ticks_left), next_from_w()};
    }
  }

  if (block.cadence_cue) {
    const int c = cadence;
    const int low = block.cadence_cue->low_rpm;
    const int high = block.cadence_cue->high_rpm;
    // Allows 8 rpm of slack on either side: a cue of 90 to 100 is met from 82 to 108.
    if (c + 8 < low || c > high + 8) return coaching::CadenceCueMissed{block.cadence_cue->low_rpm,
                                                                       block.cadence_cue->high_rpm, cadence};
  }

  const std::uint64_t progress = detail::block_progress(p);
  for (const Cue& cue : block.cues) {
    // Offsets are seconds in a timed block and metres in a distance block. The window is half open
    // and lasts 5 seconds or 50 metres: a cue at 30 seconds shows for ticks 600 to 699. Where
    // windows overlap, the earlier cue in the list wins.
    const std::uint64_t start = static_cast<std::uint64_t>(cue.offset) * (timed ? 20 : 10);
    const std::uint64_t span = timed ? 100 : 500;
    if (progress >= start && progress < start + span) return coaching::BlockCue{cue.message};
  }

  if (std::holds_alternative<MaxEffort>(block.target)) return coaching::MaxEffort{};
  if (std::holds_alternative<FreeRide>(block.target)) return coaching::FreeRide{};
  return coaching::None{};
}

}  // namespace

std::string_view coaching_name(const Coaching& coaching) {
  // There is no catch-all overload, so a new Coaching type fails to compile until it has a name.
  struct Name {
    std::string_view operator()(const coaching::None&) const { return "none"; }
    std::string_view operator()(const coaching::SpiralReleaseEasing&) const { return "spiral_release_easing"; }
    std::string_view operator()(const coaching::SpiralReleaseRampingBack&) const {
      return "spiral_release_ramping_back";
    }
    std::string_view operator()(const coaching::NearRelease&) const { return "near_release"; }
    std::string_view operator()(const coaching::UnderTargetErgOff&) const { return "under_target_erg_off"; }
    std::string_view operator()(const coaching::Countdown&) const { return "countdown"; }
    std::string_view operator()(const coaching::RampStartsIn&) const { return "ramp_starts_in"; }
    std::string_view operator()(const coaching::RampEnded&) const { return "ramp_ended"; }
    std::string_view operator()(const coaching::CadenceCueMissed&) const { return "cadence_cue_missed"; }
    std::string_view operator()(const coaching::BlockCue&) const { return "block_cue"; }
    std::string_view operator()(const coaching::MaxEffort&) const { return "max_effort"; }
    std::string_view operator()(const coaching::FreeRide&) const { return "free_ride"; }
    std::string_view operator()(const coaching::Complete&) const { return "complete"; }
  };
  return std::visit(Name{}, coaching);
}

WorkoutView workout_player_view(const WorkoutPlayer& p) {
  WorkoutView view;
  view.clock_ticks = p.clock;
  view.block_index = p.current;
  view.band = p.band;
  view.held = p.held;
  view.intensity_percent = p.difficulty;
  view.easier_offered = p.easier_offered;
  view.complete = p.complete;

  view.total_ticks = p.total_ticks;

  if (p.current >= p.workout.blocks.size()) {
    view.erg = p.erg_available ? (p.erg_on ? ErgState::On : ErgState::Off) : ErgState::Unavailable;
    view.coaching = coaching::Complete{};
    return view;
  }

  const WorkoutBlock& block = p.workout.blocks[p.current];
  const bool timed = is_timed(block);
  const std::uint64_t length = detail::block_length(block);
  if (timed) {
    view.block_time_left_ticks = p.complete || length <= p.ticks_in_block ? 0 : saturate_u32(length - p.ticks_in_block);
  } else {
    const std::uint64_t left_dm = p.complete || length <= p.decimetres_in_block ? 0 : length - p.decimetres_in_block;
    // Rounds up to whole metres, so 1 decimetre left still reads as 1 m and 0 means the distance
    // is done.
    view.block_distance_left_m = saturate_u32((left_dm + 9) / 10);
  }
  if (power_target(block) != nullptr) {
    view.target_w = detail::target_watts(p);
    view.zone = zone_of_permille(detail::target_permille(p));
  }
  view.set_position = block.set_position;
  view.cadence_cue = block.cadence_cue;

  if (p.current + 1 < p.workout.blocks.size()) {
    const WorkoutBlock& next = p.workout.blocks[p.current + 1];
    if (const Power* power = power_target(next)) {
      view.next_target_w = detail::watts_of(power->from_permille, p.ftp_w, p.difficulty);
    }
    if (const auto* s = std::get_if<Seconds>(&next.extent)) {
      view.next_duration_ticks = saturate_u32(static_cast<std::uint64_t>(s->value) * 20);
    } else {
      view.next_distance_m = std::get<Metres>(next.extent).value;
    }
  }

  if (!p.records.empty()) {
    const BlockRecord& record = p.records.back();
    if (record.counted_ticks > 0) {
      // Rounds to the nearest thousandth in integers: 2 of 3 ticks give (4000 + 3) / 6 = 667. The
      // check above keeps a record without counted ticks from dividing by zero.
      view.time_in_target_permille = static_cast<std::uint16_t>(
          (2000 * static_cast<std::uint64_t>(record.in_target_ticks) + record.counted_ticks) /
          (2 * static_cast<std::uint64_t>(record.counted_ticks)));
    }
  }

  // A distance block reads Off even while erg_on is set, so the state shown can differ from the
  // player's own switch.
  if (!p.erg_available) {
    view.erg = ErgState::Unavailable;
  } else if (!timed || !p.erg_on) {
    view.erg = ErgState::Off;
  } else {
    view.erg = ErgState::On;
  }
  const WorkoutDemand demand = workout_demand(p);
  if (const auto* erg = std::get_if<Erg>(&demand)) view.commanded_watts = erg->watts;

  view.coaching = choose_coaching(p);
  if (p.ramp) view.ramp = ramp_facts(*p.ramp, p.current, p.workout);
  return view;
}

}  // namespace quillmost::workout
