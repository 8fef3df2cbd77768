/*
 * Checks the ride list against a temporary store and the exact JSON of the answer records. The
 * list test puts three rides in different states side by side, so that each way of choosing a
 * summary shows up once. The JSON test compares whole strings, so a renamed, moved or dropped key
 * makes it fail.
 */
#include "store/ride_list.hpp"

#include "common/json_write.hpp"
#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using testing::exec;
using testing::synthetic_samples;
using testing::TempStore;

TEST(ListRides, NewestIdFirstWithSummariesAndTraces) {
  TempStore t;
  auto empty = list_rides_body(t.store());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Ride 1 started last but has the lowest id.
  auto first = insert_ride(t.store(), "finished, no samples", 300, std::nullopt);
  auto second = insert_ride(t.store(), "recording", 200, std::nullopt);
  auto third = insert_ride(t.store(), "just started", 100, std::nullopt);
  ASSERT_TRUE(first && second && third);
  // These totals match no samples, so finding them in the list proves that the stored summary was
  // used.
  RideTotals stored{.duration_s = 60, .distance_m = 500.0, .average_power_w = 150};
  ASSERT_TRUE(finish_ride_row(t.store(), *first, stored));
  std::vector<RideSample> samples = synthetic_samples(90);
  ASSERT_TRUE(insert_ride_samples(t.store(), *second, samples));
  // Written straight to the table; the third ride inserted into the fresh store has id 3.
  exec(t.store(), "UPDATE rides SET workout_ftp_w = 70000 WHERE id = 3");

  auto items = list_rides_body(t.store());
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].id, *third);
  EXPECT_EQ((*items)[1].id, *second);
  // The start times 300, 200 and 100 would give the opposite order, so this shows that the list
  // goes by id.
  EXPECT_EQ((*items)[2].id, *first);
  for (const RideListItem& i : *items) EXPECT_TRUE(i.on_this_machine);

  EXPECT_EQ((*items)[2].summary, stored);
  EXPECT_TRUE((*items)[2].power_trace.empty());
  EXPECT_FALSE((*items)[1].finished);
  // The unfinished ride has no stored summary; its item is worked out from the 90 samples inserted
  // above.
  EXPECT_EQ((*items)[1].summary, round_ride_summary(samples));
  EXPECT_EQ((*items)[1].power_trace, sample_power_profile(samples));
  // Neither finished nor with samples, so there is nothing to sum up and the summary stays absent.
  EXPECT_EQ((*items)[0].summary, std::nullopt);
  // 70000 does not fit in 16 bits, where the largest unsigned value is 65535.
  EXPECT_EQ((*items)[0].workout_ftp_w, 70000);  // not narrowed
}

// Most fields are left at their defaults on purpose: plain numbers are written as 0 or 0.0 and
// absent optionals as null, but no key is left out. A change in key order or number form fails
// here.
TEST(RideJsonForms, KeysInOrderAndNullsForAbsentValues) {
  RideListItem item;
  item.id = RideId{4};
  item.uid = "u";
  item.name = "n";
  item.started_at_unix_s = 9;
  item.summary = RideTotals{.duration_s = 1, .distance_m = 1000.0};
  item.power_trace = {1, 2};
  EXPECT_EQ(json::write_compact(to_json(item)),
            R"({"id":4,"uid":"u","on_this_machine":true,"name":"n","started_at_unix_s":9,"finished":false,)"
            R"("summary":{"duration_s":1,"distance_m":1000.0,"elevation_gain_m":0.0,"average_power_w":0,)"
            R"("max_power_w":0,"average_cadence_rpm":0,"normalised_power_w":null,"average_heart_rate_bpm":null,)"
            R"("max_heart_rate_bpm":null},"workout_name":null,"workout_ftp_w":null,"ftp_test_protocol":null,)"
            R"("ftp_test_ftp_w":null,"ftp_test_effort_w":null,"ftp_test_effort_s":null,"ftp_test_invalid":null,)"
            R"("ftp_offer":null,"power_trace":[1,2]})");
  EXPECT_EQ(json::write_compact(to_json(RideSample{.t_s = 3, .power_w = 200, .speed_ms = 8.5})),
            R"({"t_s":3,"power_w":200,"cadence_rpm":0,"speed_ms":8.5,"distance_m":0.0,"route_distance_m":0.0,)"
            R"("elevation_m":0.0,"heart_rate_bpm":null})");
  // The single absent best gives two null keys, power_w and start_t_s, while the earlier record of
  // 250 is still written.
  EXPECT_EQ(json::write_compact(to_json(PowerBestEntry{300, std::nullopt, 250, RecordOutcome::NoBest})),
            R"({"duration_s":300,"power_w":null,"start_t_s":null,"record_before_w":250,"outcome":"no_best"})");
  // Only the average power is null in an untouched block; the other numbers start at 0.
  EXPECT_EQ(json::write_compact(to_json(RideBlockRow{.block_index = 2, .skipped = true})),
            R"({"block_index":2,"started_t_s":0,"extent_s":0,"pedalled_s":0,"in_target_s":0,)"
            R"("average_power_w":null,"target_from_w":0,"target_to_w":0,"intensity_pct":0,"skipped":true,)"
            R"("resting":false})");
}

}  // namespace
}  // namespace quillmost::store
