/*
 * Checks what workout_player_view reports, mostly at the exact ticks and cadences where a message
 * begins or ends. The tests build a small workout, or take the built-in ramp test, start a player,
 * ride it for a chosen number of ticks and look at the view. The player's state carries on from
 * one play call to the next, so the order of the steps matters and later counts add to earlier
 * ones. One second is 20 ticks throughout.
 */
#include "workout/view.hpp"

#include "workout/library.hpp"
#include "workout/testing/support.hpp"

#include <gtest/gtest.h>

namespace quillmost::workout {
namespace {

using testing::play;
using testing::riding;
using testing::timed;
using testing::workout_of;

TEST(WorkoutView, Fields) {
  WorkoutBlock second = timed(30, Power{500, 500}, CadenceCue{85, 95});
  second.set_position = SetPosition{1, 2, SetPart::Off};
  // 60 and 30 seconds make 1200 + 600 = 1800 ticks, and the first block has 1000 left after 200.
  WorkoutPlayer p = start_workout_player(workout_of({timed(60, Power{1000, 1000}), second}), 200, true, false);
  play(p, 200, riding(200));
  WorkoutView v = workout_player_view(p);
  EXPECT_EQ(v.clock_ticks, 200u);
  EXPECT_EQ(v.total_ticks, 1800u);
  EXPECT_EQ(v.block_index, 0u);
  EXPECT_EQ(v.block_time_left_ticks, 1000u);
  EXPECT_EQ(v.block_distance_left_m, std::nullopt);
  EXPECT_EQ(v.target_w, 200);
  EXPECT_EQ(v.zone, 3);
  EXPECT_EQ(v.next_target_w, 100);
  EXPECT_EQ(v.next_duration_ticks, 600u);
  EXPECT_EQ(v.next_distance_m, std::nullopt);
  EXPECT_EQ(v.time_in_target_permille, 1000);
  EXPECT_EQ(v.band, Band::In);
  EXPECT_EQ(v.erg, ErgState::On);
  EXPECT_EQ(v.commanded_watts, 200);
  EXPECT_EQ(v.intensity_percent, 100);
  EXPECT_FALSE(v.complete);
  EXPECT_EQ(v.coaching, Coaching(coaching::None{}));
  EXPECT_EQ(v.ramp, std::nullopt);

  // 200 + 1001 = 1201 ticks, one past the end of the first block. The second is the last, so there
  // is no next target.
  play(p, 1001, riding(100, 88));
  v = workout_player_view(p);
  EXPECT_EQ(v.block_index, 1u);
  EXPECT_EQ(v.set_position, (SetPosition{1, 2, SetPart::Off}));
  EXPECT_EQ(v.cadence_cue, (CadenceCue{85, 95}));
  EXPECT_EQ(v.next_target_w, std::nullopt);
  apply_workout_control(p, {WorkoutControl::Kind::ToggleErg, 0});
  v = workout_player_view(p);
  EXPECT_EQ(v.erg, ErgState::Off);
  EXPECT_EQ(v.commanded_watts, std::nullopt);
}

// The block lasts 20 ticks, so 30 run past its end, and completion must hide the message its
// MaxEffort target would give.
TEST(WorkoutView, CompleteWinsOverEverything) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(1, MaxEffort{})}), 200, true, false);
  play(p, 30, riding(10, 10));
  const WorkoutView v = workout_player_view(p);
  EXPECT_TRUE(v.complete);
  EXPECT_EQ(v.coaching, Coaching(coaching::Complete{}));
  EXPECT_EQ(v.block_time_left_ticks, 0u);
  EXPECT_EQ(v.commanded_watts, std::nullopt);
}

// The release trigger here is 50, so 50 to 60 rpm counts as near it and hides the missed cue. At
// 61 the cue shows, as 61 + 8 < 90; 82 is the lowest cadence within the slack and 109 the first
// above it.
TEST(WorkoutView, NearRelease) {
  WorkoutPlayer p =
      start_workout_player(workout_of({timed(600, Power{1000, 1000}, CadenceCue{90, 100})}), 200, true, false);
  play(p, 1, riding(200, 55));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::NearRelease{50, 55}));
  play(p, 1, riding(200, 60));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::NearRelease{50, 60}));
  play(p, 1, riding(200, 61));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::CadenceCueMissed{90, 100, 61}));
  play(p, 1, riding(200, 82));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::None{}));
  play(p, 1, riding(200, 109));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::CadenceCueMissed{90, 100, 109}));
}

// Pins the limit of 120 ticks under target: 119 are too few.
TEST(WorkoutView, UnderTargetWithErgOff) {
  WorkoutPlayer p = start_workout_player(workout_of({timed(600, Power{1000, 1000})}), 200, true, false);
  apply_workout_control(p, {WorkoutControl::Kind::ToggleErg, 0});
  play(p, 119, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::None{}));
  play(p, 1, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::UnderTargetErgOff{200}));
}

