/*
 * Checks the figures computed from a ride's samples against hand-worked numbers and against
 * independent ways of computing them. The power bests are compared on random rides with
 * bests_by_slots, a slower routine that lays out one slot per second. The power profile is
 * compared with the one computed in SQL, after storing the same samples in a temporary database.
 * Samples come from small builders that set only time and power, so a test assigns other fields
 * itself where they matter.
 */
#include "store/ride_summary.hpp"

#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quillmost::store {
namespace {

RideSample at(std::uint32_t t, std::uint16_t power = 0) { return RideSample{.t_s = t, .power_w = power}; }

// One sample per second at constant power, for the seconds first_t to first_t + count - 1.
std::vector<RideSample> steady(std::uint32_t count, std::uint16_t power, std::uint32_t first_t = 0) {
  std::vector<RideSample> samples;
  for (std::uint32_t i = 0; i < count; ++i) samples.push_back(at(first_t + i, power));
  return samples;
}

TEST(RideSummary, FiguresFollowTheSamples) {
  EXPECT_EQ(round_ride_summary({}), RideTotals{});

  // Both rides end at second 600, one starting at 1 and the other at 100. Equal durations show
  // that the start is not subtracted.
  std::vector<RideSample> from_one = steady(600, 100, 1);
  std::vector<RideSample> from_hundred = steady(501, 100, 100);
  EXPECT_EQ(round_ride_summary(from_one).duration_s, 600u);
  EXPECT_EQ(round_ride_summary(from_hundred).duration_s, 600u);

  std::vector<RideSample> four = steady(4, 0);
  // Rises of 2 and 4 m count and the drop of 1 m does not, which gives the 6 m expected below.
  const double elevations[] = {10, 12, 11, 15};
  for (int i = 0; i < 4; ++i) {
    four[i].elevation_m = elevations[i];
    four[i].distance_m = 10.0 * i;
  }
  four[0].power_w = 100;
  four[1].power_w = 101;
  four[2].power_w = 100;
  four[3].power_w = 101;
  four[0].cadence_rpm = 90;
  four[1].cadence_rpm = 91;
  four[2].cadence_rpm = 0;
  four[3].cadence_rpm = 0;
  RideTotals t = round_ride_summary(four);
  EXPECT_EQ(t.elevation_gain_m, 6.0);
  EXPECT_EQ(t.distance_m, 30.0);
  EXPECT_EQ(t.average_power_w, 101);    // 100.5 away from zero
  EXPECT_EQ(t.average_cadence_rpm, 45);  // 45.25, the zeros count
  EXPECT_EQ(t.max_power_w, 101);
  EXPECT_EQ(t.normalised_power_w, std::nullopt);
  EXPECT_EQ(t.average_heart_rate_bpm, std::nullopt);
  EXPECT_EQ(t.max_heart_rate_bpm, std::nullopt);

  // A reading of 0 is still a reading: the figures become 0 instead of staying absent.
  four[2].heart_rate_bpm = 0;
  t = round_ride_summary(four);
  EXPECT_EQ(t.average_heart_rate_bpm, 0);
  EXPECT_EQ(t.max_heart_rate_bpm, 0);
  four[1].heart_rate_bpm = 151;
  t = round_ride_summary(four);
  EXPECT_EQ(t.average_heart_rate_bpm, 76);  // 75.5 away from zero
  EXPECT_EQ(t.max_heart_rate_bpm, 151);
}

TEST(NormalisedPower, NeedsThirtySamplesAndSlidesOneSampleAtATime) {
  EXPECT_EQ(normalised_power(steady(29, 200)), std::nullopt);
  EXPECT_EQ(normalised_power(steady(30, 200)), 200);
  // 31 samples: two windows, means 200 and (29*200 + 500)/30 = 210.
  std::vector<RideSample> samples = steady(31, 200);
  // The last sample enters only the second window. The mean of the two fourth powers has a fourth
  // root of about 205.2, so 205 is expected, where a plain mean would be the same and a single
  // window would give 200 or 210.
  samples[30].power_w = 500;
  double expected = std::pow((std::pow(200.0, 4) + std::pow(210.0, 4)) / 2.0, 0.25);
  EXPECT_EQ(normalised_power(samples), static_cast<std::uint16_t>(std::round(expected)));
}

// The literal rule: one slot per second from the first to the last.
std::vector<PowerBest> bests_by_slots(const std::vector<RideSample>& samples) {
  // Takes samples in any order. Memory grows with the span of seconds, so it suits only rides of
  // limited length.
  std::vector<PowerBest> out;
  if (samples.empty()) return out;
  std::uint32_t lo = samples[0].t_s, hi = samples[0].t_s;
  for (const RideSample& s : samples) {
    lo = std::min(lo, s.t_s);
    hi = std::max(hi, s.t_s);
  }
  // Widened before subtracting, so that adding 1 cannot wrap when the span fills 32 bits.
  std::uint64_t m = std::uint64_t(hi) - lo + 1;
  std::vector<std::uint64_t> slots(m, 0);
  // Written in the order given, so the last sample of a second wins.
  for (const RideSample& s : samples) slots[s.t_s - lo] = s.power_w;
  for (std::uint32_t d : best_durations) {
    if (m < d) continue;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < d; ++i) sum += slots[i];
    std::uint64_t best = sum, start = 0;
    for (std::uint64_t s = 1; s + d <= m; ++s) {
      sum += slots[s + d - 1];
      sum -= slots[s - 1];
      // Strictly greater, so the earliest of equal windows stays.
      if (sum > best) {
        best = sum;
        start = s;
      }
    }
    // Integer rounding with halves upward: a sum of 10 over 5 s gives 25 / 10 = 2, over 60 s it
    // gives 80 / 120 = 0 and no entry.
    std::uint64_t mean = (2 * best + d) / (2 * d);
    if (mean != 0) out.push_back(PowerBest{d, static_cast<std::uint32_t>(lo + start), static_cast<std::uint16_t>(mean)});
  }
  return out;
}

