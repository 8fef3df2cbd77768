#include "workout/player.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmost::workout {
namespace {

// Target watts are FTP × difficulty (per cent) × target (per mille); this
// scale brings that product back to watts.
constexpr std::uint64_t permille_percent_scale = 100'000;
// A rider who stops pedalling in ERG is released when the cadence is below
// the trigger for 2 s, and the target ramps back over 5 s once the cadence
// has recovered, with another 5 s before the spiral is watched again.
constexpr std::uint32_t low_cadence_release_ticks = 2 * ticks_per_second;
constexpr std::uint32_t ramp_back_duration_ticks = 5 * ticks_per_second;
constexpr std::uint32_t grace_after_ramp_back_ticks = 5 * ticks_per_second;
// Without a cadence cue the spiral is caught below 50 rpm and recovered at
// 70 rpm; with one, 15 rpm and 5 rpm under its lower bound (never above
// those defaults).
constexpr int default_trigger_rpm = 50;
constexpr int default_recover_rpm = 70;
constexpr int trigger_below_cue_rpm = 15;
constexpr int recover_below_cue_rpm = 5;
// Two releases in one block say the block is too hard: an easier workout is
// offered.
constexpr std::uint8_t releases_before_easier_offer = 2;
// The band is ±10 % of the target, and never narrower than ±10 W, so that
// low targets are not judged to the watt. Sums are in tenths of a watt.
constexpr std::uint64_t band_tolerance_floor_tenths_w = 100;
// The start of each timed block is not judged: a fifth of the block, at most
// 5 s, while the rider and the trainer settle on the new target.
constexpr std::uint64_t settle_ticks_per_block_second = ticks_per_second / 5;
constexpr std::uint64_t settle_ticks_most = 5 * ticks_per_second;
// 20 s under the band (net of 2 ticks forgiven per tick in or over it)
// offers an easier workout.
constexpr std::uint32_t easier_score_offer = 20 * ticks_per_second;
constexpr std::uint32_t easier_score_recovery = 2;
// Max effort keeps the road at 3 % at least (hundredths), so the rider has
// something to push against.
constexpr std::int16_t max_effort_grade_floor = 300;
// One call plays at most half a second: a stalled loop that catches up does
// not skip a block's worth of ticks at once.
constexpr std::uint32_t max_ticks_per_call = ticks_per_second / 2;
// Difficulty moves in steps of 5 %, between half and one and a half times
// the workout.
constexpr int difficulty_step_pct = 5;
constexpr int difficulty_least_pct = 50;
constexpr int difficulty_most_pct = 150;
// Distances beyond this many decimetres saturate rather than overflow the
// 64-bit count (2^64 is about 1.8e19).
constexpr double most_decimetres = 1.8e19;
// Upper bounds of power zones 0 to 4, per mille of FTP (recovery below 56 %,
// endurance to 76 %, tempo to 91 %, threshold to 106 %, VO2 max to 121 %);
// zone 5 is everything above.
constexpr std::array<std::uint64_t, 5> zone_upper_permille = {560, 760, 910, 1060, 1210};

}  // namespace

