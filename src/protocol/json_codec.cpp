#include "protocol/json_codec.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <limits>

#include "common/float_text.hpp"
#include "common/json.hpp"
#include "common/json_write.hpp"
#include "common/overload.hpp"

namespace quillmost::protocol {

// ===========================================================================
// Writing: compact, keys in declared order, straight into the output text.

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() {
    out_.push_back('{');
    first_ = true;
  }
  void end_object() {
    out_.push_back('}');
    first_ = false;
  }
  void begin_array() {
    out_.push_back('[');
    first_ = true;
  }
  void end_array() {
    out_.push_back(']');
    first_ = false;
  }
  // The key of the next member, with the separator before it when needed.
  void key(std::string_view name) {
    separate();
    json::append_string(out_, name);
    out_.push_back(':');
    first_ = true;  // the value follows directly
  }
  // Before an array element.
  void element() { separate(); }

  template <class T>
    requires std::is_integral_v<T>
  void integer(T value) {
    fmt::format_to(std::back_inserter(out_), "{}", value);
    first_ = false;
  }
  void real(double value) {
    json::append_document_real(out_, value);
    first_ = false;
  }
  void boolean(bool value) {
    out_.append(value ? "true" : "false");
    first_ = false;
  }
  void string(std::string_view value) {
    json::append_string(out_, value);
    first_ = false;
  }
  void null() {
    out_.append("null");
    first_ = false;
  }

  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    put(value);
  }
  template <class T>
  void optional_member(std::string_view name, const std::optional<T>& value) {
    if (value) member(name, *value);
  }

  template <class T>
  void put(const T& value) {
    if constexpr (std::is_same_v<T, bool>) boolean(value);
    else if constexpr (std::is_integral_v<T>) integer(value);
    else if constexpr (std::is_floating_point_v<T>) real(static_cast<double>(value));
    else string(value);
  }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

void write_kit(Writer& w, const KitChoiceWire& k) {
  w.begin_object();
  w.member("jersey", k.jersey);
  w.member("shorts", k.shorts);
  w.member("sock", k.sock);
  w.member("shoe", k.shoe);
  w.member("helmet", k.helmet);
  w.member("glasses", k.glasses);
  w.member("skin", k.skin);
  w.member("frame", k.frame);
  w.member("bike", k.bike);
  w.end_object();
}

void write_rider(Writer& w, const RiderWire& r) {
  w.begin_object();
  w.member("name", r.name);
  w.member("rider_kg", r.rider_kg);
  w.member("bike_kg", r.bike_kg);
  w.member("cda", r.cda);
  w.member("crr", r.crr);
  w.member("drivetrain_eff", r.drivetrain_eff);
  w.key("ftp_w");  // always present: null when the rider has none
  if (r.ftp_w) w.integer(*r.ftp_w);
  else w.null();
  w.key("kit");
  write_kit(w, r.kit);
  w.end_object();
}

void write_route(Writer& w, const RouteWire& route) {
  w.begin_object();
  w.member("name", route.name);
  w.key("points");
  w.begin_array();
  for (const auto& p : route.points) {
    w.element();
    w.begin_object();
    w.member("distance_m", p.distance_m);
    w.member("elevation_m", p.elevation_m);
    w.member("lat", p.lat);
    w.member("lon", p.lon);
    w.end_object();
  }
  w.end_array();
  w.member("loops", route.loops);
  w.end_object();
}

void write_pacer(Writer& w, const PacerRosterEntryWire& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("catalogue_id", p.catalogue_id);
  w.member("name", p.name);
  w.member("w_per_kg", p.w_per_kg);
  w.member("lap_duration_s", p.lap_duration_s);
  w.end_object();
}

void write_progress(Writer& w, const RideProgressWire& p) {
  w.begin_object();
  w.member("ride_xp", p.ride_xp);
  w.member("ride_cols", p.ride_cols);
  w.member("boost_percent", p.boost_percent);
  w.member("boost_remaining_s", p.boost_remaining_s);
  w.member("earning_paused", p.earning_paused);
  w.member("earning_capped", p.earning_capped);
  w.member("tow_remaining_s", p.tow_remaining_s);
  w.end_object();
}

