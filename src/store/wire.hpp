#pragma once
// A ride as it travels to and from the directory: the upload of a finished
// ride, the directory's entry for a ride it keeps, and that ride with its
// blocks and samples. None carries a version; readers ignore keys they do
// not take, read an absent optional key or null as none, and apply a default
// only to an absent key.

#include "common/json_record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::store {

// One workout block of a ride.
struct RideBlock {
  std::uint32_t block_index = 0;
  std::uint32_t started_t_s = 0;
  std::uint32_t extent_s = 0;
  std::uint32_t pedalled_s = 0;
  std::uint32_t in_target_s = 0;
  std::optional<std::uint16_t> average_power_w;
  std::uint16_t target_from_w = 0;
  std::uint16_t target_to_w = 0;
  std::uint16_t intensity_pct = 0;
  bool skipped = false;
  bool resting = false;
  friend bool operator==(const RideBlock&, const RideBlock&) = default;
};

// The 21 summary keys a ride carries at its own level.
struct RideSummary {
  std::string name;
  std::int64_t started_at_unix_s = 0;
  std::uint32_t duration_s = 0;
  double distance_m = 0.0;
  double elevation_gain_m = 0.0;
  std::optional<std::uint16_t> average_power_w;
  std::optional<std::uint16_t> max_power_w;
  std::optional<std::uint16_t> average_cadence_rpm;
  std::optional<std::uint16_t> normalised_power_w;
  std::optional<std::uint16_t> average_heart_rate_bpm;
  std::optional<std::uint16_t> max_heart_rate_bpm;
  std::optional<std::string> workout_name;
  std::optional<std::uint16_t> workout_ftp_w;
  std::optional<nlohmann::json> workout_plan;
  std::optional<std::string> ride_sha256;
  std::optional<std::string> ftp_test_protocol;
  std::optional<std::uint16_t> ftp_test_ftp_w;
  std::optional<std::uint16_t> ftp_test_effort_w;
  std::optional<std::uint32_t> ftp_test_effort_s;
  std::optional<std::string> ftp_test_invalid;
  std::optional<std::string> ftp_offer;
  friend bool operator==(const RideSummary&, const RideSummary&) = default;
};

// One finished ride as the upload sends it.
struct RideUpload {
  std::string uid;
  RideSummary summary;
  std::optional<std::uint16_t> ftp_w;
  std::optional<double> rider_kg;
  std::optional<std::string> lease;
  std::vector<RideBlock> blocks;
  std::string samples_gz;
};

// The directory's record of one ride it keeps.
struct StoredRideEntry {
  std::string uid;
  std::string kind = "indoor";
  std::string source = "app";
  bool has_power = true;
  std::optional<std::string> duplicate_of;
  std::optional<std::uint16_t> ftp_w;
  std::optional<double> rider_kg;
  std::optional<std::string> lease;
  std::uint32_t sample_count = 0;
  std::int64_t uploaded_at_unix_s = 0;
  nlohmann::json analysis;  // any value, null included, held unchanged
  RideSummary summary;
  friend bool operator==(const StoredRideEntry&, const StoredRideEntry&) = default;
};

// The answer of "rides/get": the entry with the ride's blocks and samples.
struct StoredRide {
  StoredRideEntry entry;
  std::vector<RideBlock> blocks;
  std::string samples_gz;  // read with protocol::read_ride_samples
  friend bool operator==(const StoredRide&, const StoredRide&) = default;
};

// The directory's records are objects whose unknown keys are skipped (a
// block may also be an array of its 11 values in declared order).
inline constexpr json::RecordRules record_rules{.array_form = false, .unknown = json::UnknownMembers::Skip};

// A workout block's 11 keys: the wire record and the store's row (64-bit
// numbers) share them.
template <class Block>
constexpr auto ride_block_record(std::string_view name) {
  return json::record<Block>(name, {.array_form = true, .unknown = json::UnknownMembers::Skip},
                             json::field("block_index", &Block::block_index),
                             json::field("started_t_s", &Block::started_t_s),
                             json::field("extent_s", &Block::extent_s),
                             json::field("pedalled_s", &Block::pedalled_s),
                             json::field("in_target_s", &Block::in_target_s),
                             json::field("average_power_w", &Block::average_power_w),
                             json::field("target_from_w", &Block::target_from_w),
                             json::field("target_to_w", &Block::target_to_w),
                             json::field("intensity_pct", &Block::intensity_pct),
                             json::field("skipped", &Block::skipped),
                             json::field("resting", &Block::resting));
}
constexpr auto json_record(json::Tag<RideBlock>) { return ride_block_record<RideBlock>("RideBlock"); }

