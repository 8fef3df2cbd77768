#include "store/ride_list.hpp"

#include "common/errors.hpp"
#include "common/json_write.hpp"
#include "store/json_values.hpp"
#include "store/ride_summary.hpp"

#include <algorithm>

namespace quillmost::store {

namespace {

using detail::or_null;

}  // namespace

RideListItem ride_list_item(const RideRow& row, std::span<const RideSample> unfinished_samples,
                            PowerProfile power_trace) {
  RideListItem item;
  item.id = row.id;
  item.uid = row.uid;
  item.on_this_machine = true;
  item.name = row.name;
  item.started_at_unix_s = row.started_at_unix_s;
  item.finished = row.finished;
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
  QUILLMOST_TRY(profiles, all_rides_power_profiles(store));
  std::vector<RideListItem> items;
  items.reserve(rows.size());
  for (const RideRow& row : rows) {
    std::vector<RideSample> samples;
    if (!row.finished) {
      QUILLMOST_TRY(read, ride_sample_rows(store, row.id));
      samples = std::move(read);
    }
    auto profile = profiles.find(row.id);
    items.push_back(ride_list_item(row, samples, profile == profiles.end() ? PowerProfile{} : profile->second));
  }
  std::reverse(items.begin(), items.end());
  return items;
}

StoreResult<std::vector<RideSample>> ride_samples_body(RideStore& store, RideId ride_id) {
  return ride_sample_rows(store, ride_id);
}

nlohmann::ordered_json to_json(const RideTotals& t) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["duration_s"] = t.duration_s;
  out["distance_m"] = json::real_or_null(t.distance_m);
  out["elevation_gain_m"] = json::real_or_null(t.elevation_gain_m);
  out["average_power_w"] = t.average_power_w;
  out["max_power_w"] = t.max_power_w;
  out["average_cadence_rpm"] = t.average_cadence_rpm;
  out["normalised_power_w"] = or_null(t.normalised_power_w);
  out["average_heart_rate_bpm"] = or_null(t.average_heart_rate_bpm);
  out["max_heart_rate_bpm"] = or_null(t.max_heart_rate_bpm);
  return out;
}

nlohmann::ordered_json to_json(const RideSample& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["t_s"] = s.t_s;
  out["power_w"] = s.power_w;
  out["cadence_rpm"] = s.cadence_rpm;
  out["speed_ms"] = json::real_or_null(s.speed_ms);
  out["distance_m"] = json::real_or_null(s.distance_m);
  out["route_distance_m"] = json::real_or_null(s.route_distance_m);
  out["elevation_m"] = json::real_or_null(s.elevation_m);
  out["heart_rate_bpm"] = or_null(s.heart_rate_bpm);
  return out;
}

nlohmann::ordered_json to_json(const RideBlockRow& b) {
  return detail::block_object(b);
}

nlohmann::ordered_json to_json(const PowerBestEntry& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["duration_s"] = e.duration_s;
  out["power_w"] = e.best ? nlohmann::ordered_json(e.best->power_w) : nlohmann::ordered_json(nullptr);
  out["start_t_s"] = e.best ? nlohmann::ordered_json(e.best->start_t_s) : nlohmann::ordered_json(nullptr);
  out["record_before_w"] = or_null(e.record_before_w);
  out["outcome"] = record_outcome_name(e.outcome);
  return out;
}

nlohmann::ordered_json to_json(const RideListItem& i) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = i.id.value;
  out["uid"] = i.uid;
  out["on_this_machine"] = i.on_this_machine;
  out["name"] = i.name;
  out["started_at_unix_s"] = i.started_at_unix_s;
  out["finished"] = i.finished;
  out["summary"] = i.summary ? to_json(*i.summary) : nlohmann::ordered_json(nullptr);
  out["workout_name"] = or_null(i.workout_name);
  out["workout_ftp_w"] = or_null(i.workout_ftp_w);
  out["ftp_test_protocol"] = or_null(i.ftp_test_protocol);
  out["ftp_test_ftp_w"] = or_null(i.ftp_test_ftp_w);
  out["ftp_test_effort_w"] = or_null(i.ftp_test_effort_w);
  out["ftp_test_effort_s"] = or_null(i.ftp_test_effort_s);
  out["ftp_test_invalid"] = or_null(i.ftp_test_invalid);
  out["ftp_offer"] = or_null(i.ftp_offer);
  out["power_trace"] = i.power_trace;
  return out;
}

}  // namespace quillmost::store
