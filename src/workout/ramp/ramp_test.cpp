/*
 * Checks the ramp test at three levels: the shape check on the library's workout and on damaged
 * copies, the tracker fed directly with ticks, and complete rides through the player. The direct
 * tests pin down the arithmetic of the verdict. The rides show how an end found by the tracker
 * moves the player to the cool-down and which verdict follows. The rides use a 250 W threshold and
 * begin with the 6000 warm-up ticks, so tick counts after that are positions within the ramp.
 */
#include "workout/ramp/ramp.hpp"

#include "workout/library.hpp"
#include "workout/player.hpp"
#include "workout/testing/support.hpp"
#include "workout/view.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

Workout library_ramp_test() {
  for (LibraryEntry& e : builtin_workouts()) {
    if (e.ramp_test) return std::move(e.workout);
  }
  // ADD_FAILURE records the failure but does not leave the function, so a return value is still
  // needed.
  ADD_FAILURE() << "no ramp test in the library";
  return {};
}

using testing::play;
using testing::riding;

constexpr std::uint32_t warmup_ticks = 300 * 20;

TEST(CheckRampTest, LibraryTestAndBrokenCopies) {
  const Workout ramp = library_ramp_test();
  EXPECT_TRUE(check_ramp_test(ramp).has_value());

  // Each copy breaks a single rule, so the expected error cannot be hidden by an earlier check.
  Workout fixed = ramp;
  fixed.ftp_override_w = 250;
  EXPECT_EQ(check_ramp_test(fixed).error(), (RampCheckError{RampCheckError::Kind::FtpOverridePresent, 0}));

  Workout longer = ramp;
  longer.blocks[7].extent = Seconds{61};
  EXPECT_EQ(check_ramp_test(longer).error(), (RampCheckError{RampCheckError::Kind::WrongDuration, 7}));

  Workout raised = ramp;
  // Both ends rise together to keep the block steady. Block 5 is then 70 above block 4, and it is
  // reported before block 6, which is now only 50 higher.
  std::get<Power>(raised.blocks[5].target).from_permille += 10;
  std::get<Power>(raised.blocks[5].target).to_permille += 10;
  EXPECT_EQ(check_ramp_test(raised).error(), (RampCheckError{RampCheckError::Kind::WrongStep, 5}));
  EXPECT_EQ(check_ramp_test(raised).error().message(), "WrongStep { block_index: 5 }");

  Workout ramped = ramp;
  // Moving one end alone makes the block a ramp. Steadiness is checked from the first step on,
  // where there is no rise to check yet.
  std::get<Power>(ramped.blocks[1].target).to_permille += 1;
  EXPECT_EQ(check_ramp_test(ramped).error(), (RampCheckError{RampCheckError::Kind::NotSteadyPower, 1}));

  Workout short_one;
  short_one.blocks = {ramp.blocks[0], ramp.blocks.back()};
  EXPECT_EQ(check_ramp_test(short_one).error().message(), "NoRampBlocks");
  // One step between warm-up and cool-down is the smallest shape accepted.
  short_one.blocks = {ramp.blocks[0], ramp.blocks[1], ramp.blocks.back()};
  EXPECT_TRUE(check_ramp_test(short_one).has_value());
}

// A tracker fed directly: `ticks` ramp ticks at `power` with target `target`.
RampTracker fed(std::uint32_t ticks, std::uint16_t power, std::uint16_t target) {
  RampTracker t = make_ramp_tracker(42);
  for (std::uint32_t i = 0; i < ticks; ++i) {
    // Staying in block 1 means no step is ever left and no end is stored, hence the 0 steps and
    // RideEnded in the expected verdicts.
    ramp_tick(t, RampTickFacts{1, target, power, 90, StopCause::None, true});
  }
  return t;
}

TEST(EvaluateRamp, Verdicts) {
  struct Case {
    std::uint32_t ticks;
    std::uint16_t power;
    std::uint16_t target;
    RampOutcome expected;
  };
  // 1199 ticks are one short of a full window. 340 W over a target of 300 W exceeds both spike
  // margins. 65 W is exactly 15 W above its target, so it gets past the spike check and fails on
  // its threshold of 49 W, while 67 W gives the lowest accepted value, 50 W.
  const Case cases[] = {
      {1199, 300, 280, RampInvalid{RampInvalidReason::TooShort}},
      {1200, 300, 280, RampValid{300, 60, 225, 0, 280, RampEnd::RideEnded}},
      {1500, 340, 300, RampInvalid{RampInvalidReason::PowerSpike}},
      {1200, 320, 300, RampValid{320, 60, 240, 0, 300, RampEnd::RideEnded}},  // 10 % but only 20 W: fine
      {1200, 65, 50, RampInvalid{RampInvalidReason::OutOfRange}},
      {1200, 67, 60, RampValid{67, 60, 50, 0, 60, RampEnd::RideEnded}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_ramp_tracker(fed(c.ticks, c.power, c.target)), c.expected) << c.ticks << " " << c.power;
  }
  EXPECT_EQ(evaluate_ramp_tracker(std::nullopt), std::nullopt);
  // A tracker that never saw a ramp block gives no verdict, which is different from an invalid
  // one.
  EXPECT_EQ(evaluate_ramp_tracker(make_ramp_tracker(42)), std::nullopt);
}