void write_rider_state(Writer& w, const RiderStateWire& r) {
  w.begin_object();
  w.member("id", r.id);
  w.member("distance_m", r.distance_m);
  w.member("speed_ms", r.speed_ms);
  w.member("elevation_m", r.elevation_m);
  w.member("gradient", r.gradient);
  w.member("power_w", r.power_w);
  w.member("cadence_rpm", r.cadence_rpm);
  w.member("dropped", r.dropped);
  w.member("offset", r.offset);
  w.optional_member("name", r.name);
  w.optional_member("ftp_w", r.ftp_w);
  if (r.kit) {
    w.key("kit");
    write_kit(w, *r.kit);
  }
  w.optional_member("rider_level", r.rider_level);
  if (r.country) {
    w.key("country");
    w.begin_array();
    for (std::uint8_t b : *r.country) {
      w.element();
      w.integer(b);
    }
    w.end_array();
  }
  w.optional_member("w_per_kg_tenths", r.w_per_kg_tenths);
  w.optional_member("distance_ridden_m", r.distance_ridden_m);
  w.optional_member("set_mark", r.set_mark);
  w.end_object();
}

std::string_view tow_refusal_text(TowRefusal t) { return t == TowRefusal::Gone ? "gone" : "not_a_rider"; }

}  // namespace

void write_client_message_json(const ClientMessage& message, std::string& out) {
  Writer w(out);
  std::visit(Overload{
                 [&](const ClientMessage::Join& j) {
                   w.begin_object();
                   w.key("Join");
                   w.begin_object();
                   w.key("rider");
                   write_rider(w, j.rider);
                   w.member("route", j.route);
                   w.optional_member("pacer_id", j.pacer_id);
                   w.member("protocol_version", j.protocol_version);
                   w.optional_member("session_token", j.session_token);
                   w.optional_member("ticket", j.ticket);
                   w.optional_member("tow_to", j.tow_to);
                   w.end_object();
                   w.end_object();
                 },
                 [&](const ClientMessage::Input& i) {
                   w.begin_object();
                   w.key("Input");
                   w.begin_object();
                   w.member("power_w", i.power_w);
                   w.member("cadence_rpm", i.cadence_rpm);
                   w.member("tick", i.tick);
                   w.end_object();
                   w.end_object();
                 },
                 [&](const ClientMessage::RideOn& r) {
                   w.begin_object();
                   w.key("RideOn");
                   w.begin_object();
                   w.member("target", r.target);
                   w.end_object();
                   w.end_object();
                 },
                 [&](const ClientMessage::Go&) { w.string("Go"); },
                 [&](const ClientMessage::Leave&) { w.string("Leave"); },
             },
             message.value);
}

void write_server_message_json(const ServerMessage& message, std::string& out) {
  Writer w(out);
  w.begin_object();
  std::visit(Overload{
                 [&](const ServerMessage::Joined& j) {
                   w.key("Joined");
                   w.begin_object();
                   w.member("rider_id", j.rider_id);
                   w.key("route");
                   write_route(w, j.route);
                   w.key("pacers");
                   w.begin_array();
                   for (const auto& p : j.pacers) {
                     w.element();
                     write_pacer(w, p);
                   }
                   w.end_array();
                   w.member("session_token", j.session_token);
                   w.member("rider_count", j.rider_count);
                   w.member("ride_sha256", j.ride_sha256);
                   if (j.tow_refused) w.member("tow_refused", tow_refusal_text(*j.tow_refused));
                   w.member("admin", j.admin);
                   w.end_object();
                 },
                 [&](const ServerMessage::Snapshot& s) {
                   w.key("Snapshot");
                   w.begin_object();
                   w.member("tick", s.tick);
                   w.key("riders");
                   w.begin_array();
                   for (const auto& r : s.riders) {
                     w.element();
                     write_rider_state(w, r);
                   }
                   w.end_array();
                   w.member("draft_cut", s.draft_cut);
                   w.member("draft_saved_w", s.draft_saved_w);
                   w.key("progress");
                   write_progress(w, s.progress);
                   w.end_object();
                 },
                 [&](const ServerMessage::Finished& f) {
                   w.key("Finished");
                   w.begin_object();
                   w.member("rider_id", f.rider_id);
                   w.end_object();
                 },
                 [&](const ServerMessage::RideOnReceived& r) {
                   w.key("RideOnReceived");
                   w.begin_object();
                   w.member("from", r.from);
                   w.end_object();
                 },
                 [&](const ServerMessage::RiderLevelReached& r) {
                   w.key("RiderLevelReached");
                   w.begin_object();
                   w.member("level", r.level);
                   w.end_object();
                 },
                 [&](const ServerMessage::SegmentTimed& s) {
                   w.key("SegmentTimed");
                   w.begin_object();
                   w.member("segment", s.segment);
                   w.member("name", s.name);
                   w.member("elapsed_ms", s.elapsed_ms);
                   w.end_object();
                 },
                 [&](const ServerMessage::Error& e) {
                   w.key("Error");
                   w.begin_object();
                   w.member("message", e.message);
                   if (e.reason) w.member("reason", e.reason->text);
                   w.end_object();
                 },
             },
             message.value);
  w.end_object();
}

