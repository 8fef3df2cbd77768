/*
 * Pins how wire riders and workouts turn into the ride records and which JSON text those records
 * give. Most cases build a value by hand, convert it and compare the text whole, so a renamed,
 * reordered or dropped member shows up at once. The ramp test case draws its input from the
 * built-in library instead, so it rests on no particular workout id.
 */
#include "ride/records.hpp"

#include <gtest/gtest.h>

#include "common/json_write.hpp"
#include "workout/library.hpp"

namespace quillmost::ride {
namespace {

TEST(RiderView, ConvertsTheOptionalParts) {
  protocol::RiderStateWire rider;
  rider.id = 7;
  rider.w_per_kg_tenths = 37;
  // 0xFF cannot occur in UTF-8, so the second country byte must come out as U+FFFD, the bytes EF
  // BF BD, and leave the text valid for JSON.
  rider.country = std::array<std::uint8_t, 2>{'G', 0xFF};
  // Code 0 lies outside the marks 1 to 4 and must give no mark, not a mark of zero.
  rider.set_mark = 0;
  const RiderView view = rider_view_of(rider);
  EXPECT_DOUBLE_EQ(*view.w_per_kg, 3.7);
  EXPECT_EQ(view.country, "G\xEF\xBF\xBD");
  EXPECT_FALSE(view.set_mark);
  rider.set_mark = 4;
  rider.w_per_kg_tenths.reset();
  EXPECT_EQ(rider_view_of(rider).set_mark, 4);
  EXPECT_FALSE(rider_view_of(rider).w_per_kg);
  // Absent optionals are written as null, not left out, and whole reals keep their ".0". The order
  // is that of json_record: offset follows cadence_rpm, although the struct declares it earlier.
  EXPECT_EQ(json::write_compact(rider_view_of(rider)),
            R"({"id":7,"distance_m":0.0,"speed_ms":0.0,"gradient":0.0,"power_w":0,"cadence_rpm":0,"offset":0.0,)"
            "\"country\":\"G\xEF\xBF\xBD\"," R"("w_per_kg":null,"distance_ridden_m":0.0,"set_mark":4})");
}

TEST(WorkoutSummary, DurationBuckets) {
  // Upper bounds are inclusive: 1800 s is exactly 30 minutes and stays in the first bucket, one
  // second more moves on.
  EXPECT_EQ(duration_bucket(1800), "up_to_30");
  EXPECT_EQ(duration_bucket(1801), "up_to_45");
  EXPECT_EQ(duration_bucket(3600), "up_to_60");
  EXPECT_EQ(duration_bucket(3601), "over_60");
}

TEST(WorkoutSummary, RampTestAndPlainWorkout) {
  std::optional<workout::LibraryEntry> ramp;
  std::optional<workout::LibraryEntry> plain;
  for (auto& entry : workout::builtin_workouts()) {
    if (entry.ramp_test && !ramp) ramp = entry;
    if (!entry.ramp_test && !plain) plain = entry;
  }
  // Stops the test here if the library lacks either kind, since the lines below dereference both.
  ASSERT_TRUE(ramp && plain);
  EXPECT_TRUE(builtin_is_ramp_test(ramp->id));
  EXPECT_FALSE(builtin_is_ramp_test(plain->id));
  EXPECT_FALSE(builtin_is_ramp_test(std::string("builtin:nothing")));
  EXPECT_FALSE(builtin_is_ramp_test(std::nullopt));

  const auto ramp_summary = build_workout_summary(ramp->id, false, ramp->workout, 250, true);
  EXPECT_TRUE(ramp_summary.partial);
  EXPECT_EQ(json::to_ordered_json(ramp_summary)["ftp_test"], "ramp");
  // Works on a copy, so that the category can be removed without touching the library entry.
  workout::Workout bare = plain->workout;
  bare.category.reset();
  const auto doc = json::to_ordered_json(build_workout_summary("", true, bare, 250, false));
  EXPECT_TRUE(doc["category"].is_null());
  EXPECT_TRUE(doc["ftp_test"].is_null());
  // The ordered document keeps insertion order, so its first key is the first member written, here
  // with an empty id.
  EXPECT_EQ(doc.begin().key(), "id");
}

TEST(WorkoutSummary, WholeText) {
  WorkoutSummary summary{.id = "imported:a",
                         .name = "Over \"unders\"",
                         .category = "threshold",
                         .featured = false,
                         .length = "up_to_30",
                         .duration_s = 1200,
                         .intensity_factor_permille = 910,
                         .training_stress = 28,
                         .partial = true,
                         .rider_ftp_w = 250,
                         .blocks = stored_blocks({{{}, workout::Seconds{600}, workout::Power{900, 1050}, std::nullopt,
                                                   std::nullopt}}),
                         .ftp_test = true};
  EXPECT_EQ(json::write_compact(summary),
            R"({"id":"imported:a","name":"Over \"unders\"","category":"threshold","featured":false,)"
            R"("length":"up_to_30","duration_s":1200,"intensity_factor_permille":910,"training_stress":28,)"
            R"("partial":true,"rider_ftp_w":250,"blocks":[{"kind":"power","duration_s":600,"distance_m":null,)"
            R"("from_permille":900,"to_permille":1050,"zone":"threshold","set_position":null,"cadence_cue":null}],)"
            R"("ftp_test":"ramp"})");
  // An emptied block list is still written as [], while the missing category and the cleared test
  // mark become null.
  summary.category.reset();
  summary.blocks.clear();
  summary.ftp_test = false;
  EXPECT_EQ(json::write_compact(summary),
            R"({"id":"imported:a","name":"Over \"unders\"","category":null,"featured":false,)"
            R"("length":"up_to_30","duration_s":1200,"intensity_factor_permille":910,"training_stress":28,)"
            R"("partial":true,"rider_ftp_w":250,"blocks":[],"ftp_test":null})");
}

