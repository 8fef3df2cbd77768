/*
 * Checks the rider physics against formulas written out by hand and against limits that can be
 * worked out on paper. The force tests isolate one term at a time by setting speed, gradient or
 * draft factor so that the others vanish or stay fixed. The motion tests then rely on those
 * forces: one repeats the integration step by step, and others look at starting, stalling,
 * coasting and a gradient that is not a number.
 */
#include "sim/world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmost::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// Fills the model directly, without validate_rider_model, so a test may switch off drag and
// rolling resistance by passing zeros. The threshold power stays empty.
RiderModel model_with(double rider_kg, double bike_kg, double cda, double crr, double eff = 1.0) {
  return RiderModel{"test", rider_kg, bike_kg, cda, crr, eff, std::nullopt};
}

TEST(ClampGrade, RefusesNonFiniteAndLimitsToForty) {
  EXPECT_EQ(clamp_grade(not_a_number), std::nullopt);
  EXPECT_EQ(clamp_grade(infinite), std::nullopt);
  EXPECT_EQ(clamp_grade(-infinite), std::nullopt);
  EXPECT_EQ(clamp_grade(55.0), 40.0);
  // The limit itself passes unchanged, while -41 is pulled back to it.
  EXPECT_EQ(clamp_grade(-40.0), -40.0);
  EXPECT_EQ(clamp_grade(-41.0), -40.0);
  EXPECT_EQ(clamp_grade(12.5), 12.5);
}

TEST(RiderProfileFromMasses, FallsBackAndLimits) {
  struct Case {
    double rider_in, bike_in, rider, bike;
  };
  // The pair 20 and 30 hits the lower rider limit and the upper bike limit, and 250 and 1 the
  // opposite ones. The infinities must give the fallback masses, not the limits.
  for (const Case c : {Case{75, 8, 75, 8}, Case{not_a_number, not_a_number, 75, 10}, Case{20, 30, 35, 20}, Case{infinite, -infinite, 75, 10},
                       Case{250, 1, 200, 5}}) {
    const PhysicalProfile p = rider_profile_from_masses(c.rider_in, c.bike_in);
    EXPECT_EQ(p.rider_kg, c.rider) << c.rider_in;
    EXPECT_EQ(p.bike_kg, c.bike) << c.bike_in;
    // Expected from the limited mass, so a profile computed from the raw input would fail for 20
    // kg or 250 kg.
    EXPECT_DOUBLE_EQ(p.cda, 0.32 * std::pow(c.rider / 75.0, 0.425));
    EXPECT_EQ(p.crr, 0.005);
    EXPECT_EQ(p.drivetrain_eff, 1.0);
    // Every profile passes the rider check.
    EXPECT_TRUE(validate_rider_model("ridden", p.rider_kg, p.bike_kg, p.cda, p.crr, p.drivetrain_eff, std::nullopt));
  }
  // Exact equality works because the mass ratio is 1, and 1 raised to any power is 1.
  EXPECT_EQ(rider_profile_from_masses(75, 8), (PhysicalProfile{75, 8, 0.32, 0.005, 1.0}));
  EXPECT_NEAR(rider_profile_from_masses(35, 8).cda, 0.2315, 5e-5);
  EXPECT_NEAR(rider_profile_from_masses(100, 8).cda, 0.3616, 5e-5);
  EXPECT_NEAR(rider_profile_from_masses(200, 8).cda, 0.4855, 5e-5);
}

TEST(ResistingForce, FlatAtRestIsRollingResistance) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  // With no speed the air term is zero, and with no gradient the sine is 0 and the cosine 1, which
  // leaves about 4.07 N.
  EXPECT_DOUBLE_EQ(resisting_force(m, 0.0, 0.0, 1.0), 83 * 9.80665 * 0.005);
}

TEST(ResistingForce, DraftFactorScalesOnlyTheAir) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  const double v = 10.0;
  const double full_air = 0.32 * 0.6125 * v * v;
  // Taken at zero speed, this holds the slope and rolling parts alone, so adding the air force by
  // hand gives the expected total.
  const double ground = resisting_force(m, 5.0, 0.0, 1.0);
  // Each of these lies outside the accepted range above 0 and up to 1, so the full 19.6 N of air
  // must remain.
  for (double k : {0.0, -0.5, 1.5, not_a_number, infinite}) {
    EXPECT_DOUBLE_EQ(resisting_force(m, 5.0, v, k), ground + full_air) << k;
    EXPECT_DOUBLE_EQ(aerodynamic_drag(m, v, k), full_air) << k;
  }
  EXPECT_DOUBLE_EQ(aerodynamic_drag(m, v, 0.5), full_air / 2);
  EXPECT_DOUBLE_EQ(resisting_force(m, 5.0, v, 0.5), ground + full_air / 2);
}

// Both angle functions matter here: the sine scales the weight along the road and the cosine the
// load on the tyres. On the 10 % descent the weight pulls with about 78 N against 3 N of rolling
// resistance, so the total is negative.
TEST(ResistingForce, FollowsTheSlope) {
  const RiderModel m = model_with(70, 10, 0.3, 0.004);
  const double theta = std::atan(0.08);
  const double w = 80 * 9.80665;
  EXPECT_DOUBLE_EQ(resisting_force(m, 8.0, 6.0, 1.0),
                   std::sin(theta) * w + std::cos(theta) * w * 0.004 + 0.3 * 0.6125 * 36.0);
  // Steep enough descents push the rider.
  EXPECT_LT(resisting_force(m, -10.0, 0.0, 1.0), 0.0);
}

