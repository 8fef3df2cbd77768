/*
 * Tests the virtual gears through their public calls: the simulated gradient and its limits,
 * shifting, the drive-ratio detection, the hint's timing and the robust median. Most tests start
 * from new_virtual_gears() with a 75 kg rider and a 10 kg bike, then feed ticks and readings made
 * up by the helpers here. Time is simulated by the tick numbers passed in, so nothing waits.
 */
#include "ride/gears.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/world.hpp"

namespace quillmost::ride {
namespace {

// Sets no served weight, so the gradient is expected to rest on the session's 85 kg.
hardware::TrainerCapabilities trainer(std::optional<std::string> manufacturer = std::nullopt) {
  hardware::TrainerCapabilities t;
  t.controllability = hardware::Controllability::controllable();
  t.identity.manufacturer = std::move(manufacturer);
  return t;
}

// Gear 12 at the initial reference makes r exactly 1, so the trainer's speed equals the road speed
// and the formula can be written out by hand. The float casts repeat those in the code.
TEST(VirtualGears, GradeAtTheReferenceGearFollowsTheRoadForce) {
  const VirtualGears gears = new_virtual_gears({.on = true}, 75.0, 10.0);
  const double v = 8.0;
  const double force = sim::resisting_force(gears.model, 0.0, v, 1.0);
  const double expected = (force / 1.0 - static_cast<double>(0.51F) * v * v) / (85.0 * 9.80665) * 100.0 -
                          static_cast<double>(0.005F) * 100.0;
  const GearGrade g = virtual_gear_grade(gears, 0.0, v, 0, trainer());
  EXPECT_NEAR(g.grade_pct, expected, 1e-4);
  EXPECT_FALSE(g.at_limit);
}

// The name with a trailing space must count as a different manufacturer and give the same gradient
// as no name at all.
TEST(VirtualGears, OnlyTheExactManufacturerGetsItsCoefficients) {
  const VirtualGears gears = new_virtual_gears({.on = true}, 75.0, 10.0);
  const float plain = virtual_gear_grade(gears, 2.0, 8.0, 0, trainer("Wahoo Fitness ")).grade_pct;
  const float other = virtual_gear_grade(gears, 2.0, 8.0, 0, trainer()).grade_pct;
  const float wahoo = virtual_gear_grade(gears, 2.0, 8.0, 0, trainer("Wahoo Fitness")).grade_pct;
  EXPECT_EQ(plain, other);
  EXPECT_NE(wahoo, other);
}

TEST(VirtualGears, GradesBeyondFortyPercentStandAtTheLimit) {
  VirtualGears gears = new_virtual_gears({.on = true}, 75.0, 10.0);
  // Gear 24 against the reference 2.4 multiplies the road force by 2.2875, uphill and downhill
  // alike.
  gears.gear = 24;  // a steep road in the hardest gear asks far more than 40 %
  const GearGrade high = virtual_gear_grade(gears, 20.0, 10.0, 0, trainer());
  EXPECT_EQ(high.grade_pct, 40.0F);
  EXPECT_EQ(high.at_limit, AtLimit::NoHarder);
  const GearGrade low = virtual_gear_grade(gears, -40.0, 25.0, 0, trainer());
  EXPECT_EQ(low.grade_pct, -40.0F);
  EXPECT_EQ(low.at_limit, AtLimit::NoEasier);
}

// The hint starts as Idle here, so finding it Done shows that a press which cannot move the gear
// still ends it.
TEST(VirtualGears, ShiftingStopsAtBothEndsAndEndsTheHint) {
  VirtualGears gears = new_virtual_gears({.on = true}, 75.0, 10.0);
  gears.gear = 24;
  shift_gear(gears, true);
  EXPECT_EQ(gears.gear, 24);
  EXPECT_EQ(gears.hint, VirtualGears::Hint::Done);
  gears.gear = 1;
  shift_gear(gears, false);
  EXPECT_EQ(gears.gear, 1);
}

hardware::TrainerReading wheel_reading(std::uint32_t wheel_revs, std::uint16_t wheel_time, std::uint16_t crank_revs,
                                       std::uint16_t crank_time) {
  hardware::TrainerReading r;
  r.wheel = std::pair{wheel_revs, wheel_time};
  r.crank_revolutions = crank_revs;
  r.last_crank_event_time = crank_time;
  // A cadence within 50 to 120, so that the detection does not discard the reading.
  r.cadence_rpm = 90;
  return r;
}

// Feeds a second of wheel and crank data per 20 ticks at `ratio`, for 21 s.
void ride_with_ratio(VirtualGears& gears, double ratio) {
  for (std::uint64_t second = 0; second <= 21; ++second) {
    // Whole-number division gives 0, 1, 3, 4, 6: the count rises each second, so pedalling stays
    // recent.
    const auto crank = static_cast<std::uint16_t>(second * 3 / 2);  // 90 rpm
    // Rounding leaves no error at second 20, tick 400, where the window closes: ratio 3.0 gives 90
    // wheel turns for 30 crank turns.
    const auto wheel = static_cast<std::uint32_t>(std::lround(second * 1.5 * ratio));
    detect_gear(gears, second * 20,
                wheel_reading(wheel, static_cast<std::uint16_t>(second * 2048), crank,
                              static_cast<std::uint16_t>(second * 1024)));
  }
}

TEST(VirtualGears, DetectionReanchorsTheGearsOnce) {
  VirtualGears gears = new_virtual_gears({.on = true}, 75.0, 10.0);
  ride_with_ratio(gears, 3.0);
  EXPECT_NEAR(gears.reference_ratio, 3.0, 0.05);
  // The old gear scaled by the new reference asks for 3.0, and 3.03 in gear 15 is nearest.
  EXPECT_EQ(gears.gear, 15);
  EXPECT_FALSE(gears.detector.has_value());

  VirtualGears implausible = new_virtual_gears({.on = true}, 75.0, 10.0);
  // 7.0 is above the highest plausible ratio of 6.0, so the reference and the gear end where they
  // began.
  ride_with_ratio(implausible, 7.0);
  EXPECT_EQ(implausible.reference_ratio, 2.4);
  EXPECT_EQ(implausible.gear, 12);
}

TEST(VirtualGears, HintShowsOnALongLowCadenceClimbForTwoHundredTicks) {
  VirtualGears gears = new_virtual_gears({.on = true, .hint_shown = false}, 75.0, 10.0);
  bool shown_at_100 = false;
  // Keeps the result of the last call alone: low cadence counts from tick 0, so the hint appears
  // at tick 100.
  for (std::uint64_t t = 0; t <= 100; ++t) shown_at_100 = step_gear_hint(gears, t, 55, 7.0);
  EXPECT_TRUE(shown_at_100);
  // The hint began at tick 100 and lasts 200 ticks, so 299 still shows it, even at 90 rpm on the
  // flat, and 300 does not.
  EXPECT_TRUE(step_gear_hint(gears, 299, 90, 0.0));
  EXPECT_FALSE(step_gear_hint(gears, 300, 55, 7.0));
  EXPECT_EQ(gears.hint, VirtualGears::Hint::Done);

  VirtualGears seen = new_virtual_gears({.on = true, .hint_shown = true}, 75.0, 10.0);
  for (std::uint64_t t = 0; t <= 300; ++t) EXPECT_FALSE(step_gear_hint(seen, t, 55, 7.0));
}

TEST(VirtualGears, RobustMedianIsStableOnlyForATightSpread) {
  // Sorted, the median is 2.02 and the quartiles are 2.0 and 2.05, well within the 0.202 allowed.
  EXPECT_TRUE(robust_median({2.0, 2.05, 1.98, 2.02}, 0.1).stable);
  EXPECT_FALSE(robust_median({1.0, 2.0, 3.0, 4.0}, 0.1).stable);
}

}  // namespace
}  // namespace quillmost::ride
