#pragma once
// The edit-layer document: the edits drawn over one route's baked world, one
// layer per kind of edit (buildings, props, water, cover, road spans,
// terrain, ways, the route, bridges, banks, authored segments). It arrives
// already parsed as a command argument and is only read here: keys in
// ascending order, the first faulty key decides the error, missing required
// keys after that in declaration order, and the keys a record does not name
// kept in its `extra`.
//
//   auto layer = json::read<world_editor::EditLayer>(node);   // or the error text

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "world_editor/errors.hpp"

namespace quillmost::world_editor {

using Extra = std::map<std::string, nlohmann::json>;
using PointPair = std::array<double, 2>;
using Id = std::int64_t;

// A point on the map: {"lat", "lon"} or [lat, lon].
struct Position {
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

enum class RoofShape : std::uint8_t { Flat, Hipped, Gabled, MonoPitch, Dome, Cone, Onion, Pyramidal };
enum class BuildingForm : std::uint8_t { Freestanding, Semi, Terraced };
// The 32 use classes of the world file, `unknown` first.
enum class UseClass : std::uint8_t {};
enum class RoadSurface : std::uint8_t { Asphalt, Gravel, Cobbles };
enum class BridgeKind : std::uint8_t { SteelGirder, HaunchedBeam, StoneArch, TiedArch, SteelTruss, DeckArch };
enum class EdgeKind : std::uint8_t { Quay, Natural, PitchedStone };
// The 14 cover classes, in the world file's codes.
enum class CoverClass : std::uint8_t {};
enum class RingKind : std::uint8_t { Near, Mid, Far };
enum class SegmentKind : std::uint8_t { Climb, Sprint };

struct AddedBuilding {
  std::vector<PointPair> footprint;
  double height_m = 0;
  RoofShape roof_shape = RoofShape::Flat;
  BuildingForm form = BuildingForm::Freestanding;
  UseClass use_class{};
  Extra extra;
  friend bool operator==(const AddedBuilding&, const AddedBuilding&) = default;
};

struct Buildings {
  std::vector<Id> removed;
  std::vector<AddedBuilding> added;
  std::map<Id, double> height_m;
  std::map<Id, RoofShape> roof_shape;
  std::map<Id, BuildingForm> form;
  std::map<Id, UseClass> use_class;
  Extra extra;
  friend bool operator==(const Buildings&, const Buildings&) = default;
};

// Whatever the props layer holds, unchanged.
struct Props {
  Extra extra;
  friend bool operator==(const Props&, const Props&) = default;
};

struct AddedWay {
  Id id = 0;
  std::vector<Position> polyline;
  double width_m = 0;
  RoadSurface surface = RoadSurface::Asphalt;
  std::string class_;
  std::optional<std::string> name;
  Extra extra;
  friend bool operator==(const AddedWay&, const AddedWay&) = default;
};

struct ReshapedWay {
  Id id = 0;
  Position at;
  std::vector<Position> polyline;
  Extra extra;
  friend bool operator==(const ReshapedWay&, const ReshapedWay&) = default;
};

struct Ways {
  std::vector<AddedWay> added;
  std::vector<ReshapedWay> reshaped;
  Extra extra;
  friend bool operator==(const Ways&, const Ways&) = default;
};

// A stretch of road between two positions and what it sets there.
struct Span {
  Position from;
  Position to;
  std::optional<bool> bridge;
  std::optional<bool> tunnel;
  std::optional<double> width_m;
  std::optional<RoadSurface> surface;
  std::optional<bool> markings;
  std::optional<bool> deleted;
  Extra extra;
  friend bool operator==(const Span&, const Span&) = default;
};

struct BridgeKindEdit {
  Position at;
  std::optional<BridgeKind> kind;
  Extra extra;
  friend bool operator==(const BridgeKindEdit&, const BridgeKindEdit&) = default;
};
struct Bridges {
  std::vector<BridgeKindEdit> kinds;
  Extra extra;
  friend bool operator==(const Bridges&, const Bridges&) = default;
};
struct BankKindEdit {
  Position from;
  Position to;
  EdgeKind kind = EdgeKind::Quay;
  Extra extra;
  friend bool operator==(const BankKindEdit&, const BankKindEdit&) = default;
};
struct Banks {
  std::vector<BankKindEdit> kinds;
  Extra extra;
  friend bool operator==(const Banks&, const Banks&) = default;
};

struct AddedWater {
  std::vector<PointPair> polygon;
  std::optional<double> level_m;
  Extra extra;
  friend bool operator==(const AddedWater&, const AddedWater&) = default;
};
struct WaterLevel {
  PointPair at{};
  double level_m = 0;
  Extra extra;
  friend bool operator==(const WaterLevel&, const WaterLevel&) = default;
};
struct Water {
  std::vector<AddedWater> added;
  std::vector<PointPair> removed;
  std::vector<WaterLevel> level_m;
  Extra extra;
  friend bool operator==(const Water&, const Water&) = default;
};

struct CoverRun {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  CoverClass cover_class{};
  friend bool operator==(const CoverRun&, const CoverRun&) = default;
};
struct CoverTileEdit {
  RingKind kind = RingKind::Near;
  std::int32_t tile_x = 0;
  std::int32_t tile_z = 0;
  std::vector<CoverRun> runs;
  Extra extra;
  friend bool operator==(const CoverTileEdit&, const CoverTileEdit&) = default;
};
struct Cover {
  std::vector<CoverTileEdit> tiles;
  Extra extra;
  friend bool operator==(const Cover&, const Cover&) = default;
};

// One terrain-grid node's change of height; no `extra`.
struct TerrainNode {
  RingKind band = RingKind::Near;
  std::int64_t node_x = 0;
  std::int64_t node_z = 0;
  double spacing_m = 0;
  float change_m = 0;
  friend bool operator==(const TerrainNode&, const TerrainNode&) = default;
};
struct Terrain {
  std::vector<TerrainNode> nodes;
  Extra extra;
  friend bool operator==(const Terrain&, const Terrain&) = default;
};

struct Road {
  std::vector<Span> spans;
  Extra extra;
  friend bool operator==(const Road&, const Road&) = default;
};

struct RouteLeg {
  Position from;
  Position to;
  std::optional<Id> id;
  std::optional<Position> at;
  Extra extra;
  friend bool operator==(const RouteLeg&, const RouteLeg&) = default;
};
struct Route {
  std::vector<RouteLeg> legs;
  Extra extra;
  friend bool operator==(const Route&, const Route&) = default;
};

struct AddedSegment {
  std::string name;
  SegmentKind kind = SegmentKind::Climb;
  Position from;
  Position to;
  Extra extra;
  friend bool operator==(const AddedSegment&, const AddedSegment&) = default;
};
struct AuthoredSegments {
  std::vector<AddedSegment> added;
  Extra extra;
  friend bool operator==(const AuthoredSegments&, const AuthoredSegments&) = default;
};

struct BakedFrom {
  std::uint32_t bake_version = 0;
  std::string world_sha256;
  Extra extra;
  friend bool operator==(const BakedFrom&, const BakedFrom&) = default;
};

struct EditLayer {
  std::uint32_t version = 0;
  std::string route_id;
  std::optional<BakedFrom> baked_from;
  Buildings buildings;
  Props props;
  Water water;
  Cover cover;
  Road road;
  Terrain terrain;
  Ways ways;
  Route route;
  Bridges bridges;
  Banks banks;
  AuthoredSegments segments;
  Extra extra;
  friend bool operator==(const EditLayer&, const EditLayer&) = default;
};

// The names of the enumerations, in declaration order.
std::string_view use_class_name(UseClass value);
std::string_view cover_class_name(CoverClass value);

// The readers, found by json::read through their tags.
std::expected<Position, json::Error> json_read(json::Tag<Position>, const json::Node& node);
std::expected<EditLayer, json::Error> json_read(json::Tag<EditLayer>, const json::Node& node);
// What the interface passes: a position either way, a layer as the document
// the editor wrote (its reader checks it whole).
constexpr std::string_view json_typescript(json::Tag<Position>) {
  return "{ lat: number; lon: number } | [number, number]";
}
constexpr std::string_view json_typescript(json::Tag<EditLayer>) { return "JsonValue"; }

// A position or a document from a parsed value, or the reader's error text.
std::expected<Position, WorldEditorError> position_from_value(const nlohmann::json& value);
std::expected<EditLayer, WorldEditorError> edit_layer_from_value(const nlohmann::json& value);

}  // namespace quillmost::world_editor
