#include "world_editor/edit_layer.hpp"

#include <charconv>
#include <limits>

namespace quillmost::world_editor {

namespace {

using json::Node;
using json::RecordReader;
using json::UnknownMembers;
using Error = json::Error;

// Records with kept keys are objects only; the fixed ones also arrays.
constexpr json::RecordOptions objects_only{.array_form = false};

constexpr std::array<std::string_view, 8> roof_shape_names = {"flat", "hipped", "gabled", "mono_pitch",
                                                              "dome", "cone",   "onion",  "pyramidal"};
constexpr std::array<std::string_view, 3> building_form_names = {"freestanding", "semi", "terraced"};
constexpr std::array<std::string_view, 32> use_class_names = {
    "unknown",    "residential", "house",   "apartments", "mixed",     "commercial", "office",     "retail",
    "hospitality", "industrial", "storage", "civic",      "education", "health",     "culture",    "worship",
    "sport",      "ancillary",   "garage",  "canopy",     "outbuilding", "structure", "tower",     "mast",
    "chimney",    "crane",       "tank",    "grandstand", "wall",      "monument",   "bridge",     "waterworks"};
constexpr std::array<std::string_view, 3> road_surface_names = {"asphalt", "gravel", "cobbles"};
constexpr std::array<std::string_view, 6> bridge_kind_names = {"steel_girder", "haunched_beam", "stone_arch",
                                                               "tied_arch",    "steel_truss",   "deck_arch"};
constexpr std::array<std::string_view, 3> edge_kind_names = {"quay", "natural", "pitched_stone"};
constexpr std::array<std::string_view, 14> cover_class_names = {"water", "wetland", "forest", "scrub", "grass",
                                                                "farmland", "bare", "rock", "snow", "built",
                                                                "paved", "sand", "lawn", "schist"};
constexpr std::array<std::string_view, 3> ring_kind_names = {"near", "mid", "far"};
constexpr std::array<std::string_view, 2> segment_kind_names = {"climb", "sprint"};

template <class E, std::size_t N>
std::expected<E, Error> read_named(const Node& node, const std::array<std::string_view, N>& names) {
  auto index = json::read_variant_index(node, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// A signed 64-bit id written as text: an optional sign, then digits.
std::expected<Id, std::string> parse_id(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (error == std::errc::result_out_of_range || magnitude > limit) {
    return std::unexpected(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  }
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<Id>::min() : -static_cast<Id>(magnitude);
  return static_cast<Id>(magnitude);
}

std::expected<Id, Error> read_id_text(const Node& node) {
  if (node.kind() != json::Kind::String) return std::unexpected(json::invalid_type(node, "a string"));
  auto id = parse_id(node.string());
  if (!id) return std::unexpected(Error(id.error()));
  return *id;
}

// A key as JSON writes an integer: an optional "-", digits without a leading
// zero, within 64 bits.
std::optional<Id> map_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  auto id = parse_id(key);
  if (!id || key.front() == '+') return std::nullopt;
  return *id;
}

template <class T, class F>
std::expected<std::map<Id, T>, Error> read_id_map(const Node& node, F&& value) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  std::map<Id, T> out;
  for (const json::Member& m : node.members()) {
    const auto id = map_key(m.key);
    if (!id) return std::unexpected(Error("invalid value: expected key to be a number in quotes"));
    auto v = value(m.value);
    if (!v) return std::unexpected(std::move(v.error()));
    out.insert_or_assign(*id, std::move(*v));
  }
  return out;
}

template <class F>
auto list_of(F&& item) {
  return [item](const Node& node) -> std::expected<std::vector<std::decay_t<decltype(*item(node))>>, Error> {
    using T = std::decay_t<decltype(*item(node))>;
    if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
    std::vector<T> out;
    for (const Node& n : node.items()) {
      auto v = item(n);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  };
}

// A layer that is one list under one key, and its kept keys.
template <class Layer, class Item>
std::expected<Layer, Error> list_layer(const Node& node, std::string_view expecting, std::string_view key,
                                       std::vector<Item> Layer::*list) {
  RecordReader r(node, expecting, objects_only);
  Layer layer;
  r.defaulted(key, layer.*list, std::vector<Item>{});
  r.rest(layer.extra);
  return r.finish(UnknownMembers::Skip, std::move(layer));
}

}  // namespace

std::string_view use_class_name(UseClass value) { return use_class_names.at(static_cast<std::size_t>(value)); }
std::string_view cover_class_name(CoverClass value) { return cover_class_names.at(static_cast<std::size_t>(value)); }

// Enumerations.
std::expected<RoofShape, Error> json_read(json::Tag<RoofShape>, const Node& n) { return read_named<RoofShape>(n, roof_shape_names); }
std::expected<BuildingForm, Error> json_read(json::Tag<BuildingForm>, const Node& n) {
  return read_named<BuildingForm>(n, building_form_names);
}
std::expected<UseClass, Error> json_read(json::Tag<UseClass>, const Node& n) { return read_named<UseClass>(n, use_class_names); }
std::expected<RoadSurface, Error> json_read(json::Tag<RoadSurface>, const Node& n) {
  return read_named<RoadSurface>(n, road_surface_names);
}
std::expected<BridgeKind, Error> json_read(json::Tag<BridgeKind>, const Node& n) { return read_named<BridgeKind>(n, bridge_kind_names); }
std::expected<EdgeKind, Error> json_read(json::Tag<EdgeKind>, const Node& n) { return read_named<EdgeKind>(n, edge_kind_names); }
std::expected<CoverClass, Error> json_read(json::Tag<CoverClass>, const Node& n) { return read_named<CoverClass>(n, cover_class_names); }
std::expected<RingKind, Error> json_read(json::Tag<RingKind>, const Node& n) { return read_named<RingKind>(n, ring_kind_names); }
std::expected<SegmentKind, Error> json_read(json::Tag<SegmentKind>, const Node& n) {
  return read_named<SegmentKind>(n, segment_kind_names);
}

std::expected<Position, Error> json_read(json::Tag<Position>, const Node& node) {
  RecordReader r(node, "struct Position");
  Position p;
  r.required("lat", p.lat);
  r.required("lon", p.lon);
  return r.finish(UnknownMembers::Skip, std::move(p));
}

std::expected<AddedBuilding, Error> json_read(json::Tag<AddedBuilding>, const Node& node) {
  RecordReader r(node, "struct AddedBuilding", objects_only);
  AddedBuilding b;
  r.required("footprint", b.footprint);
  r.required("height_m", b.height_m);
  r.required("roof_shape", b.roof_shape);
  r.defaulted("form", b.form, BuildingForm::Freestanding);
  r.defaulted("use_class", b.use_class, UseClass{});
  r.rest(b.extra);
  return r.finish(UnknownMembers::Skip, std::move(b));
}

std::expected<Buildings, Error> json_read(json::Tag<Buildings>, const Node& node) {
  RecordReader r(node, "struct Buildings", objects_only);
  Buildings b;
  r.defaulted_with("removed", b.removed, std::vector<Id>{}, list_of(read_id_text));
  r.defaulted("added", b.added, std::vector<AddedBuilding>{});
  r.defaulted_with("height_m", b.height_m, std::map<Id, double>{},
                   [](const Node& n) { return read_id_map<double>(n, [](const Node& v) { return json::read<double>(v); }); });
  r.defaulted_with("roof_shape", b.roof_shape, std::map<Id, RoofShape>{},
                   [](const Node& n) { return read_id_map<RoofShape>(n, [](const Node& v) { return json::read<RoofShape>(v); }); });
  r.defaulted_with("form", b.form, std::map<Id, BuildingForm>{}, [](const Node& n) {
    return read_id_map<BuildingForm>(n, [](const Node& v) { return json::read<BuildingForm>(v); });
  });
  r.defaulted_with("use_class", b.use_class, std::map<Id, UseClass>{},
                   [](const Node& n) { return read_id_map<UseClass>(n, [](const Node& v) { return json::read<UseClass>(v); }); });
  r.rest(b.extra);
  return r.finish(UnknownMembers::Skip, std::move(b));
}

std::expected<Props, Error> json_read(json::Tag<Props>, const Node& node) {
  RecordReader r(node, "struct Props", objects_only);
  Props p;
  r.rest(p.extra);
  return r.finish(UnknownMembers::Skip, std::move(p));
}

std::expected<AddedWay, Error> json_read(json::Tag<AddedWay>, const Node& node) {
  RecordReader r(node, "struct AddedWay", objects_only);
  AddedWay w;
  r.required_with("id", w.id, read_id_text);
  r.required("polyline", w.polyline);
  r.required("width_m", w.width_m);
  r.required("surface", w.surface);
  r.required("class", w.class_);
  r.optional("name", w.name);
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<ReshapedWay, Error> json_read(json::Tag<ReshapedWay>, const Node& node) {
  RecordReader r(node, "struct ReshapedWay", objects_only);
  ReshapedWay w;
  r.required_with("id", w.id, read_id_text);
  r.required("at", w.at);
  r.required("polyline", w.polyline);
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<Ways, Error> json_read(json::Tag<Ways>, const Node& node) {
  RecordReader r(node, "struct Ways", objects_only);
  Ways w;
  r.defaulted("added", w.added, std::vector<AddedWay>{});
  r.defaulted("reshaped", w.reshaped, std::vector<ReshapedWay>{});
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<Span, Error> json_read(json::Tag<Span>, const Node& node) {
  RecordReader r(node, "struct Span", objects_only);
  Span s;
  r.required("from", s.from);
  r.required("to", s.to);
  r.optional("bridge", s.bridge);
  r.optional("tunnel", s.tunnel);
  r.optional("width_m", s.width_m);
  r.optional("surface", s.surface);
  r.optional("markings", s.markings);
  r.optional("deleted", s.deleted);
  r.rest(s.extra);
  return r.finish(UnknownMembers::Skip, std::move(s));
}

std::expected<BridgeKindEdit, Error> json_read(json::Tag<BridgeKindEdit>, const Node& node) {
  RecordReader r(node, "struct BridgeKindEdit", objects_only);
  BridgeKindEdit e;
  r.required("at", e.at);
  r.optional("kind", e.kind);
  r.rest(e.extra);
  return r.finish(UnknownMembers::Skip, std::move(e));
}

std::expected<Bridges, Error> json_read(json::Tag<Bridges>, const Node& node) {
  return list_layer(node, "struct Bridges", "kinds", &Bridges::kinds);
}

std::expected<BankKindEdit, Error> json_read(json::Tag<BankKindEdit>, const Node& node) {
  RecordReader r(node, "struct BankKindEdit", objects_only);
  BankKindEdit e;
  r.required("from", e.from);
  r.required("to", e.to);
  r.required("kind", e.kind);
  r.rest(e.extra);
  return r.finish(UnknownMembers::Skip, std::move(e));
}

std::expected<Banks, Error> json_read(json::Tag<Banks>, const Node& node) {
  return list_layer(node, "struct Banks", "kinds", &Banks::kinds);
}

std::expected<AddedWater, Error> json_read(json::Tag<AddedWater>, const Node& node) {
  RecordReader r(node, "struct AddedWater", objects_only);
  AddedWater w;
  r.required("polygon", w.polygon);
  r.optional("level_m", w.level_m);
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<WaterLevel, Error> json_read(json::Tag<WaterLevel>, const Node& node) {
  RecordReader r(node, "struct WaterLevel", objects_only);
  WaterLevel w;
  r.required("at", w.at);
  r.required("level_m", w.level_m);
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<Water, Error> json_read(json::Tag<Water>, const Node& node) {
  RecordReader r(node, "struct Water", objects_only);
  Water w;
  r.defaulted("added", w.added, std::vector<AddedWater>{});
  r.defaulted("removed", w.removed, std::vector<PointPair>{});
  r.defaulted("level_m", w.level_m, std::vector<WaterLevel>{});
  r.rest(w.extra);
  return r.finish(UnknownMembers::Skip, std::move(w));
}

std::expected<CoverRun, Error> json_read(json::Tag<CoverRun>, const Node& node) {
  static constexpr std::string_view expected = "a tuple of size 3";
  if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, expected));
  const auto& items = node.items();
  CoverRun run;
  if (items.size() > 0) {
    QUILLMOST_TRY(first, json::read<std::uint32_t>(items[0]));
    run.first = first;
  }
  if (items.size() > 1) {
    QUILLMOST_TRY(second, json::read<std::uint32_t>(items[1]));
    run.second = second;
  }
  if (items.size() > 2) {
    QUILLMOST_TRY(cover_class, json::read<CoverClass>(items[2]));
    run.cover_class = cover_class;
  }
  if (auto fault = json::detail::check_length(node, 3, expected)) return std::unexpected(std::move(*fault));
  return run;
}

std::expected<CoverTileEdit, Error> json_read(json::Tag<CoverTileEdit>, const Node& node) {
  RecordReader r(node, "struct CoverTileEdit", objects_only);
  CoverTileEdit t;
  r.required("kind", t.kind);
  r.required("tile_x", t.tile_x);
  r.required("tile_z", t.tile_z);
  r.required("runs", t.runs);
  r.rest(t.extra);
  return r.finish(UnknownMembers::Skip, std::move(t));
}

std::expected<Cover, Error> json_read(json::Tag<Cover>, const Node& node) {
  return list_layer(node, "struct Cover", "tiles", &Cover::tiles);
}

std::expected<TerrainNode, Error> json_read(json::Tag<TerrainNode>, const Node& node) {
  RecordReader r(node, "struct TerrainNode");
  TerrainNode t;
  r.required("band", t.band);
  r.required("node_x", t.node_x);
  r.required("node_z", t.node_z);
  r.required("spacing_m", t.spacing_m);
  r.required("change_m", t.change_m);
  return r.finish(UnknownMembers::Skip, std::move(t));
}

std::expected<Terrain, Error> json_read(json::Tag<Terrain>, const Node& node) {
  return list_layer(node, "struct Terrain", "nodes", &Terrain::nodes);
}

std::expected<Road, Error> json_read(json::Tag<Road>, const Node& node) {
  return list_layer(node, "struct Road", "spans", &Road::spans);
}

std::expected<RouteLeg, Error> json_read(json::Tag<RouteLeg>, const Node& node) {
  RecordReader r(node, "struct RouteLeg", objects_only);
  RouteLeg leg;
  r.required("from", leg.from);
  r.required("to", leg.to);
  r.optional_with("id", leg.id, read_id_text);
  r.optional("at", leg.at);
  r.rest(leg.extra);
  return r.finish(UnknownMembers::Skip, std::move(leg));
}

std::expected<Route, Error> json_read(json::Tag<Route>, const Node& node) {
  return list_layer(node, "struct Route", "legs", &Route::legs);
}

std::expected<AddedSegment, Error> json_read(json::Tag<AddedSegment>, const Node& node) {
  RecordReader r(node, "struct AddedSegment", objects_only);
  AddedSegment s;
  r.required("name", s.name);
  r.required("kind", s.kind);
  r.required("from", s.from);
  r.required("to", s.to);
  r.rest(s.extra);
  return r.finish(UnknownMembers::Skip, std::move(s));
}

std::expected<AuthoredSegments, Error> json_read(json::Tag<AuthoredSegments>, const Node& node) {
  return list_layer(node, "struct AuthoredSegments", "added", &AuthoredSegments::added);
}

std::expected<BakedFrom, Error> json_read(json::Tag<BakedFrom>, const Node& node) {
  RecordReader r(node, "struct BakedFrom", objects_only);
  BakedFrom b;
  r.required("bake_version", b.bake_version);
  r.required("world_sha256", b.world_sha256);
  r.rest(b.extra);
  return r.finish(UnknownMembers::Skip, std::move(b));
}

std::expected<EditLayer, Error> json_read(json::Tag<EditLayer>, const Node& node) {
  RecordReader r(node, "struct EditLayer", objects_only);
  EditLayer e;
  r.required("version", e.version);
  r.required("route_id", e.route_id);
  r.optional("baked_from", e.baked_from);
  r.defaulted("buildings", e.buildings, Buildings{});
  r.defaulted("props", e.props, Props{});
  r.defaulted("water", e.water, Water{});
  r.defaulted("cover", e.cover, Cover{});
  r.defaulted("road", e.road, Road{});
  r.defaulted("terrain", e.terrain, Terrain{});
  r.defaulted("ways", e.ways, Ways{});
  r.defaulted("route", e.route, Route{});
  r.defaulted("bridges", e.bridges, Bridges{});
  r.defaulted("banks", e.banks, Banks{});
  r.defaulted("segments", e.segments, AuthoredSegments{});
  r.rest(e.extra);
  return r.finish(UnknownMembers::Skip, std::move(e));
}

std::expected<Position, std::string> position_from_value(const nlohmann::json& value) {
  auto p = json::read_value<Position>(value);
  if (!p) return std::unexpected(p.error().message());
  return *p;
}

std::expected<EditLayer, std::string> edit_layer_from_value(const nlohmann::json& value) {
  auto e = json::read_value<EditLayer>(value);
  if (!e) return std::unexpected(e.error().message());
  return std::move(*e);
}

}  // namespace quillmost::world_editor