TEST(AdvanceRider, ZeroOrNegativeSpanChangesNothing) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  EXPECT_EQ(advance_rider(12.5, 3.25, m, 250, 4.0, nanoseconds{0}, 1.0), (RiderMotion{12.5, 3.25}));
  EXPECT_EQ(advance_rider(12.5, 3.25, m, 250, 4.0, nanoseconds{-5}, 1.0), (RiderMotion{12.5, 3.25}));
}

// Repeats the integration by hand to pin down its order: force and drive come from the old speed,
// the distance from the new one. Swapping the two updates would change the result.
TEST(AdvanceRider, StepsOfFiftyFiftyTwenty) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005, 0.97);
  const double grade = 3.0;
  double x = 100.0;
  double v = 4.0;
  const double theta = std::atan(grade / 100.0);
  const double w = 83 * 9.80665;
  for (double h : {0.05, 0.05, 0.02}) {
    const double f = std::sin(theta) * w + std::cos(theta) * w * 0.005 + 0.32 * 0.6125 * 1.0 * v * v;
    const double d = 200.0 * 0.97 / std::max(v, 0.5);
    v = v + (d - f) / 83.0 * h;
    x = x + v * h;
  }
  const RiderMotion got = advance_rider(100.0, 4.0, m, 200, grade, milliseconds{120}, 1.0);
  EXPECT_DOUBLE_EQ(got.speed_ms, v);
  EXPECT_DOUBLE_EQ(got.distance_m, x);
  // One call of 120 ms and three calls of 50, 50 and 20 ms agree exactly.
  RiderMotion split{100.0, 4.0};
  // The cuts fall on the 50 ms step boundaries, so both ways take the same steps. Cuts elsewhere
  // would give different steps and need not agree to the last bit.
  for (auto span : {milliseconds{50}, milliseconds{50}, milliseconds{20}}) {
    split = advance_rider(split.distance_m, split.speed_ms, m, 200, grade, span, 1.0);
  }
  EXPECT_EQ(split, got);
}

TEST(AdvanceRider, StartFromRestUsesTheSpeedFloor) {
  // No resistance at all: the first 50 ms step sees only the 200 N drive force.
  const RiderModel m = model_with(90, 10, 0.0, 0.0);
  const RiderMotion got = advance_rider(0.0, 0.0, m, 100, 0.0, milliseconds{50}, 1.0);
  // 100 W over the 0.5 m/s floor is 200 N; on 100 kg that is 2 m/s², or 0.1 m/s after 50 ms.
  EXPECT_DOUBLE_EQ(got.speed_ms, 200.0 / 100.0 * 0.05);
  // The new speed moves the rider 5 mm already in the first step; using the old speed would leave
  // the distance at 0.
  EXPECT_DOUBLE_EQ(got.distance_m, got.speed_ms * 0.05);
}

TEST(AdvanceRider, TooSteepToStartStaysPut) {
  // 30 %: the weight component alone (about 234 N) beats 2 × 100 W.
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  // Every step computes a negative speed and resets it to zero, so the distance stays at exactly
  // 42.
  const RiderMotion got = advance_rider(42.0, 0.0, m, 100, 30.0, std::chrono::seconds{10}, 1.0);
  EXPECT_EQ(got, (RiderMotion{42.0, 0.0}));
  // Rolling up the same climb without power stops and never rolls back.
  const RiderMotion coasting = advance_rider(0.0, 5.0, m, 0, 30.0, std::chrono::seconds{10}, 1.0);
  // Slope and rolling resistance slow the rider by nearly 2.9 m/s², so 5 m/s is gone in under 2 s
  // of the 10.
  EXPECT_EQ(coasting.speed_ms, 0.0);
  EXPECT_GT(coasting.distance_m, 0.0);
}

// At terminal speed the air force equals the pull of the slope less the rolling resistance, about
// 44.7 N here, which gives roughly 15.1 m/s. The balance point does not depend on the step length,
// because a step with no net force leaves the speed alone. Ten minutes is ample time to settle.
TEST(AdvanceRider, CoastingDownhillReachesTerminalSpeed) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  const double grade = -6.0;
  const double theta = std::atan(grade / 100.0);
  const double w = 83 * 9.80665;
  const double pull = -(std::sin(theta) * w + std::cos(theta) * w * 0.005);
  const double terminal = std::sqrt(pull / (0.32 * 0.6125));
  const RiderMotion got = advance_rider(0.0, 0.0, m, 0, grade, std::chrono::seconds{600}, 1.0);
  EXPECT_NEAR(got.speed_ms, terminal, 1e-6);
  EXPECT_NEAR(resisting_force(m, grade, got.speed_ms, 1.0), 0.0, 1e-4);
}

TEST(AdvanceRider, NonFiniteGradientEndsWithoutHanging) {
  const RiderModel m = model_with(75, 8, 0.32, 0.005);
  // The loop counts whole nanoseconds, so it ends after 40 steps whatever the speed becomes. A NaN
  // speed slips past the check for negative values, which is why the test accepts it.
  const RiderMotion got = advance_rider(0.0, 5.0, m, 200, not_a_number, std::chrono::seconds{2}, 1.0);
  EXPECT_TRUE(std::isnan(got.speed_ms) || got.speed_ms >= 0.0);
}

TEST(PacerRiderModel, IsTheBuiltInModel) {
  EXPECT_EQ(pacer_rider_model(), (RiderModel{"Pacer", 75.0, 8.0, 0.32, 0.005, 1.0, std::uint16_t{250}}));
}

}  // namespace
}  // namespace quillmost::sim
