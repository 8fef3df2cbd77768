#include "workout/player.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmost::workout {
namespace detail {

// Exact wide arithmetic for target watts (a GCC/Clang extension).
__extension__ typedef unsigned __int128 u128;

std::uint64_t block_length(const WorkoutBlock& block) {
  if (const auto* s = std::get_if<Seconds>(&block.extent)) return static_cast<std::uint64_t>(s->value) * 20;
  return static_cast<std::uint64_t>(std::get<Metres>(block.extent).value) * 10;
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
  if (length == 0) return saturate_u16((2 * t * scale + 100000) / 200000);
  const u128 L = length;
  const u128 m = std::min<std::uint64_t>(block_progress(p), length);
  return saturate_u16((2 * (f * (L - m) + t * m) * scale + 100000 * L) / (200000 * L));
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
  return saturate_u16((2 * static_cast<u128>(permille) * ftp_w * difficulty + 100000) / 200000);
}

ReleaseCadences release_cadences(const WorkoutBlock& block) {
  if (!block.cadence_cue) return {50, 70};
  const int low = block.cadence_cue->low_rpm;
  return {static_cast<std::uint8_t>(std::max(std::min(low - 15, 50), 0)),
          static_cast<std::uint8_t>(std::max(std::min(low - 5, 70), 0))};
}

bool is_timed_power(const WorkoutBlock& block) { return is_timed(block) && power_target(block) != nullptr; }

}  // namespace detail

using detail::block_length;
using detail::block_progress;
using detail::is_timed_power;
using detail::target_watts;

namespace {

std::uint16_t record_watts(std::uint16_t permille, std::uint16_t ftp_w) {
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
  p.band = Band::none;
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
    if (++p.ramp_back_ticks >= 100) {
      p.released = false;
      p.ramping_back = false;
      p.ramp_back_ticks = 0;
      p.grace = 100;
    }
  } else if (p.released) {
    if (cadence >= recover) {
      p.ramping_back = true;
      p.ramp_back_ticks = 0;
    }
  } else if (cadence < trigger) {
    if (++p.low_cadence_ticks >= 40) {
      p.released = true;
      p.low_cadence_ticks = 0;
      p.ramp_back_ticks = 0;
      if (p.releases_in_block < 255) ++p.releases_in_block;
      if (p.releases_in_block >= 2 && !p.ramp) offer_easier(p);
    }
  } else {
    p.low_cadence_ticks = 0;
  }
}

Band band_of(std::uint64_t sum10, std::uint64_t n, std::uint64_t f) {
  const std::uint64_t tol10 = std::max<std::uint64_t>(f, 100);
  const std::uint64_t low = 10 * f > tol10 ? 10 * f - tol10 : 0;
  if (sum10 < n * low) return Band::under;
  if (n * (10 * f + tol10) < sum10) return Band::over;
  return Band::in;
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
      timed ? std::min<std::uint64_t>(static_cast<std::uint64_t>(std::get<Seconds>(block.extent).value) * 4, 100)
            : 100;

  Band instant = Band::none;
  const std::uint16_t target = target_watts(p);
  if (is_power) {
    push_window(p, input.power_w);
    p.band = band_of(10 * p.power_window_sum, p.power_window_count, target);
    instant = band_of(10 * static_cast<std::uint64_t>(input.power_w), 1, target);
  } else {
    p.band = Band::none;
  }

  if (p.ticks_in_block >= ignore_span && p.grace == 0 && !p.released && timed && !p.ramp) {
    if (instant == Band::under) {
      const std::uint32_t before = p.easier_score;
      p.easier_score = std::min<std::uint32_t>(p.easier_score + 1, 400);
      if (p.easier_score == 400 && before < 400) offer_easier(p);
    } else if (instant != Band::none) {
      p.easier_score = p.easier_score >= 2 ? p.easier_score - 2 : 0;
    }
  }

  if (instant == Band::under && p.erg_available && !p.erg_on) {
    if (p.erg_off_under_ticks < std::numeric_limits<std::uint32_t>::max()) ++p.erg_off_under_ticks;
  } else {
    p.erg_off_under_ticks = 0;
  }

  BlockRecord& record = p.records.back();
  if (record.ticks < std::numeric_limits<std::uint32_t>::max()) ++record.ticks;
  record.power_sum_w += input.power_w;
  if (is_power && p.ticks_in_block >= ignore_span && p.grace == 0) {
    ++record.counted_ticks;
    if (p.band == Band::in) ++record.in_target_ticks;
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
    if (all_timed && seconds <= std::numeric_limits<std::uint32_t>::max()) p.total_ticks = seconds * 20;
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
  if (std::holds_alternative<MaxEffort>(block.target)) return GradeFloor{300};
  if (std::holds_alternative<FreeRide>(block.target)) return NoDemand{};
  if (is_timed(block) && p.erg_available && p.erg_on && p.power_holding != PowerHolding::no) {
    const std::uint32_t g = target_watts(p);
    const std::uint32_t half = g - g / 2;
    if (p.released && p.ramping_back) {
      const std::uint32_t r = std::min<std::uint32_t>(p.ramp_back_ticks, 100);
      return Erg{static_cast<std::uint16_t>((2 * (half * (100 - r) + g * r) + 100) / 200)};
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
    const double scaled = std::round(*distance_m * 10);
    const std::uint64_t dm = scaled >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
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

  if (input.stop_cause != StopCause::none) {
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

  const std::uint32_t n = std::min<std::uint32_t>(ticks, 10);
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
        p.difficulty = static_cast<std::uint16_t>(std::clamp(p.difficulty + 5 * int{control.steps}, 50, 150));
        break;
      case Kind::AcceptEasier:
        p.difficulty = static_cast<std::uint16_t>(std::clamp(p.difficulty - 5, 50, 150));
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
  if (permille < 560) return 0;
  if (permille < 760) return 1;
  if (permille < 910) return 2;
  if (permille < 1060) return 3;
  if (permille < 1210) return 4;
  return 5;
}

std::optional<std::uint8_t> power_zone(std::uint16_t watts, std::uint16_t ftp_w) {
  if (ftp_w == 0) return std::nullopt;
  const std::uint64_t permille = (2000 * static_cast<std::uint64_t>(watts) + ftp_w) / (2 * static_cast<std::uint64_t>(ftp_w));
  return zone_of_permille(permille);
}

}  // namespace quillmost::workout