TEST(PowerBestsOfSamples, FollowTheEdgeCases) {
  EXPECT_TRUE(ride_record_summary({}).empty());
  EXPECT_TRUE(ride_record_summary(steady(4, 300)).empty());
  // The start is the sample's own second, 7, not its index.
  EXPECT_EQ(ride_record_summary(steady(5, 200, 7)), (std::vector<PowerBest>{{5, 7, 200}}));

  // 2 W for five seconds, then nothing: only the 5 s best survives rounding.
  std::vector<RideSample> faint = steady(60, 0);
  for (int i = 0; i < 5; ++i) faint[i].power_w = 2;
  EXPECT_EQ(ride_record_summary(faint), (std::vector<PowerBest>{{5, 0, 2}}));

  // A missing second inside the best window counts as 0 W; of two equal
  // windows the earlier wins.
  std::vector<RideSample> gap = {at(0, 100), at(1, 100), at(2, 100), at(3, 100), at(4, 100),
                                 at(10, 100), at(11, 100), at(13, 100), at(14, 100), at(15, 100),
                                 at(20, 100), at(21, 100), at(22, 100), at(23, 100), at(24, 100)};
  std::vector<PowerBest> bests = ride_record_summary(gap);
  ASSERT_FALSE(bests.empty());
  // Seconds 0 to 4 and 20 to 24 both sum to 500. The windows around the missing second 12 reach
  // only 400, or 80 W.
  EXPECT_EQ(bests[0], (PowerBest{5, 0, 100}));

  // A later sample of the same second replaces the earlier one.
  std::vector<RideSample> repeated = steady(5, 100);
  // Also out of time order. The sum is 4 * 100 + 600 = 1000, so 200 W; counting both samples of
  // second 2 would give 220.
  repeated.push_back(at(2, 600));
  EXPECT_EQ(ride_record_summary(repeated), (std::vector<PowerBest>{{5, 0, 200}}));
}