namespace detail {

// Exact wide arithmetic for target watts (a GCC/Clang extension).
__extension__ typedef unsigned __int128 u128;

std::uint64_t block_length(const WorkoutBlock& block) {
  if (const auto* s = std::get_if<Seconds>(&block.extent)) return static_cast<std::uint64_t>(s->value) * ticks_per_second;
  return static_cast<std::uint64_t>(std::get<Metres>(block.extent).value) * decimetres_per_metre;
}

std::uint64_t block_progress(const WorkoutPlayer& p) {
  if (p.current >= p.workout.blocks.size()) return 0;
  return is_timed(p.workout.blocks[p.current]) ? p.ticks_in_block : p.decimetres_in_block;
}

namespace {
std::uint16_t saturate_u16(u128 v) {
  return v > std::numeric_limits<std::uint16_t>::max() ? std::numeric_limits<std::uint16_t>::max()
                                                       : static_cast<std::uint16_t>(v);
}
}  // namespace

std::uint16_t target_watts(const WorkoutPlayer& p) {
  if (p.current >= p.workout.blocks.size()) return 0;
  const WorkoutBlock& block = p.workout.blocks[p.current];
  const Power* power = power_target(block);
  if (power == nullptr) return 0;
  const u128 f = power->from_permille;
  const u128 t = power->to_permille;
  const u128 scale = static_cast<u128>(p.ftp_w) * p.difficulty;
  const std::uint64_t length = block_length(block);
  // Rounded half up: (2x + d) / 2d.
  if (length == 0) return saturate_u16((2 * t * scale + permille_percent_scale) / (2 * permille_percent_scale));
  const u128 L = length;
  const u128 m = std::min<std::uint64_t>(block_progress(p), length);
  return saturate_u16((2 * (f * (L - m) + t * m) * scale + permille_percent_scale * L) /
                      (2 * permille_percent_scale * L));
}

std::uint64_t target_permille(const WorkoutPlayer& p) {
  if (p.current >= p.workout.blocks.size()) return 0;
  const WorkoutBlock& block = p.workout.blocks[p.current];
  const Power* power = power_target(block);
  if (power == nullptr) return 0;
  const std::uint64_t length = block_length(block);
  if (length == 0) return power->to_permille;
  const std::uint64_t m = std::min(block_progress(p), length);
  const std::uint64_t f = power->from_permille;
  const std::uint64_t t = power->to_permille;
  return (2 * (f * (length - m) + t * m) + length) / (2 * length);
}

std::uint16_t watts_of(std::uint64_t permille, std::uint16_t ftp_w, std::uint16_t difficulty) {
  return saturate_u16((2 * static_cast<u128>(permille) * ftp_w * difficulty + permille_percent_scale) /
                      (2 * permille_percent_scale));
}

ReleaseCadences release_cadences(const WorkoutBlock& block) {
  if (!block.cadence_cue) return {default_trigger_rpm, default_recover_rpm};
  const int low = block.cadence_cue->low_rpm;
  return {static_cast<std::uint8_t>(std::max(std::min(low - trigger_below_cue_rpm, default_trigger_rpm), 0)),
          static_cast<std::uint8_t>(std::max(std::min(low - recover_below_cue_rpm, default_recover_rpm), 0))};
}

bool is_timed_power(const WorkoutBlock& block) { return is_timed(block) && power_target(block) != nullptr; }

}  // namespace detail

using detail::block_length;
using detail::block_progress;
using detail::is_timed_power;
using detail::target_watts;

namespace {

std::uint16_t record_watts(std::uint16_t permille, std::uint16_t ftp_w) {
  // Per mille of FTP, rounded half up.
  const std::uint64_t w = (2 * static_cast<std::uint64_t>(permille) * ftp_w + 1000) / 2000;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(w, std::numeric_limits<std::uint16_t>::max()));
}

void offer_easier(WorkoutPlayer& p) {
  if (p.offered_in_block) return;
  p.easier_offered = true;
  p.offered_in_block = true;
}

void enter_block(WorkoutPlayer& p, std::size_t k) {
  p.current = k;
  p.ticks_in_block = 0;
  p.decimetres_in_block = 0;
  p.power_window_start = 0;
  p.power_window_count = 0;
  p.power_window_sum = 0;
  p.erg_off_under_ticks = 0;
  p.easier_score = 0;
  p.band = Band::None;
  p.releases_in_block = 0;
  p.easier_offered = false;
  p.offered_in_block = false;
  const WorkoutBlock& block = p.workout.blocks[k];
  BlockRecord record;
  record.block_index = k;
  record.started_tick = p.clock;
  if (const Power* power = power_target(block)) {
    record.target_from_w = record_watts(power->from_permille, p.ftp_w);
    record.target_to_w = record_watts(power->to_permille, p.ftp_w);
  }
  record.intensity_pct = p.difficulty;
  record.resting = block.set_position && block.set_position->part == SetPart::Off;
  p.records.push_back(record);
}

// Enters the next block; answers false (and completes) after the last.
bool enter_next(WorkoutPlayer& p) {
  if (p.current + 1 < p.workout.blocks.size()) {
    enter_block(p, p.current + 1);
    return true;
  }
  p.complete = true;
  return false;
}

bool block_finished(const WorkoutPlayer& p) {
  return block_progress(p) >= block_length(p.workout.blocks[p.current]);
}

bool ramp_covers_current(const WorkoutPlayer& p) { return p.ramp && p.ramp->is_ramp_block(p.current); }