TEST(EvaluateRamp, BestMinuteIsTheBestFullWindow) {
  RampTracker t = make_ramp_tracker(42);
  for (int i = 0; i < 1200; ++i) ramp_tick(t, RampTickFacts{1, 400, 200, 90, StopCause::None, true});
  for (int i = 0; i < 600; ++i) ramp_tick(t, RampTickFacts{1, 400, 400, 90, StopCause::None, true});
  for (int i = 0; i < 1200; ++i) ramp_tick(t, RampTickFacts{1, 400, 100, 90, StopCause::None, true});
  // The best window ends with the last 400 W tick and holds 600 ticks of each power, 360000 in all
  // or 300 W on average. After it, ticks at 100 W push out those at 200 W and the sum falls. The
  // 400 W target keeps the spike check out of the way.
  EXPECT_EQ(t.best_sum, 600u * 200 + 600u * 400);
  const auto verdict = evaluate_ramp_tracker(t);
  ASSERT_TRUE(verdict && std::holds_alternative<RampValid>(*verdict));
  EXPECT_EQ(std::get<RampValid>(*verdict).mean_w, 300);
}

TEST(RampTestRide, CadenceCollapseEndsTheTest) {
  WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
  play(p, warmup_ticks, riding(120));
  EXPECT_EQ(p.current, 0u);  // finished; the next tick enters the first step
  play(p, 59, riding(150, 45));
  EXPECT_EQ(p.current, 1u);
  // 50 rpm is the lowest cadence that clears the count, so 59 more low ticks do not end the test
  // and the 60th does.
  play(p, 1, riding(150, 50));  // resets the count
  play(p, 59, riding(150, 45));
  EXPECT_FALSE(p.ramp->end);
  play(p, 1, riding(150, 45));
  EXPECT_EQ(p.ramp->end, RampEnd::CadenceCollapse);
  EXPECT_EQ(p.current, 41u);  // straight to the cool-down
  const WorkoutView v = workout_player_view(p);
  EXPECT_EQ(v.coaching, Coaching(coaching::RampEnded{RampEnd::CadenceCollapse}));
  ASSERT_TRUE(v.ramp.has_value());
  EXPECT_EQ(v.ramp->ended, RampEnd::CadenceCollapse);
  // The cool-down lies outside the ramp, so skipping is allowed again.
  EXPECT_TRUE(v.ramp->can_skip);
  // 120 recorded ticks only.
  EXPECT_EQ(evaluate_ramp_test(p), RampOutcome(RampInvalid{RampInvalidReason::TooShort}));
}

TEST(RampTestRide, RiderEndsTheEffort) {
  WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
  apply_workout_control(p, {WorkoutControl::Kind::EndEffort, 0});  // not in the ramp yet: ignored
  EXPECT_FALSE(p.ramp->ended_by_rider);
  apply_workout_control(p, {WorkoutControl::Kind::StepIntensity, 4});  // ignored in a test
  EXPECT_EQ(p.difficulty, 100);
  // Five steps of 1200 ticks and one more tick, which enters step 6 in block 6.
  play(p, warmup_ticks + 20 * 60 * 5 + 1, riding(220));
  EXPECT_EQ(p.current, 6u);
  apply_workout_control(p, {WorkoutControl::Kind::SkipBlock, 0});  // not inside the ramp
  EXPECT_EQ(p.current, 6u);
  apply_workout_control(p, {WorkoutControl::Kind::EndEffort, 0});
  // The request takes effect through ramp_tick, so a tick has to be played before the end is
  // stored.
  play(p, 1, riding(220));
  EXPECT_EQ(p.ramp->end, RampEnd::Done);
  EXPECT_EQ(p.current, 41u);
  const RampOutcome verdict = evaluate_ramp_test(p);
  ASSERT_TRUE(verdict && std::holds_alternative<RampValid>(*verdict));
  const RampValid valid = std::get<RampValid>(*verdict);
  EXPECT_EQ(valid.mean_w, 220);
  // Three quarters of 220 W, with rounding done on the exact 165.
  EXPECT_EQ(valid.ftp_w, 165);
  // Step 6 was cut short and does not count as done.
  EXPECT_EQ(valid.ramp_blocks, 5);
  EXPECT_EQ(valid.highest_target_w, 215);  // step 6: 860 per mille of 250 W
  EXPECT_EQ(valid.end, RampEnd::Done);
  // The rider may skip the cool-down.
  apply_workout_control(p, {WorkoutControl::Kind::SkipBlock, 0});
  EXPECT_TRUE(p.complete);
}

