#pragma once
// Table `rides`: a ride's row from its start to its deletion.
//
//   insert_ride -> set_ride_numbers, set_ride_sha256, set_ride_workout_plan,
//   set_ride_lease (start) -> samples, blocks and bests (ride_samples.hpp) ->
//   finish_ride_row, set_ride_ftp_test (end) -> set_ride_uploaded_at or
//   set_ride_upload_refused (upload worker) -> record_ftp_offer (rider) ->
//   delete_ride_rows.
//
// Every write commits on its own and ignores how many rows it changed: a
// write to an unknown id succeeds and changes nothing. Only delete_ride_rows
// is one transaction.

#include "store/ride_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store {

// The summary numbers of a finished ride.
struct RideTotals {
  std::uint32_t duration_s = 0;
  double distance_m = 0.0;
  double elevation_gain_m = 0.0;
  std::uint16_t average_power_w = 0;
  std::uint16_t max_power_w = 0;
  std::uint8_t average_cadence_rpm = 0;
  std::optional<std::uint16_t> normalised_power_w;
  std::optional<std::uint8_t> average_heart_rate_bpm;
  std::optional<std::uint8_t> max_heart_rate_bpm;
  friend bool operator==(const RideTotals&, const RideTotals&) = default;
};

// One row of `rides` as read.
struct RideRow {
  RideId id;
  std::string name;
  std::int64_t started_at_unix_s = 0;
  bool finished = false;
  std::optional<RideTotals> summary;  // present exactly when finished
  std::optional<std::string> workout_name;
  std::optional<std::int64_t> workout_ftp_w;
  std::optional<std::string> workout_plan;
  std::optional<std::string> ftp_test_protocol;
  std::optional<std::int64_t> ftp_test_ftp_w;
  std::optional<std::int64_t> ftp_test_effort_w;
  std::optional<std::int64_t> ftp_test_effort_s;
  std::optional<std::string> ftp_test_invalid;
  std::optional<std::string> ftp_offer;
  std::optional<std::string> ride_sha256;
  std::string uid;
  std::optional<std::int64_t> ftp_w;
  std::optional<double> rider_kg;
  std::optional<std::string> lease;
  std::optional<std::int64_t> uploaded_at_unix_s;
  std::optional<std::string> upload_refused;
  friend bool operator==(const RideRow&, const RideRow&) = default;
};

// The outcome of a threshold test: the three numbers for a valid test, the
// reason ("too_short", "trainer_silent", "erg_lost", "power_spike",
// "ran_out", "out_of_range") for an invalid one.
struct RideFtpTest {
  std::string protocol;  // "ramp"
  std::optional<std::int64_t> ftp_w;
  std::optional<std::int64_t> effort_w;
  std::optional<std::int64_t> effort_s;
  std::optional<std::string> invalid;
  friend bool operator==(const RideFtpTest&, const RideFtpTest&) = default;
};

struct RideWorkout {
  std::string name;
  std::uint16_t ftp_w = 0;
};

// The rider's answer to the offer of a tested threshold.
enum class FtpOffer { Used, Kept };
std::string_view ftp_offer_name(FtpOffer offer);  // "used", "kept"

// A new row, not finished, with a fresh uid; answers its id.
StoreResult<RideId> insert_ride(RideStore& store, std::string_view name, std::int64_t started_at_unix_s,
                                const std::optional<RideWorkout>& workout);
StoreResult<void> set_ride_numbers(RideStore& store, RideId id, std::optional<std::uint16_t> ftp_w, double rider_kg);
StoreResult<void> set_ride_sha256(RideStore& store, RideId id, std::string_view hash);
StoreResult<void> set_ride_workout_plan(RideStore& store, RideId id, std::string_view plan_json);
StoreResult<void> set_ride_lease(RideStore& store, RideId id, std::string_view lease);
// Sets `finished` and the summary columns.
StoreResult<void> finish_ride_row(RideStore& store, RideId id, const RideTotals& summary);
StoreResult<void> set_ride_ftp_test(RideStore& store, RideId id, const RideFtpTest& test);
StoreResult<void> set_ride_uploaded_at(RideStore& store, RideId id, std::int64_t at_unix_s);
StoreResult<void> set_ride_upload_refused(RideStore& store, RideId id, std::string_view reason);
// Only a ride whose test found a threshold takes an answer; otherwise (or
// for an unknown ride) no_valid_ftp_test_result.
StoreResult<void> record_ftp_offer(RideStore& store, RideId id, FtpOffer offer);

StoreResult<std::optional<RideRow>> select_ride_by_id(RideStore& store, RideId id);
StoreResult<std::optional<RideRow>> select_ride_by_uid(RideStore& store, std::string_view uid);
// Every row in ascending id order; one unreadable row fails the whole list.
StoreResult<std::vector<RideRow>> list_ride_rows(RideStore& store);

// The ride with its samples, blocks and bests, all or nothing.
StoreResult<void> delete_ride_rows(RideStore& store, RideId id);

}  // namespace quillmost::store
