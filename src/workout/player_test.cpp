/*
 * Runs workout players tick by tick and checks the demand they return, the state they keep and the
 * view built from that state. The player tests start from a small workout and a threshold in
 * watts, feed ticks through play or advance_workout_player, and act as the rider through
 * apply_workout_control. State carries over between those calls, so the steps inside a test depend
 * on their order. Twenty ticks make a second, and power targets are per mille of the threshold.
 * Release cadences, power zones and control bytes are plain functions and are checked without a
 * player.
 */
#include "workout/player.hpp"

#include "workout/testing/support.hpp"
#include "workout/view.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

using testing::distance;
using testing::play;
using testing::riding;
using testing::timed;
using testing::workout_of;

// A demand of another kind fails the expectation and then reads as 0, because std::get would throw
// and end the test at that point.
std::uint16_t erg_watts(const WorkoutDemand& d) {
  EXPECT_TRUE(std::holds_alternative<Erg>(d));
  return std::holds_alternative<Erg>(d) ? std::get<Erg>(d).watts : 0;
}

TEST(WorkoutPlayer, TargetsFollowDifficultyButRecordsDoNot) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{880, 880})}), 250, true, false);
  EXPECT_EQ(erg_watts(play(p, 1, riding(220))), 220);
  // One step is 5 points of difficulty: 880 per mille of 250 W is 220 W, and 105 % of that is 231
  // W.
  apply_workout_control(p, {WorkoutControl::Kind::StepIntensity, 1});
  EXPECT_EQ(p.difficulty, 105);
  EXPECT_EQ(erg_watts(play(p, 1, riding(220))), 231);
  // The record keeps the unscaled target and the 100 % the block began with, even though part of
  // it was ridden at 105 %.
  EXPECT_EQ(p.records[0].target_from_w, 220);
  EXPECT_EQ(p.records[0].target_to_w, 220);
  EXPECT_EQ(p.records[0].intensity_pct, 100);
}

TEST(WorkoutPlayer, RampTargetAndZone) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(60, Power{500, 1000}), timed(60, Power{500, 500})}), 200,
                                         true, false);
  // 600 of the block's 1200 ticks is halfway from 500 to 1000 per mille, so the target is 750 per
  // mille of 200 W, or 150 W.
  play(p, 600, riding(150));
  const WorkoutView v = workout_player_view(p);
  EXPECT_EQ(v.target_w, 150);
  EXPECT_EQ(v.zone, 1);
  EXPECT_EQ(v.block_time_left_ticks, 600u);
}

TEST(WorkoutPlayer, FtpOverrideReplacesTheRidersThreshold) {
  Workout w = workout_of({timed(60, Power{1000, 1000})});
  // The override wins over the 300 W passed at the start, so 1000 per mille asks for 180 W.
  w.ftp_override_w = 180;
  WorkoutPlayer p = start_workout_player(w, 300, true, false);
  EXPECT_EQ(p.ftp_w, 180);
  EXPECT_EQ(erg_watts(play(p, 1, riding(180))), 180);
}

TEST(WorkoutPlayer, ReleaseCadences) {
  // The expected pairs fit limits of 50 and 70 rpm that drop to 15 and 5 below the cue's lower
  // bound when that is less. A cue from 55 rpm gives 40 and 50, and one from 10 rpm stops at 0
  // instead of going negative. Without a cue the limits stand.
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{90, 100})).trigger, 50);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{90, 100})).recover, 70);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{55, 60})).trigger, 40);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{55, 60})).recover, 50);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{10, 20})).trigger, 0);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{}, CadenceCue{10, 20})).recover, 5);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{})).trigger, 50);
  EXPECT_EQ(detail::release_cadences(timed(1, Power{})).recover, 70);
}

