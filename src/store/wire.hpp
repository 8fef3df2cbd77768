#pragma once
// A ride as it travels to and from the directory: the upload of a finished
// ride, the directory's entry for a ride it keeps, and that ride with its
// blocks and samples. None carries a version; readers ignore keys they do
// not take, read an absent optional key or null as none, and apply a default
// only to an absent key.

#include "common/json.hpp"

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