std::string write_kit_json(const KitChoiceWire& kit) {
  std::string out;
  Writer w(out);
  write_kit(w, kit);
  return out;
}

std::string write_route_json(const RouteWire& route) {
  std::string out;
  Writer w(out);
  write_route(w, route);
  return out;
}

std::string write_pacer_json(const PacerRosterEntryWire& pacer) {
  std::string out;
  Writer w(out);
  write_pacer(w, pacer);
  return out;
}

std::string write_ride_progress_json(const RideProgressWire& progress) {
  std::string out;
  Writer w(out);
  write_progress(w, progress);
  return out;
}

std::string serialize_kits(const std::map<std::uint64_t, KitChoiceWire>& kits) {
  std::string out;
  Writer w(out);
  w.begin_object();
  for (const auto& [id, kit] : kits) {
    w.key(fmt::format("{}", id));
    write_kit(w, kit);
  }
  w.end_object();
  return out;
}

// ===========================================================================
// Reading: every record through the JSON layer's record reader.

using json::Node;
using json::RecordReader;
using json::UnknownMembers;

namespace {
// The records of the protocol are objects (the kit alone also takes an array).
constexpr json::RecordOptions object_only{.array_form = false};
}  // namespace

std::expected<KitChoiceWire, json::Error> json_read(json::Tag<KitChoiceWire>, const Node& node) {
  // The array form lists all nine numbers; only the object form may leave keys out.
  if (node.kind() == json::Kind::Array && node.items().size() != 9) {
    return std::unexpected(
        json::invalid_length(node.items().size(), "struct KitChoiceWire with 9 elements", node.end()));
  }
  RecordReader r(node, "struct KitChoiceWire", json::RecordOptions{.array_form = true});
  KitChoiceWire k;
  r.defaulted("jersey", k.jersey, 0);
  r.defaulted("shorts", k.shorts, 0);
  r.defaulted("sock", k.sock, 0);
  r.defaulted("shoe", k.shoe, 0);
  r.defaulted("helmet", k.helmet, 0);
  r.defaulted("glasses", k.glasses, 0);
  r.defaulted("skin", k.skin, 0);
  r.defaulted("frame", k.frame, 0);
  r.defaulted("bike", k.bike, 0);
  return r.finish(UnknownMembers::Skip, std::move(k));
}

