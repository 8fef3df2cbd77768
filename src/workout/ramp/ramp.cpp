/*
 * Checks that a workout has the shape of a ramp test, follows the ramp while it is ridden and
 * turns the result into a verdict and display facts. The state lives in a RampTracker:
 * make_ramp_tracker sets its block range, ramp_tick updates it, and evaluate_ramp_tracker and
 * ramp_facts only read it. The first end that ramp_tick stores is final and stops the recording.
 * The block arithmetic relies on the layout that check_ramp_test accepts, with one warm-up block
 * in front and one cool-down block behind.
 */
#include "workout/ramp/ramp.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillmost::workout {

std::string RampCheckError::message() const {
  switch (kind) {
    case Kind::FtpOverridePresent: return "FtpOverridePresent";
    case Kind::NoRampBlocks: return "NoRampBlocks";
    case Kind::NotSteadyPower: return fmt::format("NotSteadyPower {{ block_index: {} }}", block_index);
    case Kind::WrongDuration: return fmt::format("WrongDuration {{ block_index: {} }}", block_index);
    case Kind::WrongStep: return fmt::format("WrongStep {{ block_index: {} }}", block_index);
  }
  // Reached only when kind holds a value outside the enum.
  return {};
}

// Stops at the first problem in block order, so a later fault goes unreported. The warm-up and
// cool-down themselves are not examined.
std::expected<void, RampCheckError> check_ramp_test(const Workout& workout) {
  using Kind = RampCheckError::Kind;
  if (workout.ftp_override_w) return std::unexpected(RampCheckError{Kind::FtpOverridePresent, 0});
  const std::size_t n = workout.blocks.size();
  // Has to come before the loop: n is unsigned, so n - 2 would wrap to a huge bound for 0 or 1
  // blocks, and 2 blocks would pass without a single step.
  if (n <= 2) return std::unexpected(RampCheckError{Kind::NoRampBlocks, 0});
  std::uint16_t previous = 0;
  for (std::size_t k = 1; k <= n - 2; ++k) {
    const WorkoutBlock& block = workout.blocks[k];
    const Power* power = power_target(block);
    if (power == nullptr || power->from_permille != power->to_permille) {
      return std::unexpected(RampCheckError{Kind::NotSteadyPower, k});
    }
    if (block.extent != Extent(Seconds{60})) return std::unexpected(RampCheckError{Kind::WrongDuration, k});
    // The first step has nothing to be compared with. The cast makes a falling step wrap, so 500
    // after 560 gives 65476 and is refused.
    if (k >= 2 && static_cast<std::uint16_t>(power->from_permille - previous) != 60) {
      return std::unexpected(RampCheckError{Kind::WrongStep, k});
    }
    previous = power->from_permille;
  }
  return {};
}

std::string_view ramp_end_name(RampEnd end) {
  switch (end) {
    case RampEnd::Done: return "done";
    case RampEnd::CadenceCollapse: return "cadence_collapse";
    case RampEnd::Stopped: return "stopped";
    case RampEnd::RideEnded: return "ride_ended";
    case RampEnd::TrainerSilent: return "trainer_silent";
    case RampEnd::ErgLost: return "erg_lost";
    case RampEnd::RanOut: return "ran_out";
  }
  return "done";
}

bool ramp_end_is_judged(RampEnd end) {
  return end == RampEnd::Done || end == RampEnd::CadenceCollapse || end == RampEnd::Stopped ||
         end == RampEnd::RideEnded;
}

std::string_view ramp_invalid_reason_name(RampInvalidReason reason) {
  switch (reason) {
    case RampInvalidReason::TooShort: return "too_short";
    case RampInvalidReason::TrainerSilent: return "trainer_silent";
    case RampInvalidReason::ErgLost: return "erg_lost";
    case RampInvalidReason::PowerSpike: return "power_spike";
    case RampInvalidReason::RanOut: return "ran_out";
    case RampInvalidReason::OutOfRange: return "out_of_range";
  }
  return "too_short";
}

RampTracker make_ramp_tracker(std::size_t block_count) {
  RampTracker tracker;
  tracker.first_ramp_block = 1;
  // 42 blocks give steps 1 to 40 and cool-down 41. With two blocks or fewer the last step is 0,
  // below the first, so no block counts as a ramp block.
  tracker.last_ramp_block = block_count < 2 ? 0 : block_count - 2;
  tracker.cooldown_block = block_count == 0 ? 0 : block_count - 1;
  return tracker;
}

namespace {

// Keeps window_sum equal to the ring's contents without adding up 1200 values on each tick.
void push_power(RampTracker& t, std::uint16_t power) {
  const std::size_t slot = (t.window_start + t.window_count) % ramp_window_ticks;
  if (t.window_count == ramp_window_ticks) {
    // The oldest value has to leave the sum before its slot is overwritten.
    t.window_sum -= t.window[t.window_start];
    t.window[t.window_start] = power;
    t.window_start = (t.window_start + 1) % ramp_window_ticks;
  } else {
    t.window[slot] = power;
    ++t.window_count;
  }
  t.window_sum += power;
  // Only full windows compete, so best_sum stays empty until 1200 ticks have been pushed.
  if (t.window_count == ramp_window_ticks) t.best_sum = std::max(t.best_sum.value_or(0), t.window_sum);
}

}  // namespace