TEST(PowerBestsOfSamples, EqualTheOneSlotPerSecondRuleOnRandomRides) {
  // A fixed seed, so a failing round can be run again.
  std::mt19937 random(99);
  for (int round = 0; round < 300; ++round) {
    std::vector<RideSample> samples;
    // Steps stay below 400 s and samples below 900, which keeps the slot array of the slow routine
    // under 360000 entries.
    std::uint32_t t = random() % 50;
    std::size_t n = random() % 900;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t kind = random() % 10;
      t += kind == 0 ? random() % 400 : kind == 1 ? 0 : 1;  // long gaps, repeats, steady seconds
      std::uint16_t power = random() % 4 == 0 ? 0 : static_cast<std::uint16_t>(random() % 1500);
      samples.push_back(at(t, power));
    }
    // Shuffling every third ride tests the sorting, and that the later of two equal seconds is
    // decided by position in the input.
    if (round % 3 == 0) std::shuffle(samples.begin(), samples.end(), random);
    ASSERT_EQ(ride_record_summary(samples), bests_by_slots(samples)) << "round " << round;
  }
}

TEST(PowerBestsOfSamples, ASpanOfBillionsOfSecondsCostsOnlyItsSamples) {
  // A downloaded ride is outside input: its seconds must not become slots.
  std::vector<RideSample> far = {at(0, 300), at(4000000000u, 300)};
  // The 300 W second is spread over each duration: 300 / 5 = 60, down to 300 / 300 = 1. Beyond 600
  // s the mean rounds to 0. Windows around the second sample tie, so the start stays 0.
  EXPECT_EQ(ride_record_summary(far),
            (std::vector<PowerBest>{{5, 0, 60}, {30, 0, 10}, {60, 0, 5}, {300, 0, 1}}));
}

TEST(PowerProfileOfSamples, EqualsTheProfileComputedInSql) {
  struct Case {
    const char* name;
    std::vector<RideSample> samples;
    // Expected number of slices; 0 leaves it unchecked.
    std::size_t length;
  };
  std::vector<RideSample> gappy = testing::synthetic_samples(400, 3);
  // Slices that fall wholly inside the gap have no samples and are left out of the profile.
  gappy.erase(gappy.begin() + 100, gappy.begin() + 250);
  const Case cases[] = {
      {"45 samples, one slice each", testing::synthetic_samples(45, 1), 45},
      {"120 samples, two seconds a slice", testing::synthetic_samples(120, 2), 60},
      {"a long gap", gappy, 0},
      {"three hours", testing::synthetic_samples(10800, 4), 60},
      {"halves", {at(0, 150), at(1, 151), at(3, 10)}, 2},
  };
  // In the halves case three samples make three slices over seconds 0 to 3. Seconds 0 and 1 share
  // slice 0, with mean 150.5 rounded to 151; second 3 falls in slice 2, and the empty slice 1 is
  // dropped, leaving two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempStore t;
    auto id = insert_ride(t.store(), "p", 1, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(insert_ride_samples(t.store(), *id, c.samples));
    auto in_sql = ride_power_profile(t.store(), *id);
    ASSERT_TRUE(in_sql);
    PowerProfile in_memory = sample_power_profile(c.samples);
    EXPECT_EQ(in_memory, *in_sql);
    if (c.length != 0) {
      EXPECT_EQ(in_memory.size(), c.length);
    }
    // And the summary of the stored samples equals that of the recorded ones.
    auto stored = ride_sample_rows(t.store(), *id);
    ASSERT_TRUE(stored);
    // The summary depends on sample order and on absent heart rates, so both must survive storage.
    EXPECT_EQ(round_ride_summary(*stored), round_ride_summary(c.samples));
  }
}

}  // namespace
}  // namespace quillmost::store