TEST(WorkoutPlayer, SpiralReleaseAndRampBack) {
  WorkoutPlayer p =
      start_workout_player(workout_of({timed(600, Power{1000, 1000}, CadenceCue{90, 100})}), 301, true, false);
  // 39 ticks below the trigger, then one at it: the count starts again.
  play(p, 39, riding(200, 49));
  play(p, 1, riding(200, 50));
  EXPECT_FALSE(p.released);
  // Together with the 39 earlier ticks this is well past 40, so the full 301 W shows that the tick
  // at 50 rpm cleared the count.
  EXPECT_EQ(erg_watts(play(p, 39, riding(200, 49))), 301);
  EXPECT_EQ(erg_watts(play(p, 1, riding(200, 49))), 151);  // half, rounded up
  EXPECT_TRUE(p.released);
  EXPECT_EQ(coaching_name(workout_player_view(p).coaching), "spiral_release_easing");
  // The message carries the eased target and the cadence the rider has to reach before the ramp
  // starts.
  EXPECT_EQ(std::get<coaching::SpiralReleaseEasing>(workout_player_view(p).coaching),
            (coaching::SpiralReleaseEasing{151, 70}));

  // Cadence at the recover level starts the ramp back.
  EXPECT_EQ(erg_watts(play(p, 1, riding(200, 70))), 151);
  // The tick that reaches 70 rpm only switches the mode: the ramp counter is still 0 and the
  // demand still the eased one.
  EXPECT_TRUE(p.ramping_back);
  EXPECT_EQ(p.ramp_back_ticks, 0u);
  EXPECT_EQ(coaching_name(workout_player_view(p).coaching), "spiral_release_ramping_back");
  // The way back takes 100 ticks, so after 50 the target is midway between 151 and 301 W, which is
  // 226 W.
  EXPECT_EQ(erg_watts(play(p, 50, riding(200, 90))), (151 + 301) / 2);
  EXPECT_EQ(p.ramp_back_ticks, 50u);
  EXPECT_EQ(erg_watts(play(p, 50, riding(200, 90))), 301);
  EXPECT_FALSE(p.released);
  EXPECT_EQ(p.grace, 99u);  // set to 100 by the tick that ended the release, which it already covered

  // No time in target is counted during the grace.
  const std::uint32_t counted = p.records[0].counted_ticks;
  // These 99 ticks use up the rest of the grace, which makes the tick after them the first to
  // count again.
  play(p, 99, riding(301, 90));
  EXPECT_EQ(p.records[0].counted_ticks, counted);
  play(p, 1, riding(301, 90));
  EXPECT_EQ(p.records[0].counted_ticks, counted + 1);
}

TEST(WorkoutPlayer, RepeatedReleasesOfferEasierOncePerBlock) {
  WorkoutPlayer p = start_workout_player(
      workout_of({timed(600, Power{1000, 1000}), timed(600, Power{1000, 1000})}), 250, true, false);
  auto release_and_recover = [&] {
    // 40 ticks in a row below the trigger are what a release takes.
    play(p, 40, riding(100, 30));
    EXPECT_TRUE(p.released);
    // One tick starts the ramp, 100 carry it back and 99 use up the grace, so the last of the 201
    // is ordinary riding and the next release starts from a settled state.
    play(p, 201, riding(250, 90));  // ramp back and grace
    EXPECT_FALSE(p.released);
  };
  release_and_recover();
  EXPECT_FALSE(p.easier_offered);
  // The second release within a block is the one that makes the offer.
  release_and_recover();
  EXPECT_TRUE(p.easier_offered);
  apply_workout_control(p, {WorkoutControl::Kind::DeclineEasier, 0});
  EXPECT_FALSE(p.easier_offered);
  // A declined offer is not repeated in the same block, though the release itself is still
  // counted, as the 3 below shows.
  release_and_recover();
  EXPECT_FALSE(p.easier_offered);
  EXPECT_EQ(p.releases_in_block, 3);

  apply_workout_control(p, {WorkoutControl::Kind::SkipBlock, 0});
  EXPECT_EQ(p.current, 1u);
  EXPECT_TRUE(p.records[0].skipped);
  // The limit is per block: two releases in the new block bring the offer back despite the earlier
  // refusal.
  release_and_recover();
  release_and_recover();
  EXPECT_TRUE(p.easier_offered);
}

