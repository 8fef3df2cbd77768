/*
 * Pins down how a JSON edit layer becomes an EditLayer value: which spellings are accepted, what
 * an absent key leaves behind, and the exact sentence given when a document is turned down. Text
 * is parsed by nlohmann::json first, and the parsed value goes to edit_layer_from_value or
 * position_from_value, which give back either the value or an error with a message. Tests of
 * accepted layers assert success before looking inside; refused layers go through refusal(), often
 * on a document built by with(). Sentences are compared whole, so rewording one in the reader
 * breaks the matching row here. The tests share no state and can run in any order.
 */
#include "world_editor/edit_layer.hpp"

#include <gtest/gtest.h>

namespace quillmost::world_editor {
namespace {

using nlohmann::json;

// Gives the error's sentence, or the word "read" when the layer was accepted, so a row that should
// have been refused fails with a readable mismatch. The text must be well-formed JSON, because
// json::parse throws on a syntax error before the layer reader is reached.
std::string refusal(const std::string& document) {
  auto layer = edit_layer_from_value(json::parse(document));
  return layer ? "read" : layer.error().message();
}

// A document of version 1 for route r with one more top-level key.
std::string with(const std::string& key, const std::string& value) {
  // Both parts are pasted in unescaped, so value has to be JSON text itself: with("props", "[]")
  // gives {"version":1,"route_id":"r","props":[]}, while a string value would need its own quotes.
  return R"({"version":1,"route_id":"r",")" + key + "\":" + value + "}";
}

// An explicit null for baked_from must equal a layer that never had it set. Comparing whole values
// also catches a default that stops being empty in some other layer.
TEST(EditLayer, TheSmallestDocumentHasEveryLayerEmpty) {
  auto layer = edit_layer_from_value(json::parse(R"({"version":1,"route_id":"r","baked_from":null})"));
  // Must be ASSERT rather than EXPECT: the lines after it dereference layer, which holds no value
  // when reading failed.
  ASSERT_TRUE(layer) << layer.error().message();
  EditLayer expected;
  expected.version = 1;
  expected.route_id = "r";
  EXPECT_EQ(*layer, expected);
}

TEST(EditLayer, UnknownKeysAreKeptExactlyAtEveryLevel) {
  auto layer = edit_layer_from_value(json::parse(R"({"version":1,"route_id":"r","note":[1,{"a":null}],
    "buildings":{"added":[{"footprint":[[1,2]],"height_m":5,"roof_shape":"flat","colour":"#fff"}]},
    "bridges":{"note":["x"]},"props":{"trees":[1,2],"z":{"k":true}}})"));
  ASSERT_TRUE(layer) << layer.error().message();
  // The null nested inside the unknown value has to survive too; dropping it would lose data when
  // the layer is written back.
  EXPECT_EQ(layer->extra.at("note"), json::parse(R"([1,{"a":null}])"));
  const AddedBuilding& added = layer->buildings.added.at(0);
  // The building names neither form nor use_class, so these two checks fix the defaults for absent
  // keys.
  EXPECT_EQ(added.form, BuildingForm::Freestanding);
  EXPECT_EQ(use_class_name(added.use_class), "unknown");
  EXPECT_EQ(added.extra.at("colour"), "#fff");
  EXPECT_EQ(layer->bridges.extra.at("note"), json::parse(R"(["x"])"));
  // Neither trees nor z is a key the props reader knows, so both land in extra, whatever the type
  // of their value.
  EXPECT_EQ(layer->props.extra.size(), 2u);
}

TEST(EditLayer, ValuesReadAsTheirRulesSay) {
  auto layer = edit_layer_from_value(json::parse(R"({"version":4294967295,"route_id":"",
    "buildings":{"removed":["12","+7","-3","007"],"height_m":{"12":7,"-4":1.5},"form":{"3":{"semi":null}}},
    "ways":{"added":[{"id":"5","polyline":[[1.5,2],{"lat":3,"lon":4,"alt":9}],"width_m":4,"surface":"gravel","class":""}]},
    "cover":{"tiles":[{"kind":"mid","tile_x":-1,"tile_z":2,"runs":[[0,12,"grass"]]}]},
    "terrain":{"nodes":[["far",1,-2,10,0.1],{"band":"near","node_x":0,"node_z":0,"spacing_m":5,"change_m":1,"x":1}]},
    "route":{"legs":[{"from":[0,0],"to":[1,1],"id":null}]},
    "road":{"spans":[{"from":[0,0],"to":[1,1],"bridge":true,"surface":null}]}})"));
  ASSERT_TRUE(layer) << layer.error().message();
  // 4294967295 is the largest u32; one more is refused in RefusalTexts.
  EXPECT_EQ(layer->version, 4294967295u);
  // Ids are strings in the JSON. A leading plus and leading zeros are dropped, and the list keeps
  // its order and its duplicates: "+7" and "007" both become 7.
  EXPECT_EQ(layer->buildings.removed, (std::vector<Id>{12, 7, -3, 7}));
  // Ids used as map keys are stricter than ids in a list: "12" and "-4" read, but "012" is refused
  // as a key in RefusalTexts.
  EXPECT_EQ(layer->buildings.height_m, (std::map<Id, double>{{-4, 1.5}, {12, 7.0}}));
  // Written as {"semi":null}, the map spelling of a variant without data; the plain string is the
  // other spelling.
  EXPECT_EQ(layer->buildings.form.at(3), BuildingForm::Semi);
  const AddedWay& way = layer->ways.added.at(0);
  // One polyline may mix [lat, lon] pairs with objects, and the unknown alt is passed over.
  EXPECT_EQ(way.polyline, (std::vector<Position>{{1.5, 2.0}, {3.0, 4.0}}));
  EXPECT_EQ(way.surface, RoadSurface::Gravel);
  EXPECT_FALSE(way.name);
  EXPECT_EQ(cover_class_name(layer->cover.tiles.at(0).runs.at(0).cover_class), "grass");
  // Compared with 0.1f because the JSON double is narrowed to float; 0.1 as a double is a
  // different number and would not match. This node uses the array spelling, whose order is band,
  // node_x, node_z, spacing_m, change_m.
  EXPECT_EQ(layer->terrain.nodes.at(0).change_m, 0.1f);
  EXPECT_EQ(layer->terrain.nodes.at(0).band, RingKind::Far);
  EXPECT_FALSE(layer->route.legs.at(0).id);
  EXPECT_EQ(layer->road.spans.at(0).bridge, true);
  // Null means "not given" for a span's surface, whereas an added way's surface refuses null.
  EXPECT_FALSE(layer->road.spans.at(0).surface);
}

TEST(EditLayer, RefusalTexts) {
  // Listed in the order the message prints them, since the comparison is of the whole text.
  const std::string use_classes =
      "`unknown`, `residential`, `house`, `apartments`, `mixed`, `commercial`, `office`, `retail`, `hospitality`, "
      "`industrial`, `storage`, `civic`, `education`, `health`, `culture`, `worship`, `sport`, `ancillary`, `garage`, "
      "`canopy`, `outbuilding`, `structure`, `tower`, `mast`, `chimney`, `crane`, `tank`, `grandstand`, `wall`, "
      "`monument`, `bridge`, `waterworks`";
  // Rows with several keys absent also fix which is named first: {} reports version before
  // route_id, and an empty building reports footprint, then height_m, then roof_shape. Numeric
  // rows sit just past a limit, such as 4294967296 for u32 and 9223372036854775808 for a signed
  // 64-bit id. A footprint corner must be an array of two, so {} is a wrong type there, while a
  // polyline point may be an object and is told which field it lacks.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "invalid type: sequence, expected struct EditLayer"},
      {"{}", "missing field `version`"},
      {R"({"version":1})", "missing field `route_id`"},
      {R"({"version":1.0,"route_id":"r"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":-1,"route_id":"r"})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296,"route_id":"r"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":"1","route_id":"r","banks":7})", "invalid type: integer `7`, expected struct Banks"},
      {with("buildings", "null"), "invalid type: null, expected struct Buildings"},
      {with("props", "[]"), "invalid type: sequence, expected struct Props"},
      {with("baked_from", R"({"bake_version":3})"), "missing field `world_sha256`"},
      {with("baked_from", R"({"bake_version":true,"world_sha256":"x"})"), "invalid type: boolean `true`, expected u32"},
      {with("buildings", R"({"removed":[12]})"), "invalid type: integer `12`, expected a string"},
      {with("buildings", R"({"removed":["12a"]})"), "invalid digit found in string"},
      {with("buildings", R"({"removed":["+"]})"), "invalid digit found in string"},
      {with("buildings", R"({"removed":[""]})"), "cannot parse integer from empty string"},
      {with("buildings", R"({"removed":["9223372036854775808"]})"), "number too large to fit in target type"},
      {with("buildings", R"({"removed":["-9223372036854775809"]})"), "number too small to fit in target type"},
      {with("buildings", R"({"height_m":{"x":1}})"), "invalid value: expected key to be a number in quotes"},
      {with("buildings", R"({"height_m":{"012":1}})"), "invalid value: expected key to be a number in quotes"},
      {with("buildings", R"({"height_m":{"12":true}})"), "invalid type: boolean `true`, expected f64"},
      {with("buildings", R"({"roof_shape":{"1":"tall"}})"),
       "unknown variant `tall`, expected one of `flat`, `hipped`, `gabled`, `mono_pitch`, `dome`, `cone`, `onion`, "
       "`pyramidal`"},
      {with("buildings", R"({"use_class":{"1":"Unknown"}})"), "unknown variant `Unknown`, expected one of " + use_classes},
      {with("buildings", R"({"form":{"1":{"semi":1}}})"), "invalid type: integer `1`, expected unit"},
      {with("buildings", R"({"form":{"1":{"semi":null,"terraced":null}}})"),
       "invalid value: map, expected map with a single key"},
      {with("buildings", R"({"added":{}})"), "invalid type: map, expected a sequence"},
      {with("buildings", R"({"added":[[]]})"), "invalid type: sequence, expected struct AddedBuilding"},
      {with("buildings", R"({"added":[{}]})"), "missing field `footprint`"},
      {with("buildings", R"({"added":[{"footprint":[]}]})"), "missing field `height_m`"},
      {with("buildings", R"({"added":[{"footprint":[],"height_m":1}]})"), "missing field `roof_shape`"},
      {with("buildings", R"({"added":[{"footprint":[[1,2,3]],"height_m":1,"roof_shape":"flat"}]})"),
       "invalid length 3, expected fewer elements in array"},
      {with("buildings", R"({"added":[{"footprint":[[1]],"height_m":1,"roof_shape":"flat"}]})"),
       "invalid length 1, expected an array of length 2"},
      {with("buildings", R"({"added":[{"footprint":[{}],"height_m":1,"roof_shape":"flat"}]})"),
       "invalid type: map, expected an array of length 2"},
      {with("buildings", R"({"added":[{"footprint":[],"height_m":1,"roof_shape":"flat","form":null}]})"),
       "invalid type: null, expected string or map"},
      {with("ways", R"({"added":[{"id":"1","polyline":[[1]],"width_m":1,"surface":"asphalt","class":"x"}]})"),
       "invalid length 1, expected struct Position with 2 elements"},
      {with("ways", R"({"added":[{"id":"1","polyline":[7],"width_m":1,"surface":"asphalt","class":"x"}]})"),
       "invalid type: integer `7`, expected struct Position"},
      {with("ways", R"({"added":[{"id":"1","polyline":[{"lat":1}],"width_m":1,"surface":"asphalt","class":"x"}]})"),
       "missing field `lon`"},
      {with("ways", R"({"added":[{"id":"1","polyline":[],"width_m":1,"surface":null,"class":"x"}]})"),
       "invalid type: null, expected string or map"},
      {with("ways", R"({"reshaped":[{"id":"1","polyline":[]}]})"), "missing field `at`"},
      {with("road", R"({"spans":[{"from":[0,0],"to":[0,0],"bridge":1}]})"), "invalid type: integer `1`, expected a boolean"},
      {with("banks", R"({"kinds":[{"from":[0,0],"to":[0,0],"kind":null}]})"), "invalid type: null, expected string or map"},
      {with("cover", R"({"tiles":[{"kind":"near","tile_x":0,"tile_z":0,"runs":[[0,12]]}]})"),
       "invalid length 2, expected a tuple of size 3"},
      {with("cover", R"({"tiles":[{"kind":"near","tile_x":0,"tile_z":0,"runs":[[-1,12,"grass"]]}]})"),
       "invalid value: integer `-1`, expected u32"},
      {with("terrain", R"({"nodes":[["near",1,2,3]]})"), "invalid length 4, expected struct TerrainNode with 5 elements"},
      {with("segments", R"({"added":[{"name":"s","kind":"Climb","from":[0,0],"to":[0,0]}]})"),
       "unknown variant `Climb`, expected `climb` or `sprint`"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed document tells which row
  // failed.
  for (const auto& [document, text] : cases) EXPECT_EQ(refusal(document), text) << document;
}

