#pragma once
// The report of one ride: its list record, every sample, its blocks, the
// workout plan it followed and its power bests against the earlier rides of
// this machine; for a ride of this machine, or for one only the directory
// keeps, fetched and reported with the same figures.
//
// The ride store is shared behind the ride database's lock: the bodies take it
// for their queries only, never across the library or a directory call.

#include "protocol/stored_ride.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"
#include "store/ride_database.hpp"
#include "store/ride_list.hpp"

#include "common/json_record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store {

struct RideReport {
  RideListItem row;
  std::vector<RideSample> samples;
  std::vector<RideBlockRow> blocks;
  std::optional<nlohmann::json> plan;      // keys of every object in ascending order
  std::optional<std::string> plan_source;  // "snapshot" or "library"
  std::vector<PowerBestEntry> power_bests;
};
constexpr auto json_record(json::Tag<RideReport>) {
  using R = RideReport;
  return json::record<R>("RideReport", {},  //
                         json::field("row", &R::row),
                         json::field("samples", &R::samples),
                         json::field("blocks", &R::blocks),
                         json::field("plan", &R::plan),
                         json::field("plan_source", &R::plan_source),
                         json::field("power_bests", &R::power_bests));
}

// A workout of the library as the report shows it: its blocks in the plan's
// JSON form, and each block's length in seconds.
struct LibraryWorkout {
  nlohmann::json plan;
  std::vector<std::uint32_t> block_duration_s;
};
// The first workout of that exact name (built-in ones before imported ones).
using WorkoutLibrary = std::function<std::optional<LibraryWorkout>(std::string_view name)>;

// Either the id or the uid names the ride; the id wins when both are given.
HistoryResult<RideReport> ride_report(SharedStore shared, std::optional<std::int64_t> ride_id,
                                      std::optional<std::string_view> uid, RideDirectory& directory,
                                      const WorkoutLibrary& library);
HistoryResult<RideReport> ride_report_body(SharedStore shared, RideId id, const WorkoutLibrary& library);
HistoryResult<RideReport> ride_report_for_uid(SharedStore shared, std::string_view uid, RideDirectory& directory,
                                              const WorkoutLibrary& library);
// A directory ride against the local records of rides started before it.
HistoryResult<RideReport> stored_ride_report(
    const StoredRide& ride, const std::vector<std::pair<std::uint32_t, std::uint16_t>>& earlier);

// The stored plan when its text is JSON ("snapshot"), else the library's
// workout of the ride's workout name when every ridden block fits it
// ("library"), else none.
std::optional<std::pair<nlohmann::json, std::string>> ride_plan_for_report(const RideRow& row,
                                                                            std::span<const RideBlockRow> blocks,
                                                                            const WorkoutLibrary& library);
HistoryResult<std::vector<PowerBestEntry>> ride_bests_with_records(SharedStore shared, RideId id);
RideListItem directory_ride_list_item(const StoredRideEntry& entry);
std::vector<RideSample> sample_rows_from_columns(const protocol::RideSamples& columns);

// The progress view of one ride after its upload.
struct KeptRideAnswer {
  nlohmann::json progress;
  nlohmann::json ftp_update;
  nlohmann::json analysis;
};
constexpr auto json_record(json::Tag<KeptRideAnswer>) {
  using K = KeptRideAnswer;
  return json::record<K>("KeptRideAnswer", {}, json::field("progress", &K::progress),
                         json::field("ftp_update", &K::ftp_update), json::field("analysis", &K::analysis));
}
using KeptAnswers = std::function<std::optional<KeptRideAnswer>(std::string_view uid)>;
// {"status": "ready", progress, ftp_update, analysis}, {"status": "pending"}
// or {"status": "none"}; "no ride N" for an unknown id.
HistoryResult<nlohmann::ordered_json> ride_progress_for(SharedStore shared, const KeptAnswers& kept, RideId id);

}  // namespace quillmost::store
