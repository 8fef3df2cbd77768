/*
 * Gives the ride records named entry points over the generic JSON reader and writer, which work
 * from the json_record field lists in the header, so a new key is added there and not here.
 * Readers hand a failure back as a value for the caller to check.
 */
#include "store/wire.hpp"

#include "common/json_write.hpp"

namespace quillmost::store {

nlohmann::ordered_json write_ride_block(const RideBlock& b) { return json::to_ordered_json(b); }

nlohmann::json ride_upload_to_json(const RideUpload& upload) {
  // Converting to the generic value sorts the keys of every object.
  return nlohmann::json(json::to_ordered_json(upload));
}

std::string encode_ride_upload(const RideUpload& upload) { return json::write_compact(upload); }

std::expected<RideBlock, json::Error> read_ride_block(const nlohmann::json& value) {
  return json::read_value<RideBlock>(value);
}

std::expected<StoredRideEntry, json::Error> read_stored_ride_entry(const nlohmann::json& value) {
  return json::read_value<StoredRideEntry>(value);
}

std::expected<StoredRide, json::Error> read_stored_ride(const nlohmann::json& value) {
  return json::read_value<StoredRide>(value);
}

}  // namespace quillmost::store
