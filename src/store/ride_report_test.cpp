/*
 * Tests reports of local and directory rides, the choice of the workout plan, and the progress
 * status. A temporary store and a fake directory stand behind the real functions, and the
 * directory ride carries values outside the row types' ranges so the conversions show in the
 * result. The progress test moves one ride through its states in order, so its steps depend on
 * each other.
 */
#include "store/ride_report.hpp"

#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using nlohmann::json;
using testing::FakeRideDirectory;
using testing::synthetic_samples;
using testing::TempStore;

// Each shared() call wraps the same mutex and store, so successive calls in a test see the same
// data.
struct Fixture {
  TempStore t;
  std::mutex lock;
  FakeRideDirectory directory;
  SharedStore shared() { return SharedStore{lock, t.store()}; }
};

// Knows one workout, "Seven", with seven blocks of 300 s; other names find nothing.
WorkoutLibrary seven_blocks() {
  return [](std::string_view name) -> std::optional<LibraryWorkout> {
    if (name != "Seven") return std::nullopt;
    return LibraryWorkout{json::array({json{{"kind", "steady"}}}), {300, 300, 300, 300, 300, 300, 300}};
  };
}

TEST(RideReport, ALocalRideByIdOrUid) {
  Fixture f;
  // The ride names a workout but stores no plan text, which is why the plan source below has to be
  // "library".
  auto id = insert_ride(f.t.store(), "Tempo", 1000, RideWorkout{"Seven", 250});
  ASSERT_TRUE(id);
  std::vector<RideSample> samples = synthetic_samples(600);
  ASSERT_TRUE(insert_ride_samples(f.t.store(), *id, samples));
  std::vector<RideBlockRow> blocks;
  // Blocks of 60 s are shorter than the planned 300 s and still fit.
  for (std::int64_t i = 0; i < 7; ++i) blocks.push_back({.block_index = i, .started_t_s = i * 60, .extent_s = 60});
  ASSERT_TRUE(insert_ride_blocks(f.t.store(), *id, blocks));
  auto bests = ride_record_summary(samples);
  ASSERT_TRUE(insert_power_best(f.t.store(), *id, bests));
  ASSERT_TRUE(finish_ride_row(f.t.store(), *id, round_ride_summary(samples)));

  // The uid belongs to no ride, so success shows that the id was used.
  auto by_id = ride_report(f.shared(), id->value, "another uid", f.directory, seven_blocks());
  ASSERT_TRUE(by_id) << by_id.error().message();
  EXPECT_EQ(by_id->samples, samples);
  EXPECT_EQ(by_id->blocks, blocks);
  EXPECT_EQ(by_id->plan_source, "library");
  EXPECT_EQ(by_id->power_bests.size(), 6u);
  EXPECT_EQ(by_id->power_bests[0].outcome, RecordOutcome::FirstRecord);
  EXPECT_EQ(by_id->row.power_trace, sample_power_profile(samples));
  // A ride found locally must not cost a directory call.
  EXPECT_TRUE(f.directory.calls.empty());

  auto by_uid = ride_report(f.shared(), std::nullopt, by_id->row.uid, f.directory, seven_blocks());
  ASSERT_TRUE(by_uid);
  // Comparing the JSON covers the whole report at once, whichever way the ride was named.
  EXPECT_EQ(to_json(*by_uid), to_json(*by_id));

  EXPECT_EQ(ride_report(f.shared(), 99, std::nullopt, f.directory, {}).error().message(), "no ride with id 99");
  EXPECT_EQ(ride_report(f.shared(), std::nullopt, std::nullopt, f.directory, {}).error().message(),
            "a ride is named by its id or its uid");
  // A sentence the interface shows as it stands, not a code it acts on.
  EXPECT_EQ(ride_report(f.shared(), 99, std::nullopt, f.directory, {}).error().code(), std::nullopt);
}

TEST(RideReportPlan, SnapshotThenLibraryThenNone) {
  RideRow row;
  row.workout_name = "Seven";
  std::vector<RideBlockRow> fits;
  // Exactly the planned 300 s, so the upper limit itself must be accepted.
  for (std::int64_t i = 0; i < 7; ++i) fits.push_back({.block_index = i, .extent_s = 300});
  std::vector<RideBlockRow> too_long = fits;
  // One second over in a single block is enough to refuse the plan.
  too_long[3].extent_s = 301;
  std::vector<RideBlockRow> index_seven = fits;
  // Seven blocks have the indexes 0 to 6, so 7 is the first one outside.
  index_seven[6].block_index = 7;

  row.workout_plan = "[]";
  // The name "Seven" is set as well, so this also shows that a stored plan goes before the
  // library.
  EXPECT_EQ(ride_plan_for_report(row, fits, seven_blocks()), (std::pair{json::array(), std::string("snapshot")}));
  row.workout_plan = "not json";
  EXPECT_EQ(ride_plan_for_report(row, fits, seven_blocks())->second, "library");
  // With no blocks ridden, nothing contradicts the library's workout.
  EXPECT_EQ(ride_plan_for_report(row, {}, seven_blocks())->second, "library");
  EXPECT_FALSE(ride_plan_for_report(row, too_long, seven_blocks()));
  EXPECT_FALSE(ride_plan_for_report(row, index_seven, seven_blocks()));
  row.workout_name = "Unknown";
  // The plan text is still not JSON here, so with an unknown name both sources fail.
  EXPECT_FALSE(ride_plan_for_report(row, fits, seven_blocks()));
}