constexpr auto json_record(json::Tag<RideSummary>) {
  using S = RideSummary;
  return json::record<S>("RideSummary", record_rules,  //
                         json::field("name", &S::name),
                         json::field("started_at_unix_s", &S::started_at_unix_s),
                         json::field("duration_s", &S::duration_s),
                         json::field("distance_m", &S::distance_m),
                         json::field("elevation_gain_m", &S::elevation_gain_m),
                         json::field("average_power_w", &S::average_power_w),
                         json::field("max_power_w", &S::max_power_w),
                         json::field("average_cadence_rpm", &S::average_cadence_rpm),
                         json::field("normalised_power_w", &S::normalised_power_w),
                         json::field("average_heart_rate_bpm", &S::average_heart_rate_bpm),
                         json::field("max_heart_rate_bpm", &S::max_heart_rate_bpm),
                         json::field("workout_name", &S::workout_name),
                         json::field("workout_ftp_w", &S::workout_ftp_w),
                         json::field("workout_plan", &S::workout_plan),
                         json::field("ride_sha256", &S::ride_sha256),
                         json::field("ftp_test_protocol", &S::ftp_test_protocol),
                         json::field("ftp_test_ftp_w", &S::ftp_test_ftp_w),
                         json::field("ftp_test_effort_w", &S::ftp_test_effort_w),
                         json::field("ftp_test_effort_s", &S::ftp_test_effort_s),
                         json::field("ftp_test_invalid", &S::ftp_test_invalid),
                         json::field("ftp_offer", &S::ftp_offer));
}

constexpr auto json_record(json::Tag<RideUpload>) {
  using U = RideUpload;
  return json::record<U>("RideUpload", record_rules,  //
                         json::field("uid", &U::uid),
                         json::flatten(&U::summary),
                         json::field("ftp_w", &U::ftp_w),
                         json::field("rider_kg", &U::rider_kg),
                         json::field("lease", &U::lease),
                         json::field("blocks", &U::blocks),
                         json::field("samples_gz", &U::samples_gz));
}

// The entry's own keys are checked before the summary's are read.
constexpr auto json_record(json::Tag<StoredRideEntry>) {
  using E = StoredRideEntry;
  return json::record<E>("StoredRideEntry", record_rules,  //
                         json::field("uid", &E::uid),
                         json::field("kind", &E::kind, json::defaulted),
                         json::field("source", &E::source, json::defaulted),
                         json::field("has_power", &E::has_power, json::defaulted),
                         json::field("duplicate_of", &E::duplicate_of),
                         json::field("ftp_w", &E::ftp_w),
                         json::field("rider_kg", &E::rider_kg),
                         json::field("lease", &E::lease),
                         json::field("sample_count", &E::sample_count),
                         json::field("uploaded_at_unix_s", &E::uploaded_at_unix_s),
                         json::field("analysis", &E::analysis),
                         json::flatten(&E::summary));
}

constexpr auto json_record(json::Tag<StoredRide>) {
  using R = StoredRide;
  return json::record<R>("StoredRide", record_rules,  //
                         json::field("blocks", &R::blocks),
                         json::field("samples_gz", &R::samples_gz),
                         json::flatten(&R::entry));
}

// The upload as a generic object: every level's keys in ascending byte
// order, as directory request bodies go out. Every key is there; absent
// values are null; floats in the shortest exact form with ".0" on whole
// numbers; a float that is not finite is null.
nlohmann::json ride_upload_to_json(const RideUpload& upload);
// The compact text of the upload in declared key order (its size is what
// the upload limit is measured on).
std::string encode_ride_upload(const RideUpload& upload);

nlohmann::ordered_json write_ride_block(const RideBlock& block);  // declared order

// Readers of the directory's answers (already parsed). A reading error's
// message() is the reader's text, such as "missing field `uid`".
std::expected<StoredRideEntry, json::Error> read_stored_ride_entry(const nlohmann::json& value);
std::expected<StoredRide, json::Error> read_stored_ride(const nlohmann::json& value);
// An object, or an array of the 11 values in declared order.
std::expected<RideBlock, json::Error> read_ride_block(const nlohmann::json& value);

}  // namespace quillmost::store
