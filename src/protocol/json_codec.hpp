#pragma once
// The JSON forms of the session messages and their records.
//
// Writing (to a peer or the interface): compact, keys in declared order,
// absent optional keys left out (except where a record says a key is always
// present), floats in their shortest round-trip form keeping ".0" on whole
// numbers and null when not finite.
//
// Reading (from a peer): keys in any order, unknown keys skipped with their
// value, a known key given twice and a missing required key refused, integers
// strict about sign, fraction and range, null only for optional fields. A
// refusal is DecodeError::Undecodable carrying the reader's own message.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "protocol/errors.hpp"
#include "protocol/messages.hpp"

namespace quillmost::protocol {

// Appends the compact JSON of a message to `out`.
void write_client_message_json(const ClientMessage& message, std::string& out);
void write_server_message_json(const ServerMessage& message, std::string& out);

// The message in one JSON text (one value, optionally surrounded by JSON
// white space; nesting of 128 levels or more is refused).
std::expected<ServerMessage, DecodeError> read_server_message_json(std::span<const std::uint8_t> text);
std::expected<ClientMessage, DecodeError> read_client_message_json(std::span<const std::uint8_t> text);
std::expected<ServerMessage, DecodeError> read_server_message_json(std::string_view text);
std::expected<ClientMessage, DecodeError> read_client_message_json(std::string_view text);

// Records the interface shows, written in the same compact form.
std::string write_kit_json(const KitChoiceWire& kit);
std::string write_route_json(const RouteWire& route);
std::string write_pacer_json(const PacerRosterEntryWire& pacer);
std::string write_ride_progress_json(const RideProgressWire& progress);

// The "kits" object of the interface's snapshot view: rider id (decimal
// text) to that rider's kit. An empty map is "{}".
std::string serialize_kits(const std::map<std::uint64_t, KitChoiceWire>& kits);

// A KitChoiceWire read from one JSON text (the interface's arguments use the
// same shape): an object whose nine keys are optional (absent reads as 0), or
// an array of the nine numbers in order.
std::expected<KitChoiceWire, DecodeError> read_kit_json(std::string_view text);

// The records, declared once for reading, writing and the interface's types
// (json::read<T>, json::write_compact, json::typescript_declaration<T>).
// Records of the protocol are objects whose unknown keys are skipped; the kit
// alone also takes an array (of all nine numbers, checked by its own reader).

inline constexpr json::RecordRules record_rules{.array_form = false, .unknown = json::UnknownMembers::Skip};
// Messages leave absent optional keys out.
inline constexpr json::RecordRules message_rules{
    .array_form = false, .unknown = json::UnknownMembers::Skip, .omit_none = true};

// A float the writer sent as null because it was not finite reads back as NaN.
std::expected<double, json::Error> read_real_or_null(const json::Node& node);

constexpr auto json_record(json::Tag<KitChoiceWire>) {
  using K = KitChoiceWire;
  return json::record<K>("KitChoiceWire", {.array_form = true, .unknown = json::UnknownMembers::Skip},
                         json::field("jersey", &K::jersey, json::defaulted),
                         json::field("shorts", &K::shorts, json::defaulted),
                         json::field("sock", &K::sock, json::defaulted),
                         json::field("shoe", &K::shoe, json::defaulted),
                         json::field("helmet", &K::helmet, json::defaulted),
                         json::field("glasses", &K::glasses, json::defaulted),
                         json::field("skin", &K::skin, json::defaulted),
                         json::field("frame", &K::frame, json::defaulted),
                         json::field("bike", &K::bike, json::defaulted));
}
// The array form lists all nine numbers; only the object form may leave keys out.
std::expected<KitChoiceWire, json::Error> json_read(json::Tag<KitChoiceWire>, const json::Node& node);

constexpr auto json_record(json::Tag<RiderWire>) {
  using R = RiderWire;
  return json::record<R>("RiderWire", record_rules,  //
                         json::field("name", &R::name),
                         json::field("rider_kg", &R::rider_kg).reading(read_real_or_null),
                         json::field("bike_kg", &R::bike_kg).reading(read_real_or_null),
                         json::field("cda", &R::cda).reading(read_real_or_null),
                         json::field("crr", &R::crr).reading(read_real_or_null),
                         json::field("drivetrain_eff", &R::drivetrain_eff).reading(read_real_or_null),
                         json::field("ftp_w", &R::ftp_w),  // always present: null when the rider has none
                         json::field("kit", &R::kit));
}

constexpr auto json_record(json::Tag<RiderStateWire>) {
  using S = RiderStateWire;
  return json::record<S>("RiderStateWire", message_rules,  //
                         json::field("id", &S::id),
                         json::field("distance_m", &S::distance_m),
                         json::field("speed_ms", &S::speed_ms),
                         json::field("elevation_m", &S::elevation_m),
                         json::field("gradient", &S::gradient),
                         json::field("power_w", &S::power_w),
                         json::field("cadence_rpm", &S::cadence_rpm),
                         json::field("dropped", &S::dropped, json::defaulted),
                         json::field("offset", &S::offset, json::defaulted),
                         json::field("name", &S::name),
                         json::field("ftp_w", &S::ftp_w),
                         json::field("kit", &S::kit),
                         json::field("rider_level", &S::rider_level),
                         json::field("country", &S::country),
                         json::field("w_per_kg_tenths", &S::w_per_kg_tenths),
                         json::field("distance_ridden_m", &S::distance_ridden_m),
                         json::field("set_mark", &S::set_mark));
}

constexpr auto json_record(json::Tag<RideProgressWire>) {
  using P = RideProgressWire;
  return json::record<P>("RideProgressWire", record_rules,  //
                         json::field("ride_xp", &P::ride_xp),
                         json::field("ride_cols", &P::ride_cols),
                         json::field("boost_percent", &P::boost_percent),
                         json::field("boost_remaining_s", &P::boost_remaining_s),
                         json::field("earning_paused", &P::earning_paused),
                         json::field("earning_capped", &P::earning_capped),
                         json::field("tow_remaining_s", &P::tow_remaining_s, json::defaulted));
}

constexpr auto json_record(json::Tag<RoutePointWire>) {
  using P = RoutePointWire;
  return json::record<P>("RoutePointWire", record_rules,  //
                         json::field("distance_m", &P::distance_m),
                         json::field("elevation_m", &P::elevation_m),
                         json::field("lat", &P::lat),
                         json::field("lon", &P::lon));
}

constexpr auto json_record(json::Tag<RouteWire>) {
  using R = RouteWire;
  return json::record<R>("RouteWire", record_rules,  //
                         json::field("name", &R::name),
                         json::field("points", &R::points),
                         json::field("loops", &R::loops));
}

constexpr auto json_record(json::Tag<PacerRosterEntryWire>) {
  using P = PacerRosterEntryWire;
  return json::record<P>("PacerRosterEntryWire", record_rules,  //
                         json::field("id", &P::id),
                         json::field("catalogue_id", &P::catalogue_id),
                         json::field("name", &P::name),
                         json::field("w_per_kg", &P::w_per_kg),
                         json::field("lap_duration_s", &P::lap_duration_s));
}

constexpr auto json_enum(json::Tag<TowRefusal>) {
  return json::enumeration<TowRefusal>(
      "TowRefusal", {{"gone", TowRefusal::Gone}, {"not_a_rider", TowRefusal::NotARider}}, "a tow refusal");
}

// The reason travels as its text, kept as it came.
std::expected<ErrorReason, json::Error> json_read(json::Tag<ErrorReason>, const json::Node& node);
void json_write(json::ValueWriter& w, const ErrorReason& reason);
constexpr std::string_view json_typescript(json::Tag<ErrorReason>) { return "string"; }

// The messages' bodies, named in messages as the variants they are.
constexpr json::RecordRules variant_rules(std::string_view expecting, bool omit_none = false) {
  return {.array_form = false, .unknown = json::UnknownMembers::Skip, .omit_none = omit_none, .expecting = expecting};
}

constexpr auto json_record(json::Tag<ClientMessage::Join>) {
  using J = ClientMessage::Join;
  return json::record<J>("Join", variant_rules("struct variant ClientMessage::Join", true),
                         json::field("rider", &J::rider),
                         json::field("route", &J::route),
                         json::field("pacer_id", &J::pacer_id),
                         json::field("protocol_version", &J::protocol_version),
                         json::field("session_token", &J::session_token),
                         json::field("ticket", &J::ticket),
                         json::field("tow_to", &J::tow_to));
}

constexpr auto json_record(json::Tag<ClientMessage::Input>) {
  using I = ClientMessage::Input;
  return json::record<I>("Input", variant_rules("struct variant ClientMessage::Input"),
                         json::field("power_w", &I::power_w),
                         json::field("cadence_rpm", &I::cadence_rpm),
                         json::field("tick", &I::tick));
}

constexpr auto json_record(json::Tag<ClientMessage::RideOn>) {
  using R = ClientMessage::RideOn;
  return json::record<R>("RideOn", variant_rules("struct variant ClientMessage::RideOn"),
                         json::field("target", &R::target));
}

constexpr auto json_record(json::Tag<ServerMessage::Joined>) {
  using J = ServerMessage::Joined;
  return json::record<J>("Joined", variant_rules("struct variant ServerMessage::Joined", true),
                         json::field("rider_id", &J::rider_id),
                         json::field("route", &J::route),
                         json::field("pacers", &J::pacers),
                         json::field("session_token", &J::session_token, json::defaulted),
                         json::field("rider_count", &J::rider_count, json::defaulted),
                         json::field("ride_sha256", &J::ride_sha256, json::defaulted),
                         json::field("tow_refused", &J::tow_refused),
                         json::field("admin", &J::admin, json::defaulted));
}

constexpr auto json_record(json::Tag<ServerMessage::Snapshot>) {
  using S = ServerMessage::Snapshot;
  return json::record<S>("Snapshot",
                         variant_rules("struct variant ServerMessage::Snapshot"),
                         json::field("tick", &S::tick),
                         json::field("riders", &S::riders),
                         json::field("draft_cut", &S::draft_cut, json::defaulted),
                         json::field("draft_saved_w", &S::draft_saved_w, json::defaulted),
                         json::field("progress", &S::progress, json::defaulted));
}

constexpr auto json_record(json::Tag<ServerMessage::Finished>) {
  using F = ServerMessage::Finished;
  return json::record<F>("Finished",
                         variant_rules("struct variant ServerMessage::Finished"),
                         json::field("rider_id", &F::rider_id));
}

constexpr auto json_record(json::Tag<ServerMessage::RideOnReceived>) {
  using R = ServerMessage::RideOnReceived;
  return json::record<R>("RideOnReceived",
                         variant_rules("struct variant ServerMessage::RideOnReceived"),
                         json::field("from", &R::from));
}

constexpr auto json_record(json::Tag<ServerMessage::RiderLevelReached>) {
  using R = ServerMessage::RiderLevelReached;
  return json::record<R>("RiderLevelReached",
                         variant_rules("struct variant ServerMessage::RiderLevelReached"),
                         json::field("level", &R::level));
}

constexpr auto json_record(json::Tag<ServerMessage::SegmentTimed>) {
  using S = ServerMessage::SegmentTimed;
  return json::record<S>("SegmentTimed",
                         variant_rules("struct variant ServerMessage::SegmentTimed"),
                         json::field("segment", &S::segment),
                         json::field("name", &S::name),
                         json::field("elapsed_ms", &S::elapsed_ms));
}

constexpr auto json_record(json::Tag<ServerMessage::Error>) {
  using E = ServerMessage::Error;
  return json::record<E>("ServerError", variant_rules("struct variant ServerMessage::Error", true),
                         json::field("message", &E::message),
                         json::field("reason", &E::reason));
}

}  // namespace quillmost::protocol
