/*
 * Turns a parsed edit-layer JSON document into the C++ structs, mostly by describing them instead
 * of parsing by hand. Each json_record overload lists the JSON keys of one struct and the members
 * they fill, and the json_enum overloads pair texts with enum values; the json library finds both
 * through a tag. A read starts at edit_layer_from_value or position_from_value, goes through
 * json_read for the outer type and follows the descriptions down into the nested records.
 * Hand-written code covers what a description can't express: 64-bit ids held as text, maps keyed
 * by ids, and the cover run tuple. Faults come back as std::expected values, and the two outer
 * functions turn them into WorldEditorError.
 */
#include "world_editor/edit_layer.hpp"

#include <charconv>
#include <limits>

#include "common/json_record.hpp"

namespace quillmost::world_editor {

namespace {

using json::Node;
using json::UnknownMembers;
using Error = json::Error;

// Position is meaning here: "house" stands at index 2, so it is code 2. Inserting or reordering a
// name shifts the codes after it, both for reading and for use_class_name. The size is fixed at
// 32, so a dropped name would still compile and leave an empty text at the end.
constexpr std::array<std::string_view, 32> use_class_names = {
    "unknown",    "residential", "house",   "apartments", "mixed",     "commercial", "office",     "retail",
    "hospitality", "industrial", "storage", "civic",      "education", "health",     "culture",    "worship",
    "sport",      "ancillary",   "garage",  "canopy",     "outbuilding", "structure", "tower",     "mast",
    "chimney",    "crane",       "tank",    "grandstand", "wall",      "monument",   "bridge",     "waterworks"};
// Indexed by code like the table above, from "water" at 0 to "schist" at 13. New classes belong at
// the end, with the size raised to match.
constexpr std::array<std::string_view, 14> cover_class_names = {"water", "wetland", "forest", "scrub", "grass",
                                                                "farmland", "bare", "rock", "snow", "built",
                                                                "paved", "sand", "lawn", "schist"};

// The enumerations whose values are the world file's codes: name i is code i.
template <class E, std::size_t N>
constexpr std::array<std::pair<std::string_view, E>, N> coded(const std::array<std::string_view, N>& names) {
  std::array<std::pair<std::string_view, E>, N> out{};
  // The cast is well defined although UseClass and CoverClass declare no enumerators, because
  // their underlying type is fixed and holds 0 to 255. For the use classes, i = 2 gives the pair
  // {"house", code 2}.
  for (std::size_t i = 0; i < N; ++i) out[i] = {names[i], static_cast<E>(i)};
  return out;
}

// A signed 64-bit id written as text: an optional sign, then digits.
std::expected<Id, WorldEditorError> parse_id(std::string_view text) {
  using Failed = std::unexpected<WorldEditorError>;
  if (text.empty()) return Failed(WorldEditorError("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = text;
  // The sign is taken off by hand because std::from_chars accepts no "+", and no "-" either for an
  // unsigned target.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Reached by a lone "+" or "-", which is a bad digit and not an empty string.
  if (digits.empty()) return Failed(WorldEditorError("invalid digit found in string"));
  // Checking every character first leaves overflow as the one way from_chars can fail below, which
  // is why `end` needs no look.
  for (const char c : digits) {
    if (c < '0' || c > '9') return Failed(WorldEditorError("invalid digit found in string"));
  }
  // Unsigned, because the lowest Id has magnitude 2^63, one more than a signed 64-bit value can
  // hold.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The range is lopsided: 9223372036854775808 is allowed after "-", but 9223372036854775807 is
  // the most without it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  // Both tests are needed. Past 64 bits from_chars leaves magnitude at 0, which would pass the
  // limit test; between 2^63 and 2^64 - 1 it succeeds and the limit test catches the value.
  if (error == std::errc::result_out_of_range || magnitude > limit) {
    return Failed(WorldEditorError(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type"));
  }
  // The lowest Id is returned as a constant because its magnitude has no positive Id to negate.
  // Other values are cast first and then negated, so "-5" goes from 5 to -5 and "-0" gives 0.
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<Id>::min() : -static_cast<Id>(magnitude);
  return static_cast<Id>(magnitude);
}

// Ids travel as JSON strings.
std::expected<Id, Error> read_id_text(const Node& node) {
  // A JSON number is refused even when it would fit; ids have to come as text, which keeps all 64
  // bits where a double would round above 2^53.
  if (node.kind() != json::Kind::String) return std::unexpected(json::invalid_type(node, "a string"));
  auto id = parse_id(node.string());
  // The parser's message is carried over word for word into the JSON error type.
  if (!id) return std::unexpected(Error(id.error().message()));
  return *id;
}

// Order and duplicates are kept as they come, and an empty array gives an empty list.
std::expected<std::vector<Id>, Error> read_id_texts(const Node& node) {
  if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<Id> out;
  for (const Node& n : node.items()) {
    QUILLMOST_TRY(id, read_id_text(n));
    out.push_back(id);
  }
  return out;
}

// Writing normalises: "+7" and "007" both read as 7 and go out as "7".
void write_id_text(json::ValueWriter& w, const Id& id) { w.string(std::to_string(id)); }
// An absent id is written as an explicit null, which matches the "string | null" type given for
// the leg's id.
void write_optional_id_text(json::ValueWriter& w, const std::optional<Id>& id) {
  if (id) {
    write_id_text(w, *id);
  } else {
    w.null();
  }
}
void write_id_texts(json::ValueWriter& w, const std::vector<Id>& ids) {
  w.begin_array();
  for (const Id id : ids) write_id_text(w, id);
  w.end_array();
}

// A key as JSON writes an integer: an optional "-", digits without a leading
// zero, within 64 bits.
std::optional<Id> map_key(std::string_view key) {
  // Stricter than parse_id, which takes "+7" and "007"; neither is accepted as a key. The sign is
  // skipped only for the checks here, and the whole key goes to parse_id later.
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // A single "0" passes, while "07" and "-07" do not. "-0" passes as well and gives id 0.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  // Catches what the first-digit tests let through, such as "1a" or a number beyond 64 bits. Its
  // message is dropped, since read_id_map has one message for all bad keys.
  auto id = parse_id(key);
  if (!id || key.front() == '+') return std::nullopt;
  return *id;
}

// An object keyed by ids; the map's own keys are numbers written as text.
template <class T>
std::expected<std::map<Id, T>, Error> read_id_map(const Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  std::map<Id, T> out;
  for (const json::Member& m : node.members()) {
    const auto id = map_key(m.key);
    if (!id) return std::unexpected(Error("invalid value: expected key to be a number in quotes"));
    // The value is read after its key has been accepted, so a member with both a bad key and a bad
    // value reports the key.
    QUILLMOST_TRY(v, json::read<T>(m.value));
    // Two different key texts can name one id, as "0" and "-0" do; the member visited later then
    // replaces the earlier one.
    out.insert_or_assign(*id, std::move(v));
  }
  return out;
}

}  // namespace

// The enum can hold codes up to 255, so at() matters: a value of 32 or more throws
// std::out_of_range instead of reading past the table.
std::string_view use_class_name(UseClass value) { return use_class_names.at(static_cast<std::size_t>(value)); }
// Throws in the same way for codes from 14 up.
std::string_view cover_class_name(CoverClass value) { return cover_class_names.at(static_cast<std::size_t>(value)); }

// Enumerations.
constexpr auto json_enum(json::Tag<RoofShape>) {
  // Texts are paired with enumerators by name, so the JSON spelling does not depend on the enum's
  // order, unlike the coded tables above.
  return json::enumeration<RoofShape>(
      "RoofShape", {{"flat", RoofShape::Flat}, {"hipped", RoofShape::Hipped}, {"gabled", RoofShape::Gabled},
                    {"mono_pitch", RoofShape::MonoPitch}, {"dome", RoofShape::Dome}, {"cone", RoofShape::Cone},
                    {"onion", RoofShape::Onion}, {"pyramidal", RoofShape::Pyramidal}});
}
constexpr auto json_enum(json::Tag<BuildingForm>) {
  return json::enumeration<BuildingForm>("BuildingForm", {{"freestanding", BuildingForm::Freestanding},
                                                          {"semi", BuildingForm::Semi},
                                                          {"terraced", BuildingForm::Terraced}});
}
constexpr auto json_enum(json::Tag<UseClass>) {
  // Built from the same table as use_class_name, so the text read from JSON and the name given
  // back for a value cannot drift apart.
  return json::enumeration<UseClass>("UseClass", coded<UseClass>(use_class_names));
}
constexpr auto json_enum(json::Tag<RoadSurface>) {
  return json::enumeration<RoadSurface>(
      "RoadSurface",
      {{"asphalt", RoadSurface::Asphalt}, {"gravel", RoadSurface::Gravel}, {"cobbles", RoadSurface::Cobbles}});
}
constexpr auto json_enum(json::Tag<BridgeKind>) {
  return json::enumeration<BridgeKind>(
      "BridgeKind", {{"steel_girder", BridgeKind::SteelGirder}, {"haunched_beam", BridgeKind::HaunchedBeam},
                     {"stone_arch", BridgeKind::StoneArch}, {"tied_arch", BridgeKind::TiedArch},
                     {"steel_truss", BridgeKind::SteelTruss}, {"deck_arch", BridgeKind::DeckArch}});
}
constexpr auto json_enum(json::Tag<EdgeKind>) {
  return json::enumeration<EdgeKind>(
      "EdgeKind",
      {{"quay", EdgeKind::Quay}, {"natural", EdgeKind::Natural}, {"pitched_stone", EdgeKind::PitchedStone}});
}
constexpr auto json_enum(json::Tag<CoverClass>) {
  return json::enumeration<CoverClass>("CoverClass", coded<CoverClass>(cover_class_names));
}
// Shared by two records: the `kind` of a cover tile edit and the `band` of a terrain node.
constexpr auto json_enum(json::Tag<RingKind>) {
  return json::enumeration<RingKind>("RingKind",
                                     {{"near", RingKind::Near}, {"mid", RingKind::Mid}, {"far", RingKind::Far}});
}
constexpr auto json_enum(json::Tag<SegmentKind>) {
  return json::enumeration<SegmentKind>("SegmentKind", {{"climb", SegmentKind::Climb}, {"sprint", SegmentKind::Sprint}});
}

// Item records with a fixed member list and no kept keys are also read from
// arrays; every record with kept keys is an object only.
constexpr json::RecordRules fixed{.array_form = true, .unknown = UnknownMembers::Skip};
// Records using these rules also bind their `extra` with json::rest. A new one needs that too, or
// the keys it does not name would have nowhere to go.
constexpr json::RecordRules keeping{.array_form = false, .unknown = UnknownMembers::Skip};

// A layer that is one list under one key, and its kept keys.
template <class Layer, class Item>
constexpr auto list_layer(std::string_view name, std::string_view key, std::vector<Item> Layer::*list) {
  // Item is deduced from the member pointer, so a caller gives just the name, the key and the
  // list. Layer has to have an `extra` member, and a layer without the key keeps its empty list.
  return json::record<Layer>(name, keeping, json::field(key, list, json::defaulted), json::rest(&Layer::extra));
}

constexpr auto json_record(json::Tag<Position>) {
  // The order of the fields is also the order of the array form: [52.1, 4.3] means lat 52.1 and
  // lon 4.3. Swapping these two lines would exchange the coordinates of array input without any
  // error.
  return json::record<Position>("Position", fixed, json::field("lat", &Position::lat),
                                json::field("lon", &Position::lon));
}

constexpr auto json_record(json::Tag<AddedBuilding>) {
  // Footprint, height and roof shape have to be given. Without `form` the building is
  // freestanding, and without `use_class` it gets code 0, "unknown".
  return json::record<AddedBuilding>(
      "AddedBuilding", keeping, json::field("footprint", &AddedBuilding::footprint),
      json::field("height_m", &AddedBuilding::height_m), json::field("roof_shape", &AddedBuilding::roof_shape),
      json::field("form", &AddedBuilding::form, json::defaulted),
      json::field("use_class", &AddedBuilding::use_class, json::defaulted), json::rest(&AddedBuilding::extra));
}

constexpr auto json_record(json::Tag<Buildings>) {
  // Ids are integers in C++ but strings in JSON, so `removed` replaces its reader, writer and
  // stated type together; these three have to change together. The four maps replace just the
  // reader, to hold their keys to map_key's rules: {"height_m": {"42": 12.5}} sets 12.5 for id 42.
  return json::record<Buildings>(
      "Buildings", keeping,
      json::field("removed", &Buildings::removed, json::defaulted)
          .reading(read_id_texts)
          .writing(write_id_texts)
          .typed("string[]"),
      json::field("added", &Buildings::added, json::defaulted),
      json::field("height_m", &Buildings::height_m, json::defaulted).reading(read_id_map<double>),
      json::field("roof_shape", &Buildings::roof_shape, json::defaulted).reading(read_id_map<RoofShape>),
      json::field("form", &Buildings::form, json::defaulted).reading(read_id_map<BuildingForm>),
      json::field("use_class", &Buildings::use_class, json::defaulted).reading(read_id_map<UseClass>),
      json::rest(&Buildings::extra));
}

constexpr auto json_record(json::Tag<Props>) {
  // With no named fields, every member of the object falls to `extra`.
  return json::record<Props>("Props", keeping, json::rest(&Props::extra));
}

constexpr auto json_record(json::Tag<AddedWay>) {
  // The JSON key is "class", but the member is `class_` because the word is reserved in C++.
  return json::record<AddedWay>(
      "AddedWay", keeping,
      json::field("id", &AddedWay::id).reading(read_id_text).writing(write_id_text).typed("string"),
      json::field("polyline", &AddedWay::polyline), json::field("width_m", &AddedWay::width_m),
      json::field("surface", &AddedWay::surface), json::field("class", &AddedWay::class_),
      json::field("name", &AddedWay::name), json::rest(&AddedWay::extra));
}

constexpr auto json_record(json::Tag<ReshapedWay>) {
  return json::record<ReshapedWay>(
      "ReshapedWay", keeping,
      json::field("id", &ReshapedWay::id).reading(read_id_text).writing(write_id_text).typed("string"),
      json::field("at", &ReshapedWay::at), json::field("polyline", &ReshapedWay::polyline),
      json::rest(&ReshapedWay::extra));
}

constexpr auto json_record(json::Tag<Ways>) {
  return json::record<Ways>("Ways", keeping, json::field("added", &Ways::added, json::defaulted),
                            json::field("reshaped", &Ways::reshaped, json::defaulted), json::rest(&Ways::extra));
}

constexpr auto json_record(json::Tag<Span>) {
  // The optionals keep "this edit does not set it" apart from a set value: an empty `bridge` is
  // not the same as `bridge` false. Code that applies a span has to test for presence before it
  // looks at the value.
  return json::record<Span>("Span", keeping, json::field("from", &Span::from), json::field("to", &Span::to),
                            json::field("bridge", &Span::bridge), json::field("tunnel", &Span::tunnel),
                            json::field("width_m", &Span::width_m), json::field("surface", &Span::surface),
                            json::field("markings", &Span::markings), json::field("deleted", &Span::deleted),
                            json::rest(&Span::extra));
}

constexpr auto json_record(json::Tag<BridgeKindEdit>) {
  // `kind` may be empty here, while a BankKindEdit always holds one.
  return json::record<BridgeKindEdit>("BridgeKindEdit", keeping, json::field("at", &BridgeKindEdit::at),
                                      json::field("kind", &BridgeKindEdit::kind), json::rest(&BridgeKindEdit::extra));
}

constexpr auto json_record(json::Tag<Bridges>) { return list_layer("Bridges", "kinds", &Bridges::kinds); }

constexpr auto json_record(json::Tag<BankKindEdit>) {
  return json::record<BankKindEdit>("BankKindEdit", keeping, json::field("from", &BankKindEdit::from),
                                    json::field("to", &BankKindEdit::to), json::field("kind", &BankKindEdit::kind),
                                    json::rest(&BankKindEdit::extra));
}

constexpr auto json_record(json::Tag<Banks>) { return list_layer("Banks", "kinds", &Banks::kinds); }

constexpr auto json_record(json::Tag<AddedWater>) {
  // Corners are bare pairs of numbers (PointPair), not Position records, so the names lat and lon
  // play no part in them. `level_m` is optional here but a plain number in WaterLevel.
  return json::record<AddedWater>("AddedWater", keeping, json::field("polygon", &AddedWater::polygon),
                                  json::field("level_m", &AddedWater::level_m), json::rest(&AddedWater::extra));
}

constexpr auto json_record(json::Tag<WaterLevel>) {
  return json::record<WaterLevel>("WaterLevel", keeping, json::field("at", &WaterLevel::at),
                                  json::field("level_m", &WaterLevel::level_m), json::rest(&WaterLevel::extra));
}

constexpr auto json_record(json::Tag<Water>) {
  // `removed` lists points, not ids as in Buildings, so it uses none of the id readers.
  return json::record<Water>("Water", keeping, json::field("added", &Water::added, json::defaulted),
                             json::field("removed", &Water::removed, json::defaulted),
                             json::field("level_m", &Water::level_m, json::defaulted), json::rest(&Water::extra));
}

// A cover run is a three-element tuple of its own, read and written by hand:
// it has no object form, and its messages name a tuple rather than a struct.
std::expected<CoverRun, Error> json_read(json::Tag<CoverRun>, const Node& node) {
  static constexpr std::string_view expected = "a tuple of size 3";
  if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, expected));
  const auto& items = node.items();
  // Starts from zeros and is filled as far as the array goes; a partly filled run is not returned,
  // because the length check comes before the return.
  CoverRun run;
  // The size guards keep a short array from being indexed past its end.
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
  // Checked last on purpose of order: in [1, "x"] the bad second element is reported before the
  // missing third. Moving this up would change which error the user sees.
  if (auto fault = json::detail::check_length(node, 3, expected)) return std::unexpected(std::move(*fault));
  return run;
}
// The element order has to match json_read above and the tuple type stated below.
void json_write(json::ValueWriter& w, const CoverRun& run) {
  w.begin_array();
  w.write(run.first);
  w.write(run.second);
  w.write(run.cover_class);
  w.end_array();
}
constexpr std::string_view json_typescript(json::Tag<CoverRun>) { return "[number, number, CoverClass]"; }

constexpr auto json_record(json::Tag<CoverTileEdit>) {
  // Tile numbers are signed, so tiles on the negative side of the origin are valid. `runs` has no
  // default: a tile edit that changes nothing still needs the key with an empty list.
  return json::record<CoverTileEdit>("CoverTileEdit", keeping, json::field("kind", &CoverTileEdit::kind),
                                     json::field("tile_x", &CoverTileEdit::tile_x),
                                     json::field("tile_z", &CoverTileEdit::tile_z),
                                     json::field("runs", &CoverTileEdit::runs), json::rest(&CoverTileEdit::extra));
}

constexpr auto json_record(json::Tag<Cover>) { return list_layer("Cover", "tiles", &Cover::tiles); }

constexpr auto json_record(json::Tag<TerrainNode>) {
  // Also readable as an array in exactly this field order, for example ["near", 3, -2, 8, 0.5] for
  // a change of 0.5 at node (3, -2). The struct has no `extra`, so unnamed members are dropped and
  // not kept.
  return json::record<TerrainNode>("TerrainNode", fixed, json::field("band", &TerrainNode::band),
                                   json::field("node_x", &TerrainNode::node_x),
                                   json::field("node_z", &TerrainNode::node_z),
                                   json::field("spacing_m", &TerrainNode::spacing_m),
                                   json::field("change_m", &TerrainNode::change_m));
}

constexpr auto json_record(json::Tag<Terrain>) { return list_layer("Terrain", "nodes", &Terrain::nodes); }

constexpr auto json_record(json::Tag<Road>) { return list_layer("Road", "spans", &Road::spans); }

constexpr auto json_record(json::Tag<RouteLeg>) {
  // The reader yields a plain Id, while the member is optional, hence the separate writer that can
  // put out null.
  return json::record<RouteLeg>(
      "RouteLeg", keeping, json::field("from", &RouteLeg::from), json::field("to", &RouteLeg::to),
      json::field("id", &RouteLeg::id).reading(read_id_text).writing(write_optional_id_text).typed("string | null"),
      json::field("at", &RouteLeg::at), json::rest(&RouteLeg::extra));
}

constexpr auto json_record(json::Tag<Route>) { return list_layer("Route", "legs", &Route::legs); }

constexpr auto json_record(json::Tag<AddedSegment>) {
  return json::record<AddedSegment>("AddedSegment", keeping, json::field("name", &AddedSegment::name),
                                    json::field("kind", &AddedSegment::kind), json::field("from", &AddedSegment::from),
                                    json::field("to", &AddedSegment::to), json::rest(&AddedSegment::extra));
}

constexpr auto json_record(json::Tag<AuthoredSegments>) {
  return list_layer("AuthoredSegments", "added", &AuthoredSegments::added);
}

constexpr auto json_record(json::Tag<BakedFrom>) {
  return json::record<BakedFrom>("BakedFrom", keeping, json::field("bake_version", &BakedFrom::bake_version),
                                 json::field("world_sha256", &BakedFrom::world_sha256), json::rest(&BakedFrom::extra));
}

constexpr auto json_record(json::Tag<EditLayer>) {
  // Field order matters for errors: when several required keys are missing, the one listed first
  // is reported, so `version` comes before `route_id`. The edit layers are all defaulted, so a
  // document names just those it uses and the others stay empty.
  return json::record<EditLayer>(
      "EditLayer", keeping, json::field("version", &EditLayer::version),
      json::field("route_id", &EditLayer::route_id), json::field("baked_from", &EditLayer::baked_from),
      json::field("buildings", &EditLayer::buildings, json::defaulted),
      json::field("props", &EditLayer::props, json::defaulted), json::field("water", &EditLayer::water, json::defaulted),
      json::field("cover", &EditLayer::cover, json::defaulted), json::field("road", &EditLayer::road, json::defaulted),
      json::field("terrain", &EditLayer::terrain, json::defaulted),
      json::field("ways", &EditLayer::ways, json::defaulted), json::field("route", &EditLayer::route, json::defaulted),
      json::field("bridges", &EditLayer::bridges, json::defaulted),
      json::field("banks", &EditLayer::banks, json::defaulted),
      json::field("segments", &EditLayer::segments, json::defaulted), json::rest(&EditLayer::extra));
}

// The record descriptions are local to this source file; this reader and the next are what other
// code can reach through the header. They come after the descriptions because json_record returns
// auto, and such a function cannot be used before its body has been seen.
std::expected<Position, Error> json_read(json::Tag<Position>, const Node& node) {
  return json::read_record<Position>(node);
}

std::expected<EditLayer, Error> json_read(json::Tag<EditLayer>, const Node& node) {
  return json::read_record<EditLayer>(node);
}

std::expected<Position, WorldEditorError> position_from_value(const nlohmann::json& value) {
  auto p = json::read_value<Position>(value);
  // The message text is all that crosses over, so callers deal with one error type and need not
  // know the JSON one.
  if (!p) return std::unexpected(WorldEditorError(p.error().message()));
  return *p;
}

std::expected<EditLayer, WorldEditorError> edit_layer_from_value(const nlohmann::json& value) {
  auto e = json::read_value<EditLayer>(value);
  if (!e) return std::unexpected(WorldEditorError(e.error().message()));
  // The explicit move is needed because *e is an lvalue; without it all the layer's lists and maps
  // would be copied. A Position is two doubles, so the function above simply copies it.
  return std::move(*e);
}

}  // namespace quillmost::world_editor