// Second 0 has a cadence of 300 and a heart rate of 260, neither of which fits a byte, and second
// 1 has no route distance. The summary carries the same two oversized values, so both conversions
// are tested.
StoredRide directory_ride(std::int64_t started) {
  StoredRide ride;
  ride.entry.uid = "remote";
  ride.entry.summary.name = "Outside";
  ride.entry.summary.started_at_unix_s = started;
  ride.entry.summary.average_cadence_rpm = 300;
  ride.entry.summary.max_heart_rate_bpm = 260;
  protocol::RideSamples columns;
  for (std::uint32_t t = 0; t < 10; ++t) {
    columns.t_s.push_back(t);
    columns.power_w.push_back(300);
    columns.cadence_rpm.push_back(t == 0 ? 300 : 90);
    columns.speed_ms.push_back(8.0);
    columns.distance_m.push_back(8.0 * t);
    columns.route_distance_m.push_back(t == 1 ? std::nullopt : std::optional<double>(1.0));
    columns.elevation_m.push_back(0.0);
    columns.heart_rate_bpm.push_back(t == 0 ? std::optional<std::uint16_t>(260) : std::optional<std::uint16_t>(150));
  }
  // Packed by the protocol's own writer, so the report has to unpack the samples just as it would
  // for a fetched ride.
  ride.samples_gz = protocol::write_ride_samples(columns);
  ride.blocks.push_back(RideBlock{.block_index = 0, .extent_s = 10, .average_power_w = 300});
  return ride;
}

TEST(RideReport, ADirectoryRideIsFetchedAndComparedWithEarlierLocalRides) {
  Fixture f;
  // A local ride in the same second does not count as earlier; one before does.
  auto same = insert_ride(f.t.store(), "same second", 5000, std::nullopt);
  auto before = insert_ride(f.t.store(), "before", 4000, std::nullopt);
  ASSERT_TRUE(same && before);
  // The two powers tell the rides apart: a record of 900 would mean the ride of the same second
  // was counted, 300 means only the earlier one was.
  std::vector<PowerBest> strong = {{5, 0, 900}};
  std::vector<PowerBest> weak = {{5, 0, 300}};
  ASSERT_TRUE(insert_power_best(f.t.store(), *same, strong));
  ASSERT_TRUE(insert_power_best(f.t.store(), *before, weak));
  f.directory.rides["remote"] = directory_ride(5000);

  auto report = ride_report_for_uid(f.shared(), "remote", f.directory, {});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->row.id, RideId{0});
  EXPECT_FALSE(report->row.on_this_machine);
  EXPECT_TRUE(report->row.finished);
  EXPECT_EQ(report->row.summary->average_cadence_rpm, 255);
  EXPECT_EQ(report->row.summary->max_heart_rate_bpm, std::nullopt);
  EXPECT_EQ(report->row.power_trace.size(), 10u);
  EXPECT_EQ(report->samples[0].cadence_rpm, 255);
  EXPECT_EQ(report->samples[0].heart_rate_bpm, std::nullopt);
  // The route distance is absent in second 1, so the distance ridden is used: 8.0 * 1 = 8.0.
  EXPECT_EQ(report->samples[1].route_distance_m, 8.0);
  // Six entries come back although the ride lasts ten seconds, so durations it cannot fill are
  // listed too.
  ASSERT_EQ(report->power_bests.size(), 6u);
  EXPECT_EQ(report->power_bests[0].record_before_w, 300);
  // The ride holds a steady 300 W and the earlier record is 300 W: a tie does not count as a new
  // record.
  EXPECT_EQ(report->power_bests[0].outcome, RecordOutcome::UnderRecord);
  EXPECT_EQ(report->blocks[0].average_power_w, 300);
  EXPECT_EQ(report->plan, std::nullopt);

  EXPECT_EQ(ride_report_for_uid(f.shared(), "missing", f.directory, {}).error().message(), "no ride with uid missing");
  // The fake still holds "remote", so the error comes from the failure set here and not from an
  // unknown uid.
  f.directory.failure = DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable, .text = "down"};
  EXPECT_EQ(ride_report_for_uid(f.shared(), "remote", f.directory, {}).error().message(),
            "This ride is not on this machine, and your account could not be reached to fetch it.");
  StoredRide broken = directory_ride(1);
  broken.samples_gz = "not base64!";
  EXPECT_FALSE(stored_ride_report(broken, {}));
}

TEST(RideProgress, ReadyPendingOrNone) {
  Fixture f;
  auto id = insert_ride(f.t.store(), "r", 1, std::nullopt);
  ASSERT_TRUE(id);
  std::optional<KeptRideAnswer> kept;
  // Captures `kept` by reference, so assigning or resetting it below changes what later calls
  // find.
  KeptAnswers find = [&](std::string_view) { return kept; };
  EXPECT_EQ((*ride_progress_for(f.shared(), find, *id))["status"], "none");
  ASSERT_TRUE(finish_ride_row(f.t.store(), *id, RideTotals{}));
  // Finished, not uploaded and nothing kept: the answer is still to come.
  EXPECT_EQ((*ride_progress_for(f.shared(), find, *id))["status"], "pending");
  kept = KeptRideAnswer{json{{"level", 2}}, nullptr, json::object()};
  auto ready = ride_progress_for(f.shared(), find, *id);
  ASSERT_TRUE(ready);
  // The exact text also fixes the order of the keys, with the status first, and shows that a null
  // ftp_update is written out rather than left out.
  EXPECT_EQ(ready->dump(), R"({"status":"ready","progress":{"level":2},"ftp_update":null,"analysis":{}})");
  kept.reset();
  ASSERT_TRUE(set_ride_uploaded_at(f.t.store(), *id, 5));
  // Once uploaded, a ride without a kept answer is no longer pending, because none is expected.
  EXPECT_EQ((*ride_progress_for(f.shared(), find, *id))["status"], "none");
  EXPECT_EQ(ride_progress_for(f.shared(), find, RideId{42}).error().message(), "no ride 42");
}

}  // namespace
}  // namespace quillmost::store
