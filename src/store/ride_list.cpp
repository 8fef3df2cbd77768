/*
 * Builds the ride list from stored rows and writes the JSON values that need more than a plain
 * field. Rows, power profiles and, for unfinished rides, samples are read from the store and
 * joined by ride id into items. The first failing read ends the whole listing with its error.
 */
#include "store/ride_list.hpp"

#include "common/errors.hpp"
#include "store/ride_summary.hpp"

#include <algorithm>

namespace quillmost::store {

RideListItem ride_list_item(const RideRow& row, std::span<const RideSample> unfinished_samples,
                            PowerProfile power_trace) {
  RideListItem item;
  item.id = row.id;
  item.uid = row.uid;
  item.on_this_machine = true;
  item.name = row.name;
  item.started_at_unix_s = row.started_at_unix_s;
  item.finished = row.finished;
  // A finished ride shows its stored summary as it is, even when that is absent; samples are
  // summed up only while the ride is unfinished.
  if (row.finished) {
    item.summary = row.summary;
  } else if (!unfinished_samples.empty()) {
    item.summary = round_ride_summary(unfinished_samples);
  }
  item.workout_name = row.workout_name;
  item.workout_ftp_w = row.workout_ftp_w;
  item.ftp_test_protocol = row.ftp_test_protocol;
  item.ftp_test_ftp_w = row.ftp_test_ftp_w;
  item.ftp_test_effort_w = row.ftp_test_effort_w;
  item.ftp_test_effort_s = row.ftp_test_effort_s;
  item.ftp_test_invalid = row.ftp_test_invalid;
  item.ftp_offer = row.ftp_offer;
  item.power_trace = std::move(power_trace);
  return item;
}

StoreResult<std::vector<RideListItem>> list_rides_body(RideStore& store) {
  QUILLMOST_TRY(rows, list_ride_rows(store));
  return list_rides_of_rows(store, rows);
}

StoreResult<std::vector<RideListItem>> list_rides_of_rows(RideStore& store, const std::vector<RideRow>& rows) {
  QUILLMOST_TRY(profiles, all_rides_power_profiles(store));
  std::vector<RideListItem> items;
  items.reserve(rows.size());
  for (const RideRow& row : rows) {
    std::vector<RideSample> samples;
    // Samples are loaded only for unfinished rides, as a finished one takes its summary from the
    // row.
    if (!row.finished) {
      QUILLMOST_TRY(read, ride_sample_rows(store, row.id));
      samples = std::move(read);
    }
    auto profile = profiles.find(row.id);
    // A ride without a profile, such as one with no samples, gets an empty trace and stays in the
    // list.
    items.push_back(ride_list_item(row, samples, profile == profiles.end() ? PowerProfile{} : profile->second));
  }
  // Rows must come in ascending id: ids 1, 2, 3 turn into 3, 2, 1.
  std::reverse(items.begin(), items.end());
  return items;
}

StoreResult<std::vector<RideSample>> ride_samples_body(RideStore& store, RideId ride_id) {
  return ride_sample_rows(store, ride_id);
}

void json_write(json::ValueWriter& w, const RideId& id) { w.integer(id.value); }

// This and write_best_start read the same optional, so an entry's power and start are null
// together.
void write_best_power(json::ValueWriter& w, const std::optional<PowerBest>& best) {
  if (best) {
    w.write(best->power_w);
  } else {
    w.null();
  }
}

void write_best_start(json::ValueWriter& w, const std::optional<PowerBest>& best) {
  if (best) {
    w.write(best->start_t_s);
  } else {
    w.null();
  }
}

}  // namespace quillmost::store
