/*
 * Turns session messages and their records into JSON text and back. A message is a variant, and
 * its alternative's index ties everything together: writing uses it to pick a name from a table,
 * reading finds the name in the same table and uses the position to pick the body type. Reading
 * runs in a fixed order, parse, find the variant, read the body, and the first failure ends it as
 * DecodeError's Undecodable. The fields themselves come from the json_record declarations, with
 * special readers here for kits, error reasons and floats that may be null.
 */
#include "protocol/json_codec.hpp"

#include <array>
#include <limits>
#include <variant>

#include "common/json_record.hpp"

namespace quillmost::protocol {

namespace {

// The order must match the alternatives of ServerMessage::Variant, since a position here is used
// as the variant index in both directions. Swapping two names still compiles but puts bodies under
// the wrong name.
constexpr std::array<std::string_view, 7> server_variants{
    "Joined", "Snapshot", "Finished", "RideOnReceived", "RiderLevelReached", "SegmentTimed", "Error"};
// Bound by position to ClientMessage::Variant in the same way.
constexpr std::array<std::string_view, 5> client_variants{"Join", "Input", "RideOn", "Go", "Leave"};

// A message is a one-key object naming its variant around its body; a
// message without a body (Go, Leave) is its bare name.
template <class Message>
void write_message(const Message& message, std::span<const std::string_view> names, std::string& out) {
  json::TextWriter w(out);
  std::visit(
      [&](const auto& body) {
        using Body = std::decay_t<decltype(body)>;
        const std::string_view name = names[message.value.index()];
        // Decided per body type at compile time: a declared record gives
        // {"Finished":{"rider_id":3}}, while Go gives just "Go".
        if constexpr (json::DeclaredRecord<Body>) {
          w.begin_object();
          w.member(name, body);
          w.end_object();
        } else {
          w.string(name);
        }
      },
      message.value);
}

// The body of the variant at `index` (its name already read).
template <class Message, std::size_t I = 0>
std::expected<Message, json::Error> read_body(std::size_t index, const json::Node& body) {
  using Body = std::variant_alternative_t<I, typename Message::Variant>;
  // Turns the runtime index into a compile-time type by trying I = 0, 1, 2 and so on. Index 2 of a
  // server message fails twice, then matches at I = 2 and reads that alternative's body.
  if (index == I) {
    if constexpr (json::DeclaredRecord<Body>) {
      auto read = json::read<Body>(body);
      if (!read) return std::unexpected(std::move(read.error()));
      return Message(std::move(*read));
    } else {
      // A variant without fields takes only a null payload; a number or object there is refused
      // rather than dropped.
      if (!body.is_null()) return std::unexpected(json::invalid_type(body, "unit variant"));
      return Message(Body{});
    }
  }
  if constexpr (I + 1 < std::variant_size_v<typename Message::Variant>) {
    return read_body<Message, I + 1>(index, body);
  } else {
    // Reached only when the index is not below the number of alternatives, as would happen if a
    // name table grew longer than its variant.
    return std::unexpected(json::Error("unknown message"));
  }
}

}  // namespace

void write_client_message_json(const ClientMessage& message, std::string& out) {
  write_message(message, client_variants, out);
}

void write_server_message_json(const ServerMessage& message, std::string& out) {
  write_message(message, server_variants, out);
}

std::string write_kit_json(const KitChoiceWire& kit) { return json::write_compact(kit); }
std::string write_route_json(const RouteWire& route) { return json::write_compact(route); }
std::string write_pacer_json(const PacerRosterEntryWire& pacer) { return json::write_compact(pacer); }
std::string write_ride_progress_json(const RideProgressWire& progress) { return json::write_compact(progress); }

// The map keeps ids unique, so no key can occur twice in the object.
std::string serialize_kits(const std::map<std::uint64_t, KitChoiceWire>& kits) {
  std::string out;
  json::append_compact(out, kits);
  return out;
}

// ===========================================================================
// Reading

std::expected<KitChoiceWire, json::Error> json_read(json::Tag<KitChoiceWire>, const json::Node& node) {
  // Irregular: the array form must list all nine numbers, though the object form may leave keys out.
  if (node.kind() == json::Kind::Array && node.items().size() != 9) {
    // Arrays of eight or ten numbers both stop here, before any field is read.
    return std::unexpected(
        json::invalid_length(node.items().size(), "struct KitChoiceWire with 9 elements", node.end()));
  }
  // Every field is declared as defaulted, so {"bike":4} gives bike 4 and zero for the other eight.
  return json::read_record<KitChoiceWire>(node);
}

// Writing turns NaN and both infinities into null, so an infinity comes back as NaN and its sign
// is lost. NaN compares unequal to itself, so callers must test for it with std::isnan.
std::expected<double, json::Error> read_real_or_null(const json::Node& node) {
  if (node.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return json::read<double>(node);
}

// Any string is handed on to from_text, so an unfamiliar reason does not fail here; a value that
// is not a string does.
std::expected<ErrorReason, json::Error> json_read(json::Tag<ErrorReason>, const json::Node& node) {
  auto text = json::read<std::string>(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return ErrorReason::from_text(std::move(*text));
}

void json_write(json::ValueWriter& w, const ErrorReason& reason) { w.string(reason.text); }

namespace {

// A view without a copy, valid only as long as the caller's bytes are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only the message text is carried over, so any detail a caller should see must already be in it.
DecodeError undecodable(const json::Error& e) { return decode::Undecodable{e.message()}; }

}  // namespace

std::expected<ServerMessage, DecodeError> read_server_message_json(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(undecodable(doc.error()));
  // Every server message carries fields: only the one-key object form is taken.
  if (doc->kind() != json::Kind::Object) {
    return std::unexpected(undecodable(json::invalid_type(*doc, "a map naming a server message").placed(doc->end())));
  }
  auto variant = json::read_variant(*doc, server_variants);
  if (!variant) return std::unexpected(undecodable(variant.error()));
  auto message = read_body<ServerMessage>(variant->index, *variant->payload);
  if (!message) return std::unexpected(undecodable(message.error()));
  // The result is a different std::expected type from `message`, so the explicit move is what
  // avoids copying the whole message, riders and all.
  return std::move(*message);
}

std::expected<ServerMessage, DecodeError> read_server_message_json(std::span<const std::uint8_t> text) {
  return read_server_message_json(as_text(text));
}

// Unlike the server reader this has no object check, because Go and Leave arrive as bare strings.
// "Go" is found at position 3 of client_variants, and read_body then builds the alternative with
// that index.
std::expected<ClientMessage, DecodeError> read_client_message_json(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(undecodable(doc.error()));
  auto variant = json::read_variant(*doc, client_variants);
  if (!variant) return std::unexpected(undecodable(variant.error()));
  auto message = read_body<ClientMessage>(variant->index, *variant->payload);
  if (!message) return std::unexpected(undecodable(message.error()));
  return std::move(*message);
}

std::expected<ClientMessage, DecodeError> read_client_message_json(std::span<const std::uint8_t> text) {
  return read_client_message_json(as_text(text));
}

// Reads a bare kit with no message around it, and reports failures in the same form as the message
// readers.
std::expected<KitChoiceWire, DecodeError> read_kit_json(std::string_view text) {
  auto kit = json::read_text<KitChoiceWire>(text);
  if (!kit) return std::unexpected(undecodable(kit.error()));
  return *kit;
}

}  // namespace quillmost::protocol