TEST(WorkoutView, ChangeAhead) {
  struct Case {
    std::uint16_t next_permille;
    std::uint32_t ticks_played;
    bool shown;
  };
  // At 1100 of 1200 ticks the last 100 begin; at 1099 there are 101 left. From 880 the steps to
  // 1000 and 790 change by 120 and 90, at least a tenth, while 950 changes by only 70.
  const Case cases[] = {{1000, 1100, true}, {1000, 1099, false}, {950, 1100, false}, {790, 1100, true}};
  for (const Case& c : cases) {
    WorkoutPlayer p = start_workout_player(
        workout_of({timed(60, Power{880, 880}), timed(60, Power{c.next_permille, c.next_permille})}), 250, true, false);
    play(p, c.ticks_played, riding(220));
    const Coaching coaching = workout_player_view(p).coaching;
    if (c.shown) {
      // Rounds half up: 790 gives 198000 / 1000 = 198 W, from 197.5.
      const auto w = static_cast<std::uint16_t>((c.next_permille * 250 + 500) / 1000);
      EXPECT_EQ(coaching, Coaching(coaching::RampStartsIn{5, w})) << c.next_permille;
    } else {
      EXPECT_EQ(coaching, Coaching(coaching::None{})) << c.next_permille << " " << c.ticks_played;
    }
  }
}

// The cue at 30 seconds starts at tick 600 and lasts 100 ticks: 599 and 700 show nothing, 600 and
// 699 do.
TEST(WorkoutView, BlockCueWindow) {
  WorkoutBlock block = timed(120, Power{500, 500});
  block.cues = {{"Spin up", 30}};
  WorkoutPlayer p = start_workout_player(workout_of({block}), 200, true, false);
  play(p, 599, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::None{}));
  play(p, 1, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::BlockCue{"Spin up"}));
  play(p, 99, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::BlockCue{"Spin up"}));
  play(p, 1, riding(100));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::None{}));
}

TEST(WorkoutView, FreeRideMaxEffortAndDistance) {
  WorkoutBlock road;
  road.extent = Metres{1000};
  road.target = Power{700, 700};
  WorkoutPlayer p = start_workout_player(workout_of({road, timed(10, FreeRide{}), timed(10, MaxEffort{})}), 200,
                                         true, false);
  advance_workout_player(p, 0.0, 1, riding(140));
  advance_workout_player(p, 250.04, 1, riding(140));
  WorkoutView v = workout_player_view(p);
  EXPECT_EQ(v.total_ticks, std::nullopt);
  // 749.96 m are left, and a started metre counts in full.
  EXPECT_EQ(v.block_distance_left_m, 750u);
  EXPECT_EQ(v.block_time_left_ticks, 0u);
  EXPECT_EQ(v.erg, ErgState::Off);
  EXPECT_EQ(v.target_w, 140);
  // This ends the road block, and the 200 ticks played next fill the 10 seconds of free ride.
  advance_workout_player(p, 1000.0, 1, riding(140));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::FreeRide{}));
  EXPECT_EQ(workout_player_view(p).target_w, std::nullopt);
  play(p, 200, riding(140));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::MaxEffort{}));
}

TEST(WorkoutView, RampTestCountdownAndStepChanges) {
  Workout ramp;
  for (LibraryEntry& e : builtin_workouts()) {
    if (e.ramp_test) ramp = std::move(e.workout);
  }
  WorkoutPlayer p = start_workout_player(ramp, 250, true, true);
  // The first block lasts 6000 ticks. At 401 left nothing shows; one tick more leaves 400, the 20
  // seconds of the countdown.
  play(p, 6000 - 401, riding(120));
  EXPECT_EQ(workout_player_view(p).coaching, Coaching(coaching::None{}));
  play(p, 1, riding(120));
  WorkoutView v = workout_player_view(p);
  EXPECT_EQ(v.coaching, Coaching(coaching::Countdown{20, 140}));
  EXPECT_EQ(v.total_ticks, std::nullopt);
  ASSERT_TRUE(v.ramp.has_value());
  EXPECT_TRUE(v.ramp->can_skip);
  // 400 ticks finish the first block and 1100 go into the next, leaving the 100 ticks that
  // RampStartsIn shows as 5 seconds.
  play(p, 400 + 1100, riding(140));
  v = workout_player_view(p);
  EXPECT_EQ(v.block_index, 1u);
  EXPECT_EQ(v.coaching, Coaching(coaching::RampStartsIn{5, 155}));
  EXPECT_EQ(v.ramp->ramp_block, 1);
  EXPECT_TRUE(v.ramp->can_end);
}

}  // namespace
}  // namespace quillmost::workout
