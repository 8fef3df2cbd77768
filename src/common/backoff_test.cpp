/*
 * Checks the sequence of delays over repeated calls, the reset, the cap and the overflow check.
 */
#include "common/backoff.hpp"

#include <gtest/gtest.h>

namespace quillmost {
namespace {

using namespace std::chrono_literals;
using Duration = Backoff::Duration;

TEST(NextBackoff, DoublesUpToTheCapAndResets) {
  Backoff backoff = Backoff::make(500ms, 30s);
  std::vector<Duration> waits;
  for (int i = 0; i < 5; ++i) waits.push_back(next_backoff(backoff));
  EXPECT_EQ(waits, (std::vector<Duration>{500ms, 1s, 2s, 4s, 8s}));
  reset_backoff(backoff);
  EXPECT_EQ(next_backoff(backoff), 500ms);
}

TEST(NextBackoff, NeverAboveTheCap) {
  Backoff backoff = Backoff::make(500ms, 30s);
  std::vector<Duration> waits;
  for (int i = 0; i < 20; ++i) waits.push_back(next_backoff(backoff));
  // Doubling 16 s gives 32 s, which the cap cuts to 30 s, so index 6 is the first capped wait.
  EXPECT_EQ(waits[5], 16s);
  for (std::size_t i = 6; i < waits.size(); ++i) EXPECT_EQ(waits[i], 30s);
}

TEST(NextBackoffDeathTest, OverflowIsABrokenInvariant) {
  // The smallest delay whose double does not fit: half the maximum, rounded down, plus one
  // nanosecond.
  Backoff huge = Backoff::make(Duration::max() / 2 + Duration(1), Duration::max());
  EXPECT_DEATH(next_backoff(huge), "overflow when multiplying duration by scalar");
}

}  // namespace
}  // namespace quillmost