void release_check(WorkoutPlayer& p, std::uint8_t cadence) {
  const auto [trigger, recover] = detail::release_cadences(p.workout.blocks[p.current]);
  if (p.skip_release_check) {
    p.skip_release_check = false;
    return;
  }
  if (p.released && p.ramping_back) {
    if (++p.ramp_back_ticks >= ramp_back_duration_ticks) {
      p.released = false;
      p.ramping_back = false;
      p.ramp_back_ticks = 0;
      p.grace = grace_after_ramp_back_ticks;
    }
  } else if (p.released) {
    if (cadence >= recover) {
      p.ramping_back = true;
      p.ramp_back_ticks = 0;
    }
  } else if (cadence < trigger) {
    if (++p.low_cadence_ticks >= low_cadence_release_ticks) {
      p.released = true;
      p.low_cadence_ticks = 0;
      p.ramp_back_ticks = 0;
      if (p.releases_in_block < std::numeric_limits<std::uint8_t>::max()) ++p.releases_in_block;
      if (p.releases_in_block >= releases_before_easier_offer && !p.ramp) offer_easier(p);
    }
  } else {
    p.low_cadence_ticks = 0;
  }
}

Band band_of(std::uint64_t sum10, std::uint64_t n, std::uint64_t f) {
  const std::uint64_t tol10 = std::max<std::uint64_t>(f, band_tolerance_floor_tenths_w);
  const std::uint64_t low = 10 * f > tol10 ? 10 * f - tol10 : 0;
  if (sum10 < n * low) return Band::Under;
  if (n * (10 * f + tol10) < sum10) return Band::Over;
  return Band::In;
}

void push_window(WorkoutPlayer& p, std::uint16_t power) {
  if (p.power_window_count == power_window_ticks) {
    p.power_window_sum -= p.power_window[p.power_window_start];
    p.power_window[p.power_window_start] = power;
    p.power_window_start = (p.power_window_start + 1) % power_window_ticks;
  } else {
    p.power_window[(p.power_window_start + p.power_window_count) % power_window_ticks] = power;
    ++p.power_window_count;
  }
  p.power_window_sum += power;
}

RampTickFacts ramp_facts_of(const WorkoutPlayer& p, const TickInput& input) {
  RampTickFacts facts;
  facts.block = p.current;
  facts.target_w = target_watts(p);
  facts.power_w = input.power_w;
  facts.cadence_rpm = input.cadence_rpm;
  facts.stop_cause = input.stop_cause;
  facts.erg_engaged = p.erg_available && p.erg_on;
  return facts;
}

// After the tracker ends the test, the rider goes straight to the cool-down.
void move_to_cooldown(WorkoutPlayer& p) {
  if (p.current != p.ramp->cooldown_block && p.ramp->cooldown_block < p.workout.blocks.size()) {
    enter_block(p, p.ramp->cooldown_block);
  }
}