TEST(WorkoutPlayer, UnderTargetScoreOffersEasier) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{1000, 1000})}), 200, true, false);
  play(p, 100, riding(100));  // the first 5 s are ignored
  EXPECT_EQ(p.easier_score, 0u);
  // Each tick under target adds one point, so 399 ticks leave the score one short of the 400 that
  // triggers the offer.
  play(p, 399, riding(100));
  EXPECT_EQ(p.easier_score, 399u);
  // A tick on target takes two points off, 399 to 397, so short recoveries delay the offer without
  // clearing the score.
  play(p, 1, riding(200));
  EXPECT_EQ(p.easier_score, 397u);
  EXPECT_FALSE(p.easier_offered);
  play(p, 3, riding(100));
  EXPECT_EQ(p.easier_score, 400u);
  EXPECT_TRUE(p.easier_offered);
  // Accepting lowers the difficulty by 5 and withdraws the offer, while offered_in_block stays set
  // for the rest of the block.
  apply_workout_control(p, {WorkoutControl::Kind::AcceptEasier, 0});
  EXPECT_EQ(p.difficulty, 95);
  EXPECT_FALSE(p.easier_offered);
  EXPECT_TRUE(p.offered_in_block);
}

TEST(WorkoutPlayer, IntensityLimits) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{1000, 1000})}), 200, true, false);
  // 20 steps of 5 would give 200 and stop at the upper limit of 150. The next call would reach 150
  // - 640 = -490 and stops at 50.
  apply_workout_control(p, {WorkoutControl::Kind::StepIntensity, 20});
  EXPECT_EQ(p.difficulty, 150);
  apply_workout_control(p, {WorkoutControl::Kind::StepIntensity, -128});
  EXPECT_EQ(p.difficulty, 50);
  // Set directly because steps of 5 from 100 do not land on 52. Taking 5 off would give 47, so the
  // lower limit applies here as well.
  p.difficulty = 52;
  apply_workout_control(p, {WorkoutControl::Kind::AcceptEasier, 0});
  EXPECT_EQ(p.difficulty, 50);
}

TEST(WorkoutPlayer, TicksPerCallAndHolds) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{1000, 1000})}), 301, true, false);
  // One call plays at most 10 ticks, so asking for 25 moves the clock by 10.
  advance_workout_player(p, std::nullopt, 25, riding(301));
  EXPECT_EQ(p.clock, 10u);
  // Ticks that carry a stop cause are not played: the clock stands still and nothing is asked of
  // the trainer.
  const WorkoutDemand held =
      advance_workout_player(p, std::nullopt, 10, TickInput{0, 0, StopCause::Stopped});
  EXPECT_EQ(held, WorkoutDemand(NoDemand{}));
  EXPECT_EQ(p.clock, 10u);
  EXPECT_TRUE(p.held);
  EXPECT_TRUE(workout_player_view(p).held);
  // Resuming: the target comes back gently from half.
  EXPECT_EQ(erg_watts(advance_workout_player(p, std::nullopt, 1, riding(150))), 151);
  EXPECT_FALSE(p.held);
  // Resuming borrows the release mechanism and enters it already ramping back, without a cadence
  // collapse first.
  EXPECT_TRUE(p.released && p.ramping_back);
}