// nlohmann::json stores an object's keys sorted, so the order in the text is gone once it is
// parsed. All three values are faulty, and the different integers show which one was reported: 2
// belongs to banks, 1 to buildings.
TEST(EditLayer, TheFirstFaultyKeyInKeyOrderDecides) {
  // banks before buildings before version, whatever the text's order.
  EXPECT_EQ(refusal(R"({"version":"x","buildings":1,"banks":2,"route_id":"r"})"),
            "invalid type: integer `2`, expected struct Banks");
}

TEST(Position, BothForms) {
  EXPECT_EQ(position_from_value(json::parse("[1.5,2]")).value(), (Position{1.5, 2.0}));
  EXPECT_EQ(position_from_value(json::parse(R"({"lat":1,"lon":2,"x":3})")).value(), (Position{1.0, 2.0}));
  // Too few and too many numbers give different sentences: the short array names the struct and
  // its size, the long one only says that fewer elements were expected.
  EXPECT_EQ(position_from_value(json::parse("[1.5]")).error().message(), "invalid length 1, expected struct Position with 2 elements");
  EXPECT_EQ(position_from_value(json::parse("[1,2,3]")).error().message(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(position_from_value(json::parse("7")).error().message(), "invalid type: integer `7`, expected struct Position");
}

}  // namespace
}  // namespace quillmost::world_editor
