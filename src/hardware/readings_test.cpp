#include "hardware/readings.hpp"
#include "common/testing/bytes.hpp"

#include <gtest/gtest.h>

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using quillmost::testing::hex;

const async::Instant t0{};

// Crank data only: flags 0x20, power 0, revolutions and event time.
bytes::Bytes crank(std::uint16_t revs, std::uint16_t time) {
  bytes::LeWriter w;
  w.u16(0x20);
  w.i16(0);
  w.u16(revs);
  w.u16(time);
  return std::move(w).take();
}

TrainerReading feed_cp(CadenceState& state, const bytes::Bytes& value, async::Instant now) {
  const auto m = decode_cycling_power(value);
  EXPECT_TRUE(m);
  return apply_cycling_power(state, *m, now);
}

TEST(CyclingPower, PowerAndNegativePower) {
  CadenceState state;
  state.cadence_rpm = 77;
  auto r = feed_cp(state, hex("0000fa00"), t0);
  EXPECT_EQ(r.power_w, 250);
  EXPECT_EQ(r.cadence_rpm, 77);
  EXPECT_FALSE(r.wheel);
  EXPECT_FALSE(r.crank_revolutions);
  EXPECT_FALSE(r.speed_ms);
  EXPECT_EQ(feed_cp(state, hex("000038ff"), t0).power_w, 0);
}

TEST(CyclingPower, OptionalFieldsMoveTheOffset) {
  // balance (1) + torque (2) + wheel (6) + crank (4)
  const auto m = decode_cycling_power(hex("3500c800" "32" "1111" "0a000000" "0008" "6400" "0004"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->power_w, 200);
  EXPECT_EQ(m->wheel, (std::pair<std::uint32_t, std::uint16_t>{10, 2048}));
  EXPECT_EQ(m->crank, (std::pair<std::uint16_t, std::uint16_t>{100, 1024}));
}

TEST(CyclingPower, TooShortForItsFlagsIsDropped) {
  const char* cases[] = {
      "",       "000000",             // shorter than 4
      "0100c800",                     // balance announced, missing
      "0400c80032",                   // torque announced, 1 byte
      "1000c8000a00000000",           // wheel needs 6
      "2000c800640000",               // crank needs 4
      "3000c8000a0000000008640000",   // wheel + crank: 13 bytes of 14
  };
  for (const char* c : cases) EXPECT_EQ(decode_cycling_power(hex(c)), std::nullopt) << c;
}

TEST(CyclingPower, CadenceFromCrankRevolutions) {
  CadenceState state;
  EXPECT_EQ(feed_cp(state, crank(100, 1024), t0).cadence_rpm, 0);  // first crank data
  EXPECT_EQ(feed_cp(state, crank(101, 2048), t0 + 1s).cadence_rpm, 60);
}

TEST(CyclingPower, CadenceAcrossCounterWrap) {
  CadenceState state;
  feed_cp(state, crank(65535, 65000), t0);
  const auto r = feed_cp(state, crank(1, 500), t0 + 1s);
  EXPECT_EQ(r.cadence_rpm, 119);  // 2 revolutions in 1036/1024 s
  EXPECT_EQ(r.crank_revolutions, 1);
  EXPECT_EQ(r.last_crank_event_time, 500);
}

TEST(CyclingPower, StandingCranksDropCadenceAfterTwoAndAHalfSeconds) {
  CadenceState state;
  feed_cp(state, crank(100, 1024), t0);
  feed_cp(state, crank(101, 2048), t0);
  EXPECT_EQ(feed_cp(state, crank(101, 2048), t0 + 2400ms).cadence_rpm, 60);
  EXPECT_EQ(feed_cp(state, crank(101, 2048), t0 + 2500ms).cadence_rpm, 60);  // 2.5 s still keeps it
  EXPECT_EQ(feed_cp(state, crank(101, 2048), t0 + 2600ms).cadence_rpm, 0);
  EXPECT_EQ(feed_cp(state, crank(102, 3072), t0 + 2700ms).cadence_rpm, 60);
}

TEST(CyclingPower, SameRevolutionsSameTimeKeepsCadence) {
  CadenceState state;
  feed_cp(state, crank(100, 1024), t0);
  feed_cp(state, crank(101, 2048), t0);
  // Revolutions changed but the event time did not: the cadence stays.
  EXPECT_EQ(feed_cp(state, crank(102, 2048), t0 + 100ms).cadence_rpm, 60);
}

TEST(IndoorBikeData, SpeedCadencePower) {
  const auto d = decode_indoor_bike_data(hex("4400e8035a00c800"));
  ASSERT_TRUE(d);
  CadenceState state;
  const auto r = apply_indoor_bike_data(state, *d);
  ASSERT_TRUE(r.speed_ms);
  EXPECT_NEAR(*r.speed_ms, 10.0 / 3.6, 1e-12);
  EXPECT_EQ(r.cadence_rpm, 45);
  EXPECT_EQ(r.power_w, 200);
  EXPECT_FALSE(r.wheel);
  EXPECT_FALSE(r.crank_revolutions);
}

TEST(IndoorBikeData, FieldsFollowTheFlags) {
  struct Case {
    const char* hex;
    std::optional<IndoorBikeData> expected;
  };
  const Case cases[] = {
      {"4100c800", IndoorBikeData{std::nullopt, std::nullopt, 200}},           // no speed, power at 2
      {"4100", std::nullopt},                                                // power announced, missing
      {"4000e803c8", std::nullopt},                                          // power cut short
      {"0000", std::nullopt},                                                // speed announced, missing
      {"0100", IndoorBikeData{}},                                            // nothing at all
      {"7f00" "0400" "b400" "0500" "010203" "0a00" "9cff", IndoorBikeData{std::nullopt, 90.0, -100}},
      {"7e00" "e803" "0000" "b400", std::nullopt},  // all fields announced, cut after cadence
      {"01ff", IndoorBikeData{}},  // high flag bits are never read
  };
  for (const auto& c : cases) EXPECT_EQ(decode_indoor_bike_data(hex(c.hex)), c.expected) << c.hex;
}

TEST(IndoorBikeData, CadenceOwnsTheConnectionOnceSeen) {
  CadenceState state;
  apply_indoor_bike_data(state, *decode_indoor_bike_data(hex("05005000")));  // cadence 40
  EXPECT_TRUE(state.indoor_bike_cadence_seen);
  EXPECT_EQ(feed_cp(state, crank(100, 1024), t0).cadence_rpm, 40);
  const auto r = feed_cp(state, crank(102, 2048), t0 + 1s);
  EXPECT_EQ(r.cadence_rpm, 40);         // crank data no longer changes it
  EXPECT_EQ(r.crank_revolutions, 102);  // but is still passed on
  // A later Indoor Bike Data without cadence keeps the last one.
  EXPECT_EQ(apply_indoor_bike_data(state, *decode_indoor_bike_data(hex("0100"))).cadence_rpm, 40);
  // A new connection starts over.
  CadenceState fresh;
  feed_cp(fresh, crank(100, 1024), t0);
  EXPECT_EQ(feed_cp(fresh, crank(101, 2048), t0 + 1s).cadence_rpm, 60);
}

TEST(IndoorBikeData, CadenceClampsAt255) {
  CadenceState state;
  EXPECT_EQ(apply_indoor_bike_data(state, *decode_indoor_bike_data(hex("0500ffff"))).cadence_rpm, 255);
}

}  // namespace
}  // namespace quillmost::hardware