TEST(WorkoutPlayer, DistanceBlocks) {
  WorkoutPlayer p = start_workout_player(
      workout_of({distance(100, Power{800, 800}), distance(50, FreeRide{}), timed(60, Power{500, 500})}), 200, true,
      false);
  EXPECT_EQ(advance_workout_player(p, 1000.0, 1, riding(160)), WorkoutDemand(NoDemand{}));  // baseline only
  EXPECT_EQ(p.current, 0u);
  // 99.94 m holds 999 whole decimetres, one short of the block's 1000. The view rounds the
  // remainder up, so it shows 1 m and not 0 while the block is still running.
  advance_workout_player(p, 1099.94, 1, riding(160));
  EXPECT_EQ(p.current, 0u);
  EXPECT_EQ(workout_player_view(p).block_distance_left_m, 1u);
  advance_workout_player(p, 900.0, 1, riding(160));  // backwards: nothing
  EXPECT_EQ(p.decimetres_in_block, 999u);
  // Measured on from 1099.94 m this just completes the last decimetre. Had the reading of 900 m
  // moved the baseline back, 200 m would be added here and the 50 m free block would be used up
  // too.
  advance_workout_player(p, 1100.0, 1, riding(160));
  EXPECT_EQ(p.current, 1u);
  // More distance than the free block has: the rest is dropped at the timed block.
  advance_workout_player(p, 1300.0, 1, riding(160));
  EXPECT_EQ(p.current, 2u);
  EXPECT_EQ(p.decimetres_in_block, 0u);
  EXPECT_EQ(p.records.size(), 3u);
}

TEST(WorkoutPlayer, DemandsByBlockKind) {
  WorkoutPlayer p = start_workout_player(
      workout_of({timed(1, MaxEffort{}), timed(1, FreeRide{}), timed(1, Power{1000, 1000})}), 200, true, false);
  EXPECT_EQ(play(p, 1, riding(500)), WorkoutDemand(GradeFloor{300}));
  apply_workout_control(p, {WorkoutControl::Kind::ToggleErg, 0});
  EXPECT_EQ(play(p, 1, riding(500)), WorkoutDemand(GradeFloor{300}));  // whatever the ERG setting
  apply_workout_control(p, {WorkoutControl::Kind::ToggleErg, 0});
  // With these, 21 ticks have been played. The one-second block holds 20, so the free ride has
  // already begun.
  play(p, 19, riding(500));
  EXPECT_EQ(play(p, 1, riding(500)), WorkoutDemand(NoDemand{}));  // free ride
  EXPECT_EQ(erg_watts(play(p, 20, riding(200))), 200);
  // The trainer says it does not hold power: no target power is asked.
  EXPECT_EQ(advance_workout_player(p, std::nullopt, 0, riding(200), PowerHolding::No), WorkoutDemand(NoDemand{}));
  // A call with zero ticks works out the demand without advancing the player, so these two calls
  // differ only in whether the trainer holds power.
  EXPECT_EQ(advance_workout_player(p, std::nullopt, 0, riding(200), PowerHolding::Yes), WorkoutDemand(Erg{200}));
}

TEST(WorkoutPlayer, CompletesAndIgnoresControls) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(1, Power{1000, 1000}), timed(1, Power{500, 500})}), 200,
                                         true, false);
  // Two blocks of 20 ticks: the workout is complete on the last tick itself and does not wait for
  // another one.
  play(p, 40, riding(200));
  EXPECT_TRUE(p.complete);
  EXPECT_EQ(p.clock, 40u);
  EXPECT_EQ(play(p, 10, riding(200)), WorkoutDemand(NoDemand{}));
  EXPECT_EQ(p.clock, 40u);
  apply_workout_control(p, {WorkoutControl::Kind::StepIntensity, 2});
  EXPECT_EQ(p.difficulty, 100);
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[1].started_tick, 20u);
  EXPECT_EQ(p.records[1].ticks, 20u);
  // The sum is of the rider's power, 20 ticks at 200 W, and not of the block's 100 W target.
  EXPECT_EQ(p.records[1].power_sum_w, 4000u);

  WorkoutPlayer empty = start_workout_player(Workout{}, 200, true, false);
  // With no block to ride, the player is complete from the start, and advancing it is harmless.
  EXPECT_TRUE(empty.complete);
  EXPECT_EQ(advance_workout_player(empty, 10.0, 10, riding(200)), WorkoutDemand(NoDemand{}));
  EXPECT_EQ(coaching_name(workout_player_view(empty).coaching), "complete");

  WorkoutPlayer skipped = start_workout_player(workout_of({timed(60, Power{1000, 1000})}), 200, true, false);
  apply_workout_control(skipped, {WorkoutControl::Kind::SkipBlock, 0});
  EXPECT_TRUE(skipped.complete);
  EXPECT_TRUE(skipped.records[0].skipped);
  EXPECT_EQ(workout_player_view(skipped).block_time_left_ticks, 0u);
}