// One tick; answers false when the workout became complete before playing.
bool play_tick(WorkoutPlayer& p, const TickInput& input) {
  while (block_finished(p)) {
    if (!enter_next(p)) return false;
  }
  const WorkoutBlock& block = p.workout.blocks[p.current];
  const bool timed = is_timed(block);
  const bool is_power = power_target(block) != nullptr;

  if (p.erg_available && p.erg_on && timed && is_power && !ramp_covers_current(p)) {
    release_check(p, input.cadence_rpm);
  }

  const std::uint64_t ignore_span =
      timed ? std::min<std::uint64_t>(
                  static_cast<std::uint64_t>(std::get<Seconds>(block.extent).value) * settle_ticks_per_block_second,
                  settle_ticks_most)
            : settle_ticks_most;

  Band instant = Band::None;
  const std::uint16_t target = target_watts(p);
  if (is_power) {
    push_window(p, input.power_w);
    p.band = band_of(10 * p.power_window_sum, p.power_window_count, target);
    instant = band_of(10 * static_cast<std::uint64_t>(input.power_w), 1, target);
  } else {
    p.band = Band::None;
  }

  if (p.ticks_in_block >= ignore_span && p.grace == 0 && !p.released && timed && !p.ramp) {
    if (instant == Band::Under) {
      const std::uint32_t before = p.easier_score;
      p.easier_score = std::min<std::uint32_t>(p.easier_score + 1, easier_score_offer);
      if (p.easier_score == easier_score_offer && before < easier_score_offer) offer_easier(p);
    } else if (instant != Band::None) {
      p.easier_score = p.easier_score >= easier_score_recovery ? p.easier_score - easier_score_recovery : 0;
    }
  }

  if (instant == Band::Under && p.erg_available && !p.erg_on) {
    if (p.erg_off_under_ticks < std::numeric_limits<std::uint32_t>::max()) ++p.erg_off_under_ticks;
  } else {
    p.erg_off_under_ticks = 0;
  }

  BlockRecord& record = p.records.back();
  if (record.ticks < std::numeric_limits<std::uint32_t>::max()) ++record.ticks;
  record.power_sum_w += input.power_w;
  if (is_power && p.ticks_in_block >= ignore_span && p.grace == 0) {
    ++record.counted_ticks;
    if (p.band == Band::In) ++record.in_target_ticks;
  }

  if (p.ramp) {
    const RampTickFacts facts = ramp_facts_of(p, input);
    if (ramp_tick(*p.ramp, facts)) {
      move_to_cooldown(p);
      ++p.clock;
      return true;
    }
  }

  if (p.grace > 0) --p.grace;
  ++p.ticks_in_block;
  ++p.clock;

  if (p.current + 1 == p.workout.blocks.size() && block_finished(p)) p.complete = true;
  return true;
}

}  // namespace

std::optional<WorkoutControl> workout_control_from_bytes(std::uint8_t kind, std::int8_t steps) {
  if (kind > static_cast<std::uint8_t>(WorkoutControl::Kind::EndEffort)) return std::nullopt;
  return WorkoutControl{static_cast<WorkoutControl::Kind>(kind), steps};
}

WorkoutPlayer start_workout_player(const Workout& workout, std::uint16_t rider_ftp_w, bool trainer_controllable,
                                   bool ramp_test) {
  WorkoutPlayer p;
  p.workout = workout;
  p.ftp_w = workout.ftp_override_w.value_or(rider_ftp_w);
  p.erg_available = trainer_controllable;
  if (ramp_test) p.ramp = make_ramp_tracker(workout.blocks.size());
  if (!ramp_test) {
    std::uint64_t seconds = 0;
    bool all_timed = true;
    for (const WorkoutBlock& block : workout.blocks) {
      if (const auto* s = std::get_if<Seconds>(&block.extent)) {
        seconds += s->value;
      } else {
        all_timed = false;
      }
    }
    if (all_timed && seconds <= std::numeric_limits<std::uint32_t>::max()) p.total_ticks = seconds * ticks_per_second;
  }
  if (p.workout.blocks.empty()) {
    p.complete = true;
  } else {
    enter_block(p, 0);
  }
  return p;
}

WorkoutDemand workout_demand(const WorkoutPlayer& p) {
  if (p.complete || p.current >= p.workout.blocks.size()) return NoDemand{};
  const WorkoutBlock& block = p.workout.blocks[p.current];
  if (std::holds_alternative<MaxEffort>(block.target)) return GradeFloor{max_effort_grade_floor};
  if (std::holds_alternative<FreeRide>(block.target)) return NoDemand{};
  if (is_timed(block) && p.erg_available && p.erg_on && p.power_holding != PowerHolding::No) {
    const std::uint32_t g = target_watts(p);
    const std::uint32_t half = g - g / 2;
    if (p.released && p.ramping_back) {
      // From half the target back to all of it, in step with the ramp-back ticks.
      const std::uint32_t r = std::min<std::uint32_t>(p.ramp_back_ticks, ramp_back_duration_ticks);
      return Erg{static_cast<std::uint16_t>((2 * (half * (ramp_back_duration_ticks - r) + g * r) + ramp_back_duration_ticks) /
                                            (2 * ramp_back_duration_ticks))};
    }
    if (p.released) return Erg{static_cast<std::uint16_t>(half)};
    return Erg{static_cast<std::uint16_t>(g)};
  }
  return NoDemand{};
}

