/*
 * Checks the replayed script, the choice of frame per tick and the script parser. The tick tests
 * build a fresh monitor, tick it and drain a receiver, so the comparison covers both values and
 * order. The parser is called directly, with death tests for pieces that break its invariant.
 */
#include "hardware/simulated.hpp"
#include "common/testing/broadcast.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::hardware {
namespace {

using quillmost::testing::drain;

TEST(SimulatedHeartRateMonitor, ScriptIsSixtyValidFrames) {
  const auto monitor = simulated_heart_rate_monitor();
  ASSERT_EQ(monitor.frames.size(), 60U);
  EXPECT_EQ(monitor.frames[0], (Bytes{0x10, 0x40, 0x0E, 0x04}));
  EXPECT_EQ(monitor.frames[2], (Bytes{0x10, 0x3F, 0x2D, 0x04, 0xFF, 0x03}));
  EXPECT_EQ(monitor.frames[59], (Bytes{0x10, 0x41, 0xC0, 0x03}));
  for (const auto& frame : monitor.frames) {
    const auto reading = parse_heart_rate_measurement(frame);
    ASSERT_TRUE(reading);
    // 62 and 73 are 0x3e and 0x49, the lowest and highest rates in the script.
    EXPECT_GE(reading->heart_rate_bpm, 62);
    EXPECT_LE(reading->heart_rate_bpm, 73);
    EXPECT_EQ(reading->sensor_contact, SensorContact::NotSupported);
    EXPECT_GE(reading->rr_intervals.size(), 1U);
    EXPECT_LE(reading->rr_intervals.size(), 2U);
  }
  // Intervals are little-endian: 2d 04 is 0x042D, or 1069, and ff 03 is 0x03FF, or 1023.
  EXPECT_EQ(parse_heart_rate_measurement(monitor.frames[2])->rr_intervals, (std::vector<std::uint16_t>{1069, 1023}));
  EXPECT_FALSE(monitor.last_tick);
}

TEST(SimulatedHeartRateMonitor, TicksSelectFramesAndSkipOnlyARepeat) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ticks;
    std::vector<PublishedHeartRate> published;
  };
  // Only the previous tick is compared, so 5, 4, 5 publishes three times. Tick 119 lands on frame
  // 59, rate 0x41 or 65; the largest 64-bit value leaves 15 modulo 60.
  const std::vector<Case> cases = {
      {"first frames and a repeat", {0, 0, 1, 3}, {64, 64, 62}},
      {"wraps at sixty", {60, 119}, {64, 65}},
      {"going back plays", {5, 4, 5}, {63, 63, 63}},
      {"largest tick is frame 15", {std::numeric_limits<std::uint64_t>::max()}, {68}},
      {"first frames in order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       {64, 64, 63, 62, 63, 63, 63, 63, 64, 65, 66, 67, 68, 69}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto monitor = simulated_heart_rate_monitor();
    // Subscribing comes first, since a receiver gets nothing that was sent before it existed.
    auto rx = subscribe_heart_rate(monitor);
    for (auto t : c.ticks) simulated_heart_rate_tick(monitor, t);
    EXPECT_EQ(drain(rx), c.published);
  }
}

TEST(SimulatedHeartRateMonitor, LateSubscriberMissesEarlierTicks) {
  auto monitor = simulated_heart_rate_monitor();
  simulated_heart_rate_tick(monitor, 0);  // nobody listens: no error
  auto rx = subscribe_heart_rate(monitor);
  EXPECT_TRUE(drain(rx).empty());
  simulated_heart_rate_tick(monitor, 3);
  EXPECT_EQ(drain(rx), (std::vector<PublishedHeartRate>{62}));
  EXPECT_EQ(monitor.last_tick, 3U);
}

TEST(SimulatedHeartRateMonitor, EmptyScriptPublishesNothing) {
  auto monitor = simulated_heart_rate_monitor();
  // Reaches the path that returns before the modulo by the frame count.
  monitor.frames.clear();
  auto rx = subscribe_heart_rate(monitor);
  simulated_heart_rate_tick(monitor, 7);
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_EQ(monitor.last_tick, 7U);
}

TEST(ParseScriptLine, HexBytesBetweenWhiteSpace) {
  const Bytes expected{0x10, 0x40, 0x0E, 0x04};
  EXPECT_EQ(parse_script_line("10 40 0e 04"), expected);
  EXPECT_EQ(parse_script_line("10\t40   0e\t\t04"), expected);
  EXPECT_EQ(parse_script_line("  10 40 0E 04 \n"), expected);
  // Both escapes are white space of several bytes in UTF-8; the second takes exactly four digits,
  // so the 0e after it is a piece of its own.
  EXPECT_EQ(parse_script_line("10\u00A040\u30000e 04"), expected);
  EXPECT_EQ(parse_script_line("+10 0040 e 4"), expected);
  EXPECT_TRUE(parse_script_line("").empty());
  EXPECT_TRUE(parse_script_line(" \t ").empty());
}

TEST(ParseScriptLineDeathTest, NonHexPieceBreaksTheInvariant) {
  EXPECT_DEATH(parse_script_line("10 zz"), "valid hex byte in a captured frame");
  // Valid digits, but 0x100 does not fit a byte.
  EXPECT_DEATH(parse_script_line("100"), "valid hex byte in a captured frame");
  EXPECT_DEATH(parse_script_line("+"), "valid hex byte in a captured frame");
}

}  // namespace
}  // namespace quillmost::hardware