TEST(WorkoutPlayer, ErgUnavailable) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(60, Power{1000, 1000})}), 200, false, false);
  apply_workout_control(p, {WorkoutControl::Kind::ToggleErg, 0});
  // The toggle changes nothing when the player was started without ERG. The view reports
  // Unavailable although erg_on is still true.
  EXPECT_TRUE(p.erg_on);
  EXPECT_EQ(play(p, 10, riding(10, 10)), WorkoutDemand(NoDemand{}));
  EXPECT_FALSE(p.released);
  EXPECT_EQ(workout_player_view(p).erg, ErgState::Unavailable);
}

TEST(WorkoutPlayer, TimeInTargetUsesTheSmoothedBand) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{1000, 1000})}), 200, true, false);
  play(p, 100, riding(200));
  EXPECT_EQ(p.records[0].counted_ticks, 0u);  // the first 5 s
  play(p, 100, riding(200));
  EXPECT_EQ(p.records[0].counted_ticks, 100u);
  EXPECT_EQ(p.records[0].in_target_ticks, 100u);
  EXPECT_EQ(p.band, Band::In);
  // The band follows smoothed power, so each change of power is ridden for 100 ticks before the
  // band is read.
  play(p, 100, riding(100));
  EXPECT_EQ(p.band, Band::Under);
  play(p, 100, riding(300));
  EXPECT_EQ(p.band, Band::Over);
  const WorkoutView v = workout_player_view(p);
  ASSERT_TRUE(v.time_in_target_permille.has_value());
  // The division here drops its fraction, and the tolerance of 1 allows the view to round
  // differently.
  EXPECT_NEAR(*v.time_in_target_permille, 1000 * p.records[0].in_target_ticks / p.records[0].counted_ticks, 1);
}

TEST(PowerZone, Bounds) {
  struct Case {
    std::uint16_t watts;
    std::uint16_t ftp;
    std::optional<std::uint8_t> zone;
  };
  // The bounds fit whole percents with the fraction dropped: 111 of 200 W is 55.5 % and stays in
  // zone 0, 112 W is 56 % and opens zone 1. A threshold of 0 has no zone, and an extreme ratio
  // stays in the top zone, 5.
  const Case cases[] = {{0, 200, 0},   {111, 200, 0}, {112, 200, 1}, {300, 0, std::nullopt},
                        {151, 200, 1}, {152, 200, 2}, {182, 200, 3}, {212, 200, 4},
                        {242, 200, 5}, {65535, 1, 5}};
  for (const Case& c : cases) EXPECT_EQ(power_zone(c.watts, c.ftp), c.zone) << c.watts << "/" << c.ftp;
}

TEST(WorkoutControlBytes, KnownKindsOnly) {
  EXPECT_EQ(workout_control_from_bytes(1, -2)->kind, WorkoutControl::Kind::StepIntensity);
  EXPECT_EQ(workout_control_from_bytes(1, -2)->steps, -2);
  EXPECT_EQ(workout_control_from_bytes(5, 0)->kind, WorkoutControl::Kind::EndEffort);
  // An unknown kind yields no control at all, so callers have to test the result before they use
  // it.
  EXPECT_FALSE(workout_control_from_bytes(6, 0).has_value());
}

}  // namespace
}  // namespace quillmost::workout