namespace {

// A float the writer sent as null because it was not finite reads back as NaN.
std::expected<double, json::Error> read_real_or_null(const Node& node) {
  if (node.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return json::read<double>(node);
}

}  // namespace

std::expected<RiderWire, json::Error> json_read(json::Tag<RiderWire>, const Node& node) {
  RecordReader r(node, "struct RiderWire", object_only);
  RiderWire w;
  r.required("name", w.name);
  r.required_with("rider_kg", w.rider_kg, read_real_or_null);
  r.required_with("bike_kg", w.bike_kg, read_real_or_null);
  r.required_with("cda", w.cda, read_real_or_null);
  r.required_with("crr", w.crr, read_real_or_null);
  r.required_with("drivetrain_eff", w.drivetrain_eff, read_real_or_null);
  r.optional("ftp_w", w.ftp_w);
  r.required("kit", w.kit);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<RiderStateWire, json::Error> json_read(json::Tag<RiderStateWire>, const Node& node) {
  RecordReader r(node, "struct RiderStateWire", object_only);
  RiderStateWire s;
  r.required("id", s.id);
  r.required("distance_m", s.distance_m);
  r.required("speed_ms", s.speed_ms);
  r.required("elevation_m", s.elevation_m);
  r.required("gradient", s.gradient);
  r.required("power_w", s.power_w);
  r.required("cadence_rpm", s.cadence_rpm);
  r.defaulted("dropped", s.dropped, false);
  r.defaulted("offset", s.offset, 0.0F);
  r.optional("name", s.name);
  r.optional("ftp_w", s.ftp_w);
  r.optional("kit", s.kit);
  r.optional("rider_level", s.rider_level);
  r.optional("country", s.country);
  r.optional("w_per_kg_tenths", s.w_per_kg_tenths);
  r.optional("distance_ridden_m", s.distance_ridden_m);
  r.optional("set_mark", s.set_mark);
  return r.finish(UnknownMembers::Skip, std::move(s));
}

std::expected<RideProgressWire, json::Error> json_read(json::Tag<RideProgressWire>, const Node& node) {
  RecordReader r(node, "struct RideProgressWire", object_only);
  RideProgressWire p;
  r.required("ride_xp", p.ride_xp);
  r.required("ride_cols", p.ride_cols);
  r.required("boost_percent", p.boost_percent);
  r.required("boost_remaining_s", p.boost_remaining_s);
  r.required("earning_paused", p.earning_paused);
  r.required("earning_capped", p.earning_capped);
  r.defaulted("tow_remaining_s", p.tow_remaining_s, 0);
  return r.finish(UnknownMembers::Skip, std::move(p));
}

std::expected<RoutePointWire, json::Error> json_read(json::Tag<RoutePointWire>, const Node& node) {
  RecordReader r(node, "struct RoutePointWire", object_only);
  RoutePointWire p;
  r.required("distance_m", p.distance_m);
  r.required("elevation_m", p.elevation_m);
  r.required("lat", p.lat);
  r.required("lon", p.lon);
  return r.finish(UnknownMembers::Skip, std::move(p));
}

std::expected<RouteWire, json::Error> json_read(json::Tag<RouteWire>, const Node& node) {
  RecordReader r(node, "struct RouteWire", object_only);
  RouteWire route;
  r.required("name", route.name);
  r.required("points", route.points);
  r.required("loops", route.loops);
  return r.finish(UnknownMembers::Skip, std::move(route));
}

std::expected<PacerRosterEntryWire, json::Error> json_read(json::Tag<PacerRosterEntryWire>,
                                                           const Node& node) {
  RecordReader r(node, "struct PacerRosterEntryWire", object_only);
  PacerRosterEntryWire p;
  r.required("id", p.id);
  r.required("catalogue_id", p.catalogue_id);
  r.required("name", p.name);
  r.required("w_per_kg", p.w_per_kg);
  r.required("lap_duration_s", p.lap_duration_s);
  return r.finish(UnknownMembers::Skip, std::move(p));
}

std::expected<TowRefusal, json::Error> json_read(json::Tag<TowRefusal>, const Node& node) {
  static constexpr std::array<std::pair<std::string_view, TowRefusal>, 2> names{
      {{"gone", TowRefusal::Gone}, {"not_a_rider", TowRefusal::NotARider}}};
  if (node.kind() != json::Kind::String) return std::unexpected(json::invalid_type(node, "a tow refusal"));
  return json::read_enum<TowRefusal>(node, names);
}

std::expected<ErrorReason, json::Error> json_read(json::Tag<ErrorReason>, const Node& node) {
  auto text = json::read<std::string>(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return ErrorReason::from_text(std::move(*text));
}

namespace {

constexpr std::array<std::string_view, 7> server_variants{
    "Joined", "Snapshot", "Finished", "RideOnReceived", "RiderLevelReached", "SegmentTimed", "Error"};
constexpr std::array<std::string_view, 5> client_variants{"Join", "Input", "RideOn", "Go", "Leave"};

std::expected<ServerMessage, json::Error> read_server_variant(std::size_t index, const Node& v) {
  switch (index) {
    case 0: {
      RecordReader r(v, "struct variant ServerMessage::Joined", object_only);
      ServerMessage::Joined j;
      r.required("rider_id", j.rider_id);
      r.required("route", j.route);
      r.required("pacers", j.pacers);
      r.defaulted("session_token", j.session_token, std::string());
      r.defaulted("rider_count", j.rider_count, 0U);
      r.defaulted("ride_sha256", j.ride_sha256, std::string());
      r.optional("tow_refused", j.tow_refused);
      r.defaulted("admin", j.admin, false);
      return r.finish(UnknownMembers::Skip, ServerMessage(std::move(j)));
    }
    case 1: {
      RecordReader r(v, "struct variant ServerMessage::Snapshot", object_only);
      ServerMessage::Snapshot s;
      r.required("tick", s.tick);
      r.required("riders", s.riders);
      r.defaulted("draft_cut", s.draft_cut, 0);
      r.defaulted("draft_saved_w", s.draft_saved_w, 0);
      r.defaulted("progress", s.progress, RideProgressWire{});
      return r.finish(UnknownMembers::Skip, ServerMessage(std::move(s)));
    }
    case 2: {
      RecordReader r(v, "struct variant ServerMessage::Finished", object_only);
      ServerMessage::Finished f;
      r.required("rider_id", f.rider_id);
      return r.finish(UnknownMembers::Skip, ServerMessage(f));
    }
    case 3: {
      RecordReader r(v, "struct variant ServerMessage::RideOnReceived", object_only);
      ServerMessage::RideOnReceived m;
      r.required("from", m.from);
      return r.finish(UnknownMembers::Skip, ServerMessage(m));
    }
    case 4: {
      RecordReader r(v, "struct variant ServerMessage::RiderLevelReached", object_only);
      ServerMessage::RiderLevelReached m;
      r.required("level", m.level);
      return r.finish(UnknownMembers::Skip, ServerMessage(m));
    }
    case 5: {
      RecordReader r(v, "struct variant ServerMessage::SegmentTimed", object_only);
      ServerMessage::SegmentTimed m;
      r.required("segment", m.segment);
      r.required("name", m.name);
      r.required("elapsed_ms", m.elapsed_ms);
      return r.finish(UnknownMembers::Skip, ServerMessage(std::move(m)));
    }
    default: {
      RecordReader r(v, "struct variant ServerMessage::Error", object_only);
      ServerMessage::Error m;
      r.required("message", m.message);
      r.optional("reason", m.reason);
      return r.finish(UnknownMembers::Skip, ServerMessage(std::move(m)));
    }
  }
}

std::expected<ClientMessage, json::Error> read_client_variant(std::size_t index, const Node& v) {
  switch (index) {
    case 0: {
      RecordReader r(v, "struct variant ClientMessage::Join", object_only);
      ClientMessage::Join j;
      r.required("rider", j.rider);
      r.required("route", j.route);
      r.optional("pacer_id", j.pacer_id);
      r.required("protocol_version", j.protocol_version);
      r.optional("session_token", j.session_token);
      r.optional("ticket", j.ticket);
      r.optional("tow_to", j.tow_to);
      return r.finish(UnknownMembers::Skip, ClientMessage(std::move(j)));
    }
    case 1: {
      RecordReader r(v, "struct variant ClientMessage::Input", object_only);
      ClientMessage::Input i;
      r.required("power_w", i.power_w);
      r.required("cadence_rpm", i.cadence_rpm);
      r.required("tick", i.tick);
      return r.finish(UnknownMembers::Skip, ClientMessage(i));
    }
    case 2: {
      RecordReader r(v, "struct variant ClientMessage::RideOn", object_only);
      ClientMessage::RideOn m;
      r.required("target", m.target);
      return r.finish(UnknownMembers::Skip, ClientMessage(m));
    }
    case 3:
    case 4:
      if (!v.is_null()) return std::unexpected(json::invalid_type(v, "unit variant"));
      return index == 3 ? ClientMessage(ClientMessage::Go{}) : ClientMessage(ClientMessage::Leave{});
    default:
      return std::unexpected(json::Error("unknown client message"));
  }
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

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
  auto message = read_server_variant(variant->index, *variant->payload);
  if (!message) return std::unexpected(undecodable(message.error()));
  return std::move(*message);
}

std::expected<ServerMessage, DecodeError> read_server_message_json(std::span<const std::uint8_t> text) {
  return read_server_message_json(as_text(text));
}

std::expected<ClientMessage, DecodeError> read_client_message_json(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(undecodable(doc.error()));
  auto variant = json::read_variant(*doc, client_variants);
  if (!variant) return std::unexpected(undecodable(variant.error()));
  auto message = read_client_variant(variant->index, *variant->payload);
  if (!message) return std::unexpected(undecodable(message.error()));
  return std::move(*message);
}

std::expected<ClientMessage, DecodeError> read_client_message_json(std::span<const std::uint8_t> text) {
  return read_client_message_json(as_text(text));
}

std::expected<KitChoiceWire, DecodeError> read_kit_json(std::string_view text) {
  auto kit = json::read_text<KitChoiceWire>(text);
  if (!kit) return std::unexpected(undecodable(kit.error()));
  return *kit;
}

}  // namespace quillmost::protocol