TEST(RampTestRide, StopsAndLostErg) {
  {
    WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, false, true);
    // The player is started without ERG, so the first tick inside the ramp already ends the test.
    play(p, warmup_ticks + 1, riding(150));
    EXPECT_EQ(p.ramp->end, RampEnd::ErgLost);
    EXPECT_EQ(evaluate_ramp_test(p), RampOutcome(RampInvalid{RampInvalidReason::ErgLost}));
  }
  {
    WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
    // 1300 ramp ticks fill the one-minute window, so the invalid verdict comes from the silent
    // trainer and not from a short test.
    play(p, warmup_ticks + 1300, riding(200));
    advance_workout_player(p, std::nullopt, 1, TickInput{0, 0, StopCause::TrainerSilent});
    EXPECT_EQ(p.ramp->end, RampEnd::TrainerSilent);
    EXPECT_EQ(evaluate_ramp_test(p), RampOutcome(RampInvalid{RampInvalidReason::TrainerSilent}));
  }
  {
    WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
    // By now the ride is in step 2, whose target is 620 per mille of 250 W, or 155 W. Riding at
    // 160 W stays within the spike margins, so stopping still gives a valid result.
    play(p, warmup_ticks + 1300, riding(160));
    advance_workout_player(p, std::nullopt, 1, TickInput{0, 0, StopCause::Stopped});
    EXPECT_EQ(p.ramp->end, RampEnd::Stopped);
    EXPECT_EQ(p.current, 41u);
    const RampOutcome verdict = evaluate_ramp_test(p);
    ASSERT_TRUE(verdict && std::holds_alternative<RampValid>(*verdict));
    EXPECT_EQ(std::get<RampValid>(*verdict).end, RampEnd::Stopped);
  }
}

TEST(RampTestRide, RidingThroughEveryStepRunsOut) {
  WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
  // 40 steps of 1200 ticks and one tick that enters the cool-down. Leaving step 40 is counted
  // before the end is stored, which gives 40 steps done. The 2000 W do not matter, because RanOut
  // is decided before the spike check.
  play(p, warmup_ticks + 40 * 60 * 20 + 1, riding(2000));
  EXPECT_EQ(p.current, 41u);
  EXPECT_EQ(p.ramp->end, RampEnd::RanOut);
  EXPECT_EQ(p.ramp->ramp_blocks_done, 40);
  EXPECT_EQ(evaluate_ramp_test(p), RampOutcome(RampInvalid{RampInvalidReason::RanOut}));
}

TEST(RampTestRide, EndingDuringTheWarmUpGivesNoVerdict) {
  WorkoutPlayer p = start_workout_player(library_ramp_test(), 250, true, true);
  // 2000 ticks are still inside the warm-up, so the ramp was never entered.
  play(p, 2000, riding(120));
  EXPECT_EQ(evaluate_ramp_test(p), std::nullopt);
  // The last argument is false, so the same workout is ridden as an ordinary one and gives no
  // verdict even after the steps have begun.
  WorkoutPlayer plain = start_workout_player(library_ramp_test(), 250, true, false);
  play(plain, warmup_ticks + 2000, riding(200));
  EXPECT_EQ(evaluate_ramp_test(plain), std::nullopt);
}

TEST(RampFacts, WhatTheScreenDraws) {
  const Workout w = library_ramp_test();
  RampTracker t = make_ramp_tracker(w.blocks.size());
  RampFacts warm = ramp_facts(t, 0, w);
  EXPECT_EQ(warm.ramp_block, std::nullopt);
  EXPECT_EQ(warm.shown_ramp_blocks, 14);
  EXPECT_EQ(warm.shown_ticks, (300u + 300u + 60u * 14) * 20);
  EXPECT_TRUE(warm.can_skip);
  EXPECT_FALSE(warm.can_end);
  // Step 11 is the last one shown with the default length. Step 12 extends it to 15.
  EXPECT_EQ(ramp_facts(t, 11, w).shown_ramp_blocks, 14);
  const RampFacts step12 = ramp_facts(t, 12, w);
  EXPECT_EQ(step12.ramp_block, 12);
  EXPECT_EQ(step12.shown_ramp_blocks, 15);
  EXPECT_TRUE(step12.can_end);
  EXPECT_FALSE(step12.can_skip);
  EXPECT_EQ(ramp_facts(t, 40, w).shown_ramp_blocks, 43);
  // Lost ERG is stored in the tracker but withheld from the screen's facts, while a stop by the
  // rider is passed on.
  t.end = RampEnd::ErgLost;
  EXPECT_EQ(ramp_facts(t, 41, w).ended, std::nullopt);
  t.end = RampEnd::Stopped;
  EXPECT_EQ(ramp_facts(t, 41, w).ended, RampEnd::Stopped);
}

}  // namespace
}  // namespace quillmost::workout
