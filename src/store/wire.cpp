#include "store/wire.hpp"

#include "common/errors.hpp"
#include "common/json_write.hpp"
#include "store/json_values.hpp"

namespace quillmost::store {

namespace {

// Every writer goes through one ordered builder; the generic form is the
// same value with its keys sorted.
using detail::or_null;

nlohmann::ordered_json real(double value) { return json::real_or_null(value); }

nlohmann::ordered_json real(const std::optional<double>& value) {
  if (!value) return nullptr;
  return json::real_or_null(*value);
}

void write_summary(nlohmann::ordered_json& out, const RideSummary& s) {
  out["name"] = s.name;
  out["started_at_unix_s"] = s.started_at_unix_s;
  out["duration_s"] = s.duration_s;
  out["distance_m"] = real(s.distance_m);
  out["elevation_gain_m"] = real(s.elevation_gain_m);
  out["average_power_w"] = or_null(s.average_power_w);
  out["max_power_w"] = or_null(s.max_power_w);
  out["average_cadence_rpm"] = or_null(s.average_cadence_rpm);
  out["normalised_power_w"] = or_null(s.normalised_power_w);
  out["average_heart_rate_bpm"] = or_null(s.average_heart_rate_bpm);
  out["max_heart_rate_bpm"] = or_null(s.max_heart_rate_bpm);
  out["workout_name"] = or_null(s.workout_name);
  out["workout_ftp_w"] = or_null(s.workout_ftp_w);
  // A generic value: its objects keep ascending key order in both forms.
  out["workout_plan"] = s.workout_plan ? nlohmann::ordered_json(*s.workout_plan) : nlohmann::ordered_json(nullptr);
  out["ride_sha256"] = or_null(s.ride_sha256);
  out["ftp_test_protocol"] = or_null(s.ftp_test_protocol);
  out["ftp_test_ftp_w"] = or_null(s.ftp_test_ftp_w);
  out["ftp_test_effort_w"] = or_null(s.ftp_test_effort_w);
  out["ftp_test_effort_s"] = or_null(s.ftp_test_effort_s);
  out["ftp_test_invalid"] = or_null(s.ftp_test_invalid);
  out["ftp_offer"] = or_null(s.ftp_offer);
}

nlohmann::ordered_json ordered_upload(const RideUpload& u) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["uid"] = u.uid;
  write_summary(out, u.summary);
  out["ftp_w"] = or_null(u.ftp_w);
  out["rider_kg"] = real(u.rider_kg);
  out["lease"] = or_null(u.lease);
  out["blocks"] = nlohmann::ordered_json::array();
  for (const RideBlock& b : u.blocks) out["blocks"].push_back(write_ride_block(b));
  out["samples_gz"] = u.samples_gz;
  return out;
}

void read_summary(json::RecordReader& r, RideSummary& s) {
  r.required("name", s.name);
  r.required("started_at_unix_s", s.started_at_unix_s);
  r.required("duration_s", s.duration_s);
  r.required("distance_m", s.distance_m);
  r.required("elevation_gain_m", s.elevation_gain_m);
  r.optional("average_power_w", s.average_power_w);
  r.optional("max_power_w", s.max_power_w);
  r.optional("average_cadence_rpm", s.average_cadence_rpm);
  r.optional("normalised_power_w", s.normalised_power_w);
  r.optional("average_heart_rate_bpm", s.average_heart_rate_bpm);
  r.optional("max_heart_rate_bpm", s.max_heart_rate_bpm);
  r.optional("workout_name", s.workout_name);
  r.optional("workout_ftp_w", s.workout_ftp_w);
  r.optional("workout_plan", s.workout_plan);
  r.optional("ride_sha256", s.ride_sha256);
  r.optional("ftp_test_protocol", s.ftp_test_protocol);
  r.optional("ftp_test_ftp_w", s.ftp_test_ftp_w);
  r.optional("ftp_test_effort_w", s.ftp_test_effort_w);
  r.optional("ftp_test_effort_s", s.ftp_test_effort_s);
  r.optional("ftp_test_invalid", s.ftp_test_invalid);
  r.optional("ftp_offer", s.ftp_offer);
}

// The entry's own keys, checked before the summary's are read.
void read_entry(json::RecordReader& r, StoredRideEntry& e) {
  r.required("uid", e.uid);
  r.defaulted("kind", e.kind, std::string("indoor"));
  r.defaulted("source", e.source, std::string("app"));
  r.defaulted("has_power", e.has_power, true);
  r.optional("duplicate_of", e.duplicate_of);
  r.optional("ftp_w", e.ftp_w);
  r.optional("rider_kg", e.rider_kg);
  r.optional("lease", e.lease);
  r.required("sample_count", e.sample_count);
  r.required("uploaded_at_unix_s", e.uploaded_at_unix_s);
  r.required("analysis", e.analysis);
  if (!r.checkpoint()) return;
  read_summary(r, e.summary);
}

std::expected<json::Node, json::Error> tree_of(const nlohmann::json& value) { return json::from_value(value); }

}  // namespace

nlohmann::ordered_json write_ride_block(const RideBlock& b) {
  return detail::block_object(b);
}

nlohmann::json ride_upload_to_json(const RideUpload& upload) {
  // Converting to the generic value sorts the keys of every object.
  return nlohmann::json(ordered_upload(upload));
}

std::string encode_ride_upload(const RideUpload& upload) { return json::write_compact(ordered_upload(upload)); }

std::expected<RideBlock, json::Error> json_read(json::Tag<RideBlock>, const json::Node& node) {
  json::RecordReader r(node, "struct RideBlock");
  RideBlock b;
  r.required("block_index", b.block_index);
  r.required("started_t_s", b.started_t_s);
  r.required("extent_s", b.extent_s);
  r.required("pedalled_s", b.pedalled_s);
  r.required("in_target_s", b.in_target_s);
  r.required("average_power_w", b.average_power_w);
  r.required("target_from_w", b.target_from_w);
  r.required("target_to_w", b.target_to_w);
  r.required("intensity_pct", b.intensity_pct);
  r.required("skipped", b.skipped);
  r.required("resting", b.resting);
  return r.finish(json::UnknownMembers::Skip, std::move(b));
}

std::expected<RideBlock, json::Error> read_ride_block(const nlohmann::json& value) {
  return json::read_value<RideBlock>(value);
}

std::expected<StoredRideEntry, json::Error> read_stored_ride_entry(const nlohmann::json& value) {
  QUILLMOST_TRY(node, tree_of(value));
  json::RecordReader r(node, "struct StoredRideEntry", {.array_form = false});
  StoredRideEntry e;
  read_entry(r, e);
  return r.finish(json::UnknownMembers::Skip, std::move(e));
}

std::expected<StoredRide, json::Error> read_stored_ride(const nlohmann::json& value) {
  QUILLMOST_TRY(node, tree_of(value));
  json::RecordReader r(node, "struct StoredRide", {.array_form = false});
  StoredRide ride;
  r.required("blocks", ride.blocks);
  r.required("samples_gz", ride.samples_gz);
  if (r.checkpoint()) read_entry(r, ride.entry);
  return r.finish(json::UnknownMembers::Skip, std::move(ride));
}

}  // namespace quillmost::store
