#pragma once
// The rides of this machine as the interface lists them, and the JSON forms
// that the ride answers share: the list item, the summary, a sample, a
// stored block and a power-best entry. Every key is always written, in the
// order below; absent values are null.
//
// The bodies run with the ride-session lock held by the caller, for the
// queries only.

#include "common/json_record.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/wire.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmost::store {

// One ride of a list.
struct RideListItem {
  RideId id;
  std::string uid;
  bool on_this_machine = true;
  std::string name;
  std::int64_t started_at_unix_s = 0;
  bool finished = false;
  std::optional<RideTotals> summary;
  std::optional<std::string> workout_name;
  std::optional<std::int64_t> workout_ftp_w;
  std::optional<std::string> ftp_test_protocol;
  std::optional<std::int64_t> ftp_test_ftp_w;
  std::optional<std::int64_t> ftp_test_effort_w;
  std::optional<std::int64_t> ftp_test_effort_s;
  std::optional<std::string> ftp_test_invalid;
  std::optional<std::string> ftp_offer;
  PowerProfile power_trace;
  friend bool operator==(const RideListItem&, const RideListItem&) = default;
};

// The item of a stored row: a finished ride shows its stored summary, an
// unfinished one the summary of its samples so far (null without samples).
RideListItem ride_list_item(const RideRow& row, std::span<const RideSample> unfinished_samples,
                            PowerProfile power_trace);

// Every stored ride, highest id first, each with its power trace.
StoreResult<std::vector<RideListItem>> list_rides_body(RideStore& store);
// The same, over rows the caller has already read.
StoreResult<std::vector<RideListItem>> list_rides_of_rows(RideStore& store, const std::vector<RideRow>& rows);
// Every sample of a ride by t_s; an unknown id has none.
StoreResult<std::vector<RideSample>> ride_samples_body(RideStore& store, RideId ride_id);

// The answers' records (only written: their reading rules are the house's
// strict defaults).

void json_write(json::ValueWriter& w, const RideId& id);
constexpr std::string_view json_typescript(json::Tag<RideId>) { return "number"; }

constexpr auto json_record(json::Tag<RideTotals>) {
  using T = RideTotals;
  return json::record<T>("RideTotals", {},  //
                         json::field("duration_s", &T::duration_s),
                         json::field("distance_m", &T::distance_m),
                         json::field("elevation_gain_m", &T::elevation_gain_m),
                         json::field("average_power_w", &T::average_power_w),
                         json::field("max_power_w", &T::max_power_w),
                         json::field("average_cadence_rpm", &T::average_cadence_rpm),
                         json::field("normalised_power_w", &T::normalised_power_w),
                         json::field("average_heart_rate_bpm", &T::average_heart_rate_bpm),
                         json::field("max_heart_rate_bpm", &T::max_heart_rate_bpm));
}

constexpr auto json_record(json::Tag<RideSample>) {
  using S = RideSample;
  return json::record<S>("RideSample", {},  //
                         json::field("t_s", &S::t_s),
                         json::field("power_w", &S::power_w),
                         json::field("cadence_rpm", &S::cadence_rpm),
                         json::field("speed_ms", &S::speed_ms),
                         json::field("distance_m", &S::distance_m),
                         json::field("route_distance_m", &S::route_distance_m),
                         json::field("elevation_m", &S::elevation_m),
                         json::field("heart_rate_bpm", &S::heart_rate_bpm));
}

constexpr auto json_record(json::Tag<RideBlockRow>) { return ride_block_record<RideBlockRow>("RideBlockRow"); }

// The best's two numbers stand at the entry's level, null without a best.
void write_best_power(json::ValueWriter& w, const std::optional<PowerBest>& best);
void write_best_start(json::ValueWriter& w, const std::optional<PowerBest>& best);

constexpr auto json_record(json::Tag<PowerBestEntry>) {
  using E = PowerBestEntry;
  return json::record<E>("PowerBestEntry", {},  //
                         json::field("duration_s", &E::duration_s),
                         json::field("power_w", &E::best).writing(write_best_power).typed("number | null"),
                         json::field("start_t_s", &E::best).writing(write_best_start).typed("number | null"),
                         json::field("record_before_w", &E::record_before_w),
                         json::field("outcome", &E::outcome));
}

constexpr auto json_record(json::Tag<RideListItem>) {
  using I = RideListItem;
  return json::record<I>("RideListItem", {},  //
                         json::field("id", &I::id),
                         json::field("uid", &I::uid),
                         json::field("on_this_machine", &I::on_this_machine),
                         json::field("name", &I::name),
                         json::field("started_at_unix_s", &I::started_at_unix_s),
                         json::field("finished", &I::finished),
                         json::field("summary", &I::summary),
                         json::field("workout_name", &I::workout_name),
                         json::field("workout_ftp_w", &I::workout_ftp_w),
                         json::field("ftp_test_protocol", &I::ftp_test_protocol),
                         json::field("ftp_test_ftp_w", &I::ftp_test_ftp_w),
                         json::field("ftp_test_effort_w", &I::ftp_test_effort_w),
                         json::field("ftp_test_effort_s", &I::ftp_test_effort_s),
                         json::field("ftp_test_invalid", &I::ftp_test_invalid),
                         json::field("ftp_offer", &I::ftp_offer),
                         json::field("power_trace", &I::power_trace));
}

// Any declared record of the answers as a tree.
template <json::DeclaredRecord T>
nlohmann::ordered_json to_json(const T& value) {
  return json::to_ordered_json(value);
}

}  // namespace quillmost::store
