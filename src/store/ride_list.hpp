#pragma once
// The rides of this machine as the interface lists them, and the JSON forms
// that the ride answers share: the list item, the summary, a sample, a
// stored block and a power-best entry. Every key is always written, in the
// order below; absent values are null.
//
// The bodies run with the ride-session lock held by the caller, for the
// queries only.

#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"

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
// Every sample of a ride by t_s; an unknown id has none.
StoreResult<std::vector<RideSample>> ride_samples_body(RideStore& store, RideId ride_id);

nlohmann::ordered_json to_json(const RideTotals& totals);
nlohmann::ordered_json to_json(const RideSample& sample);
nlohmann::ordered_json to_json(const RideBlockRow& block);
nlohmann::ordered_json to_json(const PowerBestEntry& entry);
nlohmann::ordered_json to_json(const RideListItem& item);

// A list of any of the above as a JSON array.
template <class T>
nlohmann::ordered_json to_json_list(std::span<const T> values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& v : values) out.push_back(to_json(v));
  return out;
}

}  // namespace quillmost::store