TEST(WorkoutPlan, BlockObjects) {
  workout::Workout w;
  EXPECT_EQ(workout_plan_json(w), "[]");
  // The zone follows the end of the block: 500 to 1210 per mille is anaerobic although it starts
  // far lower.
  w.blocks.push_back({{}, workout::Seconds{300}, workout::Power{500, 1210}, workout::SetPosition{2, 4, workout::SetPart::Off},
                      workout::CadenceCue{85, 95}});
  // A distance block has duration_s 0 and its length in distance_m; without a power target, both
  // ends and the zone are null.
  w.blocks.push_back({{}, workout::Metres{1000}, workout::FreeRide{}, std::nullopt, std::nullopt});
  w.blocks.push_back({{}, workout::Seconds{20}, workout::Power{559, 559}, std::nullopt, std::nullopt});
  w.blocks.push_back({{}, workout::Seconds{30}, workout::MaxEffort{}, std::nullopt, std::nullopt});
  EXPECT_EQ(workout_plan_json(w),
            R"([{"kind":"power","duration_s":300,"distance_m":null,"from_permille":500,"to_permille":1210,)"
            R"("zone":"anaerobic","set_position":{"repeat":2,"of":4,"part":"off"},"cadence_cue":{"low_rpm":85,"high_rpm":95}},)"
            R"({"kind":"free","duration_s":0,"distance_m":1000,"from_permille":null,"to_permille":null,"zone":null,)"
            R"("set_position":null,"cadence_cue":null},)"
            R"({"kind":"power","duration_s":20,"distance_m":null,"from_permille":559,"to_permille":559,"zone":"recovery",)"
            R"("set_position":null,"cadence_cue":null},)"
            R"({"kind":"max_effort","duration_s":30,"distance_m":null,"from_permille":null,"to_permille":null,)"
            R"("zone":null,"set_position":null,"cadence_cue":null}])");
}

}  // namespace
}  // namespace quillmost::ride
