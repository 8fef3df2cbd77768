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

#include "common/json.hpp"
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

// The record readers, for json::read<T> / json::read_value<T> elsewhere (the
// interface's arguments carry kits; the rules are those above).
std::expected<KitChoiceWire, json::Error> json_read(json::Tag<KitChoiceWire>, const json::Node& node);
std::expected<RiderWire, json::Error> json_read(json::Tag<RiderWire>, const json::Node& node);
std::expected<RiderStateWire, json::Error> json_read(json::Tag<RiderStateWire>, const json::Node& node);
std::expected<RideProgressWire, json::Error> json_read(json::Tag<RideProgressWire>, const json::Node& node);
std::expected<RoutePointWire, json::Error> json_read(json::Tag<RoutePointWire>, const json::Node& node);
std::expected<RouteWire, json::Error> json_read(json::Tag<RouteWire>, const json::Node& node);
std::expected<PacerRosterEntryWire, json::Error> json_read(json::Tag<PacerRosterEntryWire>,
                                                           const json::Node& node);
std::expected<TowRefusal, json::Error> json_read(json::Tag<TowRefusal>, const json::Node& node);
std::expected<ErrorReason, json::Error> json_read(json::Tag<ErrorReason>, const json::Node& node);

}  // namespace quillmost::protocol