WorkoutDemand advance_workout_player(WorkoutPlayer& p, std::optional<double> distance_m, std::uint32_t ticks,
                                     const TickInput& input, std::optional<PowerHolding> holding) {
  if (holding) p.power_holding = *holding;
  p.last_input = input;

  std::uint64_t advance_dm = 0;
  if (distance_m && std::isfinite(*distance_m) && *distance_m >= 0) {
    const double scaled = std::round(*distance_m * decimetres_per_metre);
    const std::uint64_t dm = scaled >= most_decimetres ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(scaled);
    if (!p.last_distance_dm) {
      p.last_distance_dm = dm;
    } else if (dm > *p.last_distance_dm) {
      advance_dm = dm - *p.last_distance_dm;
      p.last_distance_dm = dm;
    }
  }

  if (p.complete) return NoDemand{};

  while (!is_timed(p.workout.blocks[p.current])) {
    const std::uint64_t length = block_length(p.workout.blocks[p.current]);
    const std::uint64_t left = length > p.decimetres_in_block ? length - p.decimetres_in_block : 0;
    const std::uint64_t take = std::min(left, advance_dm);
    p.decimetres_in_block += take;
    if (p.decimetres_in_block < length) break;
    if (!enter_next(p)) return NoDemand{};
    advance_dm -= take;
  }

  if (input.stop_cause != StopCause::None) {
    p.held = true;
    if (p.ramp && ramp_tick(*p.ramp, ramp_facts_of(p, input))) move_to_cooldown(p);
    return NoDemand{};
  }

  if (p.held) {
    p.held = false;
    if (p.erg_available && p.erg_on && is_timed_power(p.workout.blocks[p.current])) {
      p.released = true;
      p.ramping_back = true;
      p.low_cadence_ticks = 0;
      p.ramp_back_ticks = 0;
      p.skip_release_check = true;
    }
  }

  const std::uint32_t n = std::min<std::uint32_t>(ticks, max_ticks_per_call);
  for (std::uint32_t i = 0; i < n && !p.complete; ++i) {
    if (!play_tick(p, input)) break;
  }
  return workout_demand(p);
}

void apply_workout_control(WorkoutPlayer& p, const WorkoutControl& control) {
  if (p.complete) return;
  using Kind = WorkoutControl::Kind;
  auto skip = [&] {
    p.records.back().skipped = true;
    enter_next(p);
  };
  if (!p.ramp) {
    switch (control.kind) {
      case Kind::ToggleErg:
        if (p.erg_available) p.erg_on = !p.erg_on;
        break;
      case Kind::StepIntensity:
        p.difficulty = static_cast<std::uint16_t>(std::clamp(p.difficulty + difficulty_step_pct * int{control.steps},
                                                             difficulty_least_pct, difficulty_most_pct));
        break;
      case Kind::AcceptEasier:
        p.difficulty = static_cast<std::uint16_t>(
            std::clamp(p.difficulty - difficulty_step_pct, difficulty_least_pct, difficulty_most_pct));
        p.easier_offered = false;
        break;
      case Kind::DeclineEasier: p.easier_offered = false; break;
      case Kind::SkipBlock: skip(); break;
      case Kind::EndEffort: break;
    }
    return;
  }
  switch (control.kind) {
    case Kind::DeclineEasier: p.easier_offered = false; break;
    case Kind::SkipBlock:
      if (!p.ramp->is_ramp_block(p.current)) skip();
      break;
    case Kind::EndEffort:
      if (p.ramp->is_ramp_block(p.current) && !p.ramp->end) p.ramp->ended_by_rider = true;
      break;
    case Kind::ToggleErg:
    case Kind::StepIntensity:
    case Kind::AcceptEasier: break;
  }
}

RampOutcome evaluate_ramp_test(const WorkoutPlayer& p) { return evaluate_ramp_tracker(p.ramp); }

std::uint8_t zone_of_permille(std::uint64_t permille) {
  std::uint8_t zone = 0;
  while (zone < zone_upper_permille.size() && permille >= zone_upper_permille[zone]) ++zone;
  return zone;
}

std::optional<std::uint8_t> power_zone(std::uint16_t watts, std::uint16_t ftp_w) {
  if (ftp_w == 0) return std::nullopt;
  const std::uint64_t permille = (2000 * static_cast<std::uint64_t>(watts) + ftp_w) / (2 * static_cast<std::uint64_t>(ftp_w));
  return zone_of_permille(permille);
}

}  // namespace quillmost::workout