// The order of the checks decides which reason is stored when several apply: lost ERG, then the
// rider's own end, then a stop, then low cadence.
bool ramp_tick(RampTracker& t, const RampTickFacts& facts) {
  const std::size_t b = facts.block;
  if (t.last_block_seen != b) {
    // A step counts as done when the ride leaves it with no end stored. Ending during step 6
    // therefore leaves 5.
    if (t.last_block_seen && t.is_ramp_block(*t.last_block_seen) && !t.end && t.ramp_blocks_done < UINT16_MAX) {
      ++t.ramp_blocks_done;
    }
    t.last_block_seen = b;
  }
  if (t.end) return false;
  if (!t.is_ramp_block(b)) {
    // Passing the last step without another end means the steps ran out. The ramp is already
    // behind the rider, so the answer is still false.
    if (t.entered && b > t.last_ramp_block) t.end = RampEnd::RanOut;
    return false;
  }
  t.entered = true;
  // Taken before the end checks, so the target of the ending tick counts too.
  t.highest_target_w = std::max(t.highest_target_w, facts.target_w);
  if (!facts.erg_engaged) {
    t.end = RampEnd::ErgLost;
    return true;
  }
  if (t.ended_by_rider) {
    t.end = RampEnd::Done;
    return true;
  }
  if (facts.stop_cause != StopCause::None) {
    t.end = facts.stop_cause == StopCause::Stopped ? RampEnd::Stopped : RampEnd::TrainerSilent;
    return true;
  }
  if (facts.cadence_rpm > 49) {
    t.low_cadence_ticks = 0;
  } else if (++t.low_cadence_ticks >= 60) {
    t.end = RampEnd::CadenceCollapse;
    return true;
  }
  if (t.recorded_ticks < UINT32_MAX) ++t.recorded_ticks;
  push_power(t, facts.power_w);
  return false;
}

RampOutcome evaluate_ramp_tracker(const std::optional<RampTracker>& tracker) {
  if (!tracker || !tracker->entered) return std::nullopt;
  // No stored end means the ride finished while the ramp was still going.
  const RampEnd end = tracker->end.value_or(RampEnd::RideEnded);
  switch (end) {
    case RampEnd::TrainerSilent: return RampInvalid{RampInvalidReason::TrainerSilent};
    case RampEnd::ErgLost: return RampInvalid{RampInvalidReason::ErgLost};
    case RampEnd::RanOut: return RampInvalid{RampInvalidReason::RanOut};
    default: break;
  }
  if (tracker->recorded_ticks < ramp_window_ticks) return RampInvalid{RampInvalidReason::TooShort};
  // Rounds to the nearest watt: a sum of 360600 is 300.5 W and becomes 301.
  const std::uint64_t mean = (2 * tracker->best_sum.value_or(0) + ramp_window_ticks) / (2 * ramp_window_ticks);
  const std::uint64_t highest = tracker->highest_target_w;
  // Both margins must be exceeded. A mean of 115 W over a target of 100 W is 15 % more but not
  // above 115, so it passes.
  if (mean * 100 > highest * 110 && highest + 15 < mean) return RampInvalid{RampInvalidReason::PowerSpike};
  // Three quarters of the mean, rounded to nearest. 65 W gives 49 and is refused, 66 W gives 50
  // and is accepted. The upper bound also keeps the mean small enough for the casts below.
  const std::uint64_t ftp = (6 * mean + 4) / 8;
  if (ftp < 50 || ftp > 1000) return RampInvalid{RampInvalidReason::OutOfRange};
  return RampValid{static_cast<std::uint16_t>(mean), 60, static_cast<std::uint16_t>(ftp), tracker->ramp_blocks_done,
                   tracker->highest_target_w, end};
}

RampFacts ramp_facts(const RampTracker& t, std::size_t current, const Workout& workout) {
  RampFacts facts;
  const bool in_ramp = t.is_ramp_block(current);
  if (in_ramp) {
    const std::size_t step = current - t.first_ramp_block + 1;
    facts.ramp_block = static_cast<std::uint16_t>(std::min<std::size_t>(step, UINT16_MAX));
    // Step 11 plus 3 is the default 14, so the shown length grows smoothly from step 12 on.
    if (step >= 12) facts.shown_ramp_blocks = static_cast<std::uint16_t>(std::min<std::size_t>(step + 3, UINT16_MAX));
  }
  auto seconds_of = [&](std::size_t index) -> std::uint64_t {
    if (index >= workout.blocks.size()) return 0;
    const auto* s = std::get_if<Seconds>(&workout.blocks[index].extent);
    // A block measured by distance has no known duration and adds nothing.
    return s == nullptr ? 0 : s->value;
  };
  const std::uint64_t warmup = workout.blocks.empty() ? 0 : seconds_of(0);
  const std::uint64_t cooldown = workout.blocks.empty() ? 0 : seconds_of(workout.blocks.size() - 1);
  const std::uint64_t step_s = seconds_of(t.first_ramp_block);
  facts.shown_ticks = (warmup + cooldown + step_s * facts.shown_ramp_blocks) * 20;
  facts.can_skip = !in_ramp;
  facts.can_end = in_ramp;
  // Other ends stay out of the facts, although the tracker holds them.
  if (t.end && (*t.end == RampEnd::Done || *t.end == RampEnd::CadenceCollapse || *t.end == RampEnd::Stopped)) {
    facts.ended = t.end;
  }
  return facts;
}

}  // namespace quillmost::workout
