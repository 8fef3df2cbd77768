/*
 * Checks the demand throttle and the wording of trainer errors. Each throttle test begins with an
 * empty DemandThrottle, whose first demand passes at once, and then offers further demands at
 * chosen instants. The throttle carries state from call to call, so the order and the times of the
 * calls are part of what is tested.
 */
#include "hardware/demand.hpp"

#include <gtest/gtest.h>

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
const async::Instant t0 = async::Instant{} + 1000s;

TEST(AdmitDemand, ChangedDemandWaitsForTheQuarterSecond) {
  DemandThrottle throttle;
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::power(200), t0), TrainerDemand::power(200));
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::power(201), t0 + 50ms), std::nullopt);
  // 203 is 3 W from the admitted 200 and so counts as changed, but only 100 ms have passed; at
  // exactly 250 ms it gets through.
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::power(203), t0 + 100ms), std::nullopt);
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::power(203), t0 + 250ms), TrainerDemand::power(203));
}

TEST(AdmitDemand, UnchangedDemandRepeatsAfterTwoSecondsOfHolding) {
  DemandThrottle throttle;
  ASSERT_TRUE(admit_demand(throttle, TrainerDemand::power(200), t0));
  std::optional<async::Instant> passed;
  for (auto t = t0 + 50ms; t < t0 + 5s && !passed; t += 50ms) {
    // 202 is within 2 W of 200, so only the hold can let it pass; it is held from 50 ms and passes
    // at 2050 ms.
    if (admit_demand(throttle, TrainerDemand::power(202), t)) passed = t;
  }
  ASSERT_TRUE(passed);
  EXPECT_EQ(*passed, t0 + 50ms + 2s);  // the hold started with the first held call
  EXPECT_EQ(throttle.last_admitted, TrainerDemand::power(202));
}

TEST(AdmitDemand, GradeThreshold) {
  DemandThrottle throttle;
  ASSERT_TRUE(admit_demand(throttle, TrainerDemand::grade(2.0F), t0));
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::grade(2.1F), t0 + 300ms), std::nullopt);
  // The distance is taken from the admitted 2.0, not from the held 2.1: 0.2 exceeds the 0.15
  // limit.
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::grade(2.2F), t0 + 300ms), TrainerDemand::grade(2.2F));
  // Exactly 2 W is unchanged.
  DemandThrottle power;
  ASSERT_TRUE(admit_demand(power, TrainerDemand::power(200), t0));
  EXPECT_EQ(admit_demand(power, TrainerDemand::power(198), t0 + 1s), std::nullopt);
  EXPECT_EQ(admit_demand(power, TrainerDemand::power(197), t0 + 1s), TrainerDemand::power(197));
}

TEST(AdmitDemand, KindSwitchPassesAfterTheQuarterSecond) {
  DemandThrottle throttle;
  ASSERT_TRUE(admit_demand(throttle, TrainerDemand::power(200), t0));
  // The number is the same 200, but a different kind counts as changed; at 249 ms only the gap
  // holds it back.
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::grade(200.0F), t0 + 249ms), std::nullopt);
  EXPECT_EQ(admit_demand(throttle, TrainerDemand::grade(200.0F), t0 + 250ms), TrainerDemand::grade(200.0F));
}

TEST(AdmitDemand, AdmissionRestartsTheHold) {
  DemandThrottle throttle;
  ASSERT_TRUE(admit_demand(throttle, TrainerDemand::power(200), t0));
  EXPECT_FALSE(admit_demand(throttle, TrainerDemand::power(200), t0 + 100ms));  // hold starts
  ASSERT_TRUE(admit_demand(throttle, TrainerDemand::power(300), t0 + 1900ms));  // admission clears it
  // 2 s after the earlier hold start, but the hold restarted at 2.0 s.
  EXPECT_FALSE(admit_demand(throttle, TrainerDemand::power(300), t0 + 2s));
  // 1.9 s into the new hold; the next call at 4 s completes the 2 s.
  EXPECT_FALSE(admit_demand(throttle, TrainerDemand::power(300), t0 + 3900ms));
  EXPECT_TRUE(admit_demand(throttle, TrainerDemand::power(300), t0 + 4s));
}

TEST(TrainerError, Texts) {
  EXPECT_EQ(TrainerError::not_connected().message(), "trainer is not connected");
  EXPECT_EQ(TrainerError::control_point_write_failed("Not connected").message(),
            "control point write failed: Not connected");
  EXPECT_EQ(TrainerError::bluetooth("Device not found").message(), "bluetooth error: Device not found");
  EXPECT_EQ(TrainerError::unsupported_demand().message(), "trainer does not support this kind of demand");
}

}  // namespace
}  // namespace quillmost::hardware
