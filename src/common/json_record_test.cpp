/*
 * Checks a JSON layer in which a type states its wire form once and is then read, written and
 * described in TypeScript from that statement. The fixture namespace holds small types that carry
 * it as a json_record or json_enum function, as hand-written json_ functions or as static members.
 * The tests feed literal JSON to read_text and values to the writers, and compare the outcome as
 * exact text, including error columns and member order. A change to a member's name, place or rule
 * in a fixture therefore has to be carried into the expected strings. The tests build their own
 * values and share no mutable state, so they can run in any order.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::json::fixture {

enum class Surface { Tarmac, Gravel, Cobbles };

// The Tag argument selects the overload by type. Argument-dependent lookup on Tag<Surface>
// searches the namespace of Surface, so this function has to stand beside the enum. The order of
// the list shows in the TypeScript union and in the unknown variant message.
constexpr auto json_enum(Tag<Surface>) {
  return enumeration<Surface>("Surface", {{"tarmac", Surface::Tarmac},  //
                                          {"gravel", Surface::Gravel},
                                          {"cobbles", Surface::Cobbles}});
}

enum class Side { Left, Right };

// The third argument supplies the words after "expected" in a type error: a side given as 1 is
// refused with "expected a side".
constexpr auto json_enum(Tag<Side>) {
  return enumeration<Side>("Side", {{"left", Side::Left}, {"right", Side::Right}}, "a side");
}

struct Point {
  double distance_m = 0;
  std::int32_t elevation_cm = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// With empty options a record can also be read from an array, matched by field order: [2.5, 4]
// gives distance_m 2.5 and elevation_cm 4. Swapping the fields would change the meaning of such
// arrays as well as the written order.
constexpr auto json_record(Tag<Point>) {
  return record<Point>("Point", {}, field("distance_m", &Point::distance_m),
                       field("elevation_cm", &Point::elevation_cm));
}

// A float the writer sent as null because it was not finite reads back as NaN.
std::expected<double, Error> real_or_nan(const Node& node) {
  // Null is caught before read<double>, which still refuses other wrong types with its own error.
  // This does not make the member optional: a segment with no grade at all is refused as missing.
  if (node.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return read<double>(node);
}

// The initialisers double as the values of absent defaulted members: with no is_closed in the
// text, closed stays true. The struct is an aggregate, and the designated initialisers in
// sample_course must follow the member order given here.
struct Segment {
  std::string name;
  std::uint16_t length_m = 0;
  std::optional<Surface> surface;
  std::optional<std::string> note;
  std::vector<Point> points;
  std::map<std::string, std::uint64_t> counts;
  bool closed = true;
  double grade = 0;
  nlohmann::json extra;
  // Compares grade as a double, so a segment whose grade is NaN is not equal even to itself.
  friend bool operator==(const Segment&, const Segment&) = default;
};

// Wire order comes from this list, not from the struct. An empty surface has no omission rule and
// is written as null, while omit_none leaves an empty note out. absent_or_null lets points be
// missing or null, where null gives an empty list. length_m and grade must be present.
constexpr auto json_record(Tag<Segment>) {
  // Skip passes over an undeclared member without an error. With array_form off, a segment given
  // as an array is refused even if its elements would fit.
  return record<Segment>("Segment", {.array_form = false, .unknown = UnknownMembers::Skip},
                         field("name", &Segment::name),                      //
                         field("length_m", &Segment::length_m),              //
                         field("surface", &Segment::surface),                //
                         field("note", &Segment::note, omit_none),           //
                         field("points", &Segment::points, absent_or_null), //
                         field("counts", &Segment::counts, defaulted),       //
                         field("is_closed", &Segment::closed, defaulted),    // wire name differs
                         field("grade", &Segment::grade).reading(real_or_nan),
                         field("extra", &Segment::extra, defaulted));
}

// A record whose optional members are left out unless said otherwise, and
// which refuses unknown members.
struct Marker {
  std::optional<Side> side;
  std::optional<std::uint32_t> at_m;
  std::optional<std::uint32_t> until_m;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// Only whole kilometres.
std::expected<std::uint32_t, Error> read_kilometre_mark(const Node& node) {
  auto m = read<std::uint32_t>(node);
  // Testing m first keeps a failed read from being dereferenced and passes its error on unchanged.
  // 2000 leaves no remainder and is accepted; 1500 leaves 500 and is refused at the node's
  // position.
  if (m && *m % 1000 != 0) return std::unexpected(invalid_value(node, "a whole kilometre"));
  return m;
}

constexpr auto json_record(Tag<Marker>) {
  // omit_none drops an empty side or until_m on writing, but write_null overrides it for at_m, so
  // an empty Marker still writes that member as null. The expecting text takes the place of the
  // record's name in type errors.
  return record<Marker>("Marker", {.omit_none = true, .expecting = "struct MarkerWire"},
                        field("side", &Marker::side),  //
                        field("at_m", &Marker::at_m, write_null),
                        field("until_m", &Marker::until_m).reading(read_kilometre_mark));
}

// A type with its own writer, reader and TypeScript type.
struct Span {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Goes out as a two-element array, so {1, 2} becomes [1,2]. The order has to agree with json_read,
// which takes the elements by index.
void json_write(ValueWriter& w, const Span& s) { w.write(std::array<std::uint32_t, 2>{s.from, s.to}); }
constexpr std::string_view json_typescript(Tag<Span>) { return "[number, number]"; }
std::expected<Span, Error> json_read(Tag<Span>, const Node& node) {
  auto pair = read<std::array<std::uint32_t, 2>>(node);
  // Passes on the array reader's own error, so [1] is reported as a wrong length with 2 expected.
  // Past this check the array holds exactly two elements.
  if (!pair) return std::unexpected(pair.error());
  return Span{(*pair)[0], (*pair)[1]};
}

// A hand-written form that names declared types: they are declared with it.
struct Either {};
constexpr std::string_view json_typescript(Tag<Either>) { return "Marker | { none: true }"; }
// The text above is used in place and Either gets no declaration of its own. This list is what
// brings Marker, and through it Side, into typescript_declarations.
constexpr Refers<Marker> json_typescript_refers(Tag<Either>) { return {}; }

// A tree built by hand, with a named type that names a declared one.
struct PinForms {
  static constexpr std::string_view name = "Pin";
  static constexpr std::string_view typescript = "{ kind: \"marker\"; marker: Marker } | { kind: \"none\" }";
  using refers = Refers<Marker>;
};
using Pin = Shaped<PinForms>;
struct PinBoard {
  std::vector<Pin> pins;
  std::optional<Pin> first;
};
constexpr auto json_record(Tag<PinBoard>) {
  return record<PinBoard>("PinBoard", {}, field("pins", &PinBoard::pins), field("first", &PinBoard::first));
}

struct Course {
  std::vector<Segment> segments;
  std::optional<Marker> marker;
  std::vector<Span> spans;
  friend bool operator==(const Course&, const Course&) = default;
};

constexpr auto json_record(Tag<Course>) {
  // The unknown option is left at its default here, and an undeclared member such as "other" is
  // then refused with the list of declared names.
  return record<Course>("Course", {.array_form = false},
                        field("segments", &Course::segments),  //
                        field("marker", &Course::marker),      //
                        field("spans", &Course::spans, defaulted));
}

// A record whose position members stand among its own.
struct Stop {
  std::string uid;
  Point at;
  std::uint8_t level = 3;
  std::vector<std::string> tags;
  friend bool operator==(const Stop&, const Stop&) = default;
};

constexpr auto json_record(Tag<Stop>) {
  // flatten puts the two Point members straight into the Stop object, between uid and level
  // because it stands there in this list. omit_empty drops empty tags on writing, and defaulted is
  // its counterpart on reading, where the missing member is accepted.
  return record<Stop>("Stop", {.array_form = false}, field("uid", &Stop::uid), flatten(&Stop::at),
                      field("level", &Stop::level, defaulted), field("tags", &Stop::tags, defaulted | omit_empty));
}

// Members left out while they hold the record's default.
struct Lamp {
  std::string name;
  Side side = Side::Left;
  bool lit = false;
  friend bool operator==(const Lamp&, const Lamp&) = default;
};

constexpr auto json_record(Tag<Lamp>) {
  // The two rules work as a pair: a side equal to Left is not written, and on reading the absent
  // member falls back to the initialiser in Lamp. Changing that initialiser would change the
  // meaning of texts already written without the member.
  return record<Lamp>("Lamp", {.array_form = false}, field("name", &Lamp::name),
                      field("side", &Lamp::side, defaulted | omit_default),
                      field("lit", &Lamp::lit, defaulted | omit_default));
}

// A record that keeps the members it does not declare.
struct Sign {
  std::string text;
  std::optional<Point> at;
  KeptMembers extra;
  friend bool operator==(const Sign&, const Sign&) = default;
};

constexpr auto json_record(Tag<Sign>) {
  // Skip keeps undeclared members from being errors, and rest collects them into extra instead of
  // letting them drop.
  return record<Sign>("Sign", {.array_form = false, .unknown = UnknownMembers::Skip}, field("text", &Sign::text),
                      field("at", &Sign::at, omit_none), rest(&Sign::extra));
}

}  // namespace quillmost::json::fixture

namespace quillmost::json {
namespace {

using namespace fixture;

// Returns a fixed marker when the text is read after all, because error() may only be called on a
// failed result. A case that wrongly succeeds then shows as a plain text mismatch.
std::string text_error(std::string_view text) {
  auto course = read_text<Course>(text);
  return course ? std::string("<read>") : course.error().message();
}

TEST(JsonDeclaredRecord, ReadsDeclaredMembersByTheirRules) {
  auto course = read_text<Course>(R"({"segments": [
      {"name": "Col", "length_m": 1200, "surface": "gravel", "note": "steep",
       "points": [{"distance_m": 1, "elevation_cm": -3}, [2.5, 4]],
       "counts": {"a": 1}, "is_closed": false, "grade": null, "extra": {"k": [1]}, "ignored": 5},
      {"name": "Flat", "length_m": 0, "surface": null, "points": null, "grade": 0.5}],
    "marker": {"side": "right", "at_m": null, "until_m": 2000},
    "spans": [[1, 2]]})");
  // Stops the test on failure, since going through course-> without a value is undefined. The
  // streamed error() is evaluated only when the check fails, so it is not called on a good result.
  ASSERT_TRUE(course.has_value()) << course.error().message();
  ASSERT_EQ(course->segments.size(), 2U);
  const Segment& col = course->segments[0];
  EXPECT_EQ(col.name, "Col");
  EXPECT_EQ(col.surface, Surface::Gravel);
  EXPECT_EQ(col.note, "steep");
  // The text gives the first point as an object and the second as an array; one list may mix both
  // forms.
  EXPECT_EQ(col.points, (std::vector<Point>{{1, -3}, {2.5, 4}}));
  EXPECT_EQ(col.counts.at("a"), 1U);
  EXPECT_FALSE(col.closed);
  // NaN compares unequal to everything, itself included, so EXPECT_EQ could not be used.
  EXPECT_TRUE(std::isnan(col.grade));
  EXPECT_EQ(col.extra, nlohmann::json::parse(R"({"k":[1]})"));
  // Absent defaulted members keep the record's own defaults.
  const Segment& flat = course->segments[1];
  EXPECT_TRUE(flat.closed);
  // For this segment points and surface were null in the text, while note, counts, is_closed and
  // extra were left out.
  EXPECT_TRUE(flat.points.empty());
  EXPECT_EQ(flat.surface, std::nullopt);
  EXPECT_EQ(flat.note, std::nullopt);
  EXPECT_TRUE(flat.extra.is_null());
  EXPECT_EQ(course->marker, (Marker{Side::Right, std::nullopt, 2000}));
  EXPECT_EQ(course->spans, (std::vector<Span>{{1, 2}}));
}

TEST(JsonDeclaredRecord, RefusalsCarryTheReaderTextsAndPositions) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count the characters consumed. In the first case the text up to the value takes 40, so
  // 8.0 ends at column 43. A wrong scalar is placed at its last character, a duplicate or unknown
  // member at the closing quote of its key, and a missing one at the closing brace. A refused
  // array is placed just before its bracket: 14 characters precede it.
  const std::vector<Case> cases = {
      {R"({"segments": [{"name": "a", "length_m": 8.0, "grade": 0}]})",
       "invalid type: floating point `8.0`, expected u16 at line 1 column 43"},
      {R"({"segments": [{"name": "a", "length_m": 70000, "grade": 0}]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 45"},
      {R"({"segments": [{"name": null, "length_m": 1, "grade": 0}]})",
       "invalid type: null, expected a string at line 1 column 27"},
      {R"({"segments": [{"name": "a", "name": "b", "length_m": 1, "grade": 0}]})",
       "duplicate field `name` at line 1 column 34"},
      {R"({"segments": [{"name": "a", "grade": 0}]})", "missing field `length_m` at line 1 column 39"},
      {R"({"segments": [{"name": "a", "length_m": 1}]})", "missing field `grade` at line 1 column 42"},
      {R"({"segments": [["a", 1, null, null, [], {}, true, 0, null]]})",
       "invalid type: sequence, expected struct Segment at line 1 column 14"},
      {R"({"segments": [{"name": "a", "length_m": 1, "grade": 0, "surface": "sand"}]})",
       "unknown variant `sand`, expected one of `tarmac`, `gravel`, `cobbles` at line 1 column 72"},
      {R"({"segments": [], "marker": {"side": 1}})",
       "invalid type: integer `1`, expected a side at line 1 column 37"},
      {R"({"segments": [], "marker": {"at_m": 1, "stop": 2}})",
       "unknown field `stop`, expected one of `side`, `at_m`, `until_m` at line 1 column 45"},
      {R"({"segments": [], "marker": 3})", "invalid type: integer `3`, expected struct MarkerWire at line 1 column 28"},
      {R"({"segments": [], "other": 1})", "unknown field `other`, expected one of `segments`, `marker`, `spans` at line 1 column 24"},
      {R"({"segments": [], "marker": {"until_m": 1500}})",
       "invalid value: integer `1500`, expected a whole kilometre at line 1 column 43"},
      {R"({"segments": [], "spans": [[1]]})", "invalid length 1, expected an array of length 2 at line 1 column 30"},
  };
  // The reader converts nothing to make a value fit: 8.0 is refused for a u16 although it is
  // whole, and 70000 because it is above 65535.
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

TEST(JsonDeclaredRecord, ArrayFormFollowsDeclaredOrder) {
  EXPECT_EQ(read_text<Point>("[1.5, 2]"), (Point{1.5, 2}));
  // The position is the closing bracket, the fifth character, where the second element turns out
  // to be lacking.
  EXPECT_EQ(read_text<Point>("[1.5]").error().message(),
            "invalid length 1, expected struct Point with 2 elements at line 1 column 5");
  // The null in third place gives an empty until_m, although read_kilometre_mark on its own reads
  // a plain integer.
  EXPECT_EQ(read_text<Marker>(R"(["left", 3, null])"), (Marker{Side::Left, 3, std::nullopt}));
}

// Builds the value for the round trip, so apart from the infinite grade it must hold only what the
// reader accepts. The until_m of 7000, for one, has to be a whole kilometre.
Course sample_course() {
  Course c;
  Segment s;
  s.name = "Col \"du\"\n";
  s.length_m = 1200;
  s.surface = Surface::Cobbles;
  s.points = {{1000, -3}, {0.1, 4}};
  // Given out of order on purpose of the check below: std::map sorts its keys, so "a" is written
  // before "b". The nlohmann::json in extra sorts its keys in the same way.
  s.counts = {{"b", 2}, {"a", 1}};
  s.grade = std::numeric_limits<double>::infinity();
  s.extra = nlohmann::json::parse(R"({"z": 1, "a": [true]})");
  c.segments.push_back(s);
  c.segments.push_back(Segment{.name = "e", .note = "n", .closed = false, .grade = 1e16});
  c.marker = Marker{std::nullopt, std::nullopt, 7000};
  c.spans = {{1, 2}};
  return c;
}

TEST(JsonDeclaredRecord, WritesDeclaredOrderInTheDocumentForms) {
  const Course c = sample_course();
  const std::string compact = write_compact(c);
  // The first segment has no note member and the second has one, since only an empty note is left
  // out. The whole real 1000 is written as 1000.0, and infinity, which JSON cannot express, as
  // null.
  EXPECT_EQ(compact,
            R"({"segments":[{"name":"Col \"du\"\n","length_m":1200,"surface":"cobbles",)"
            R"("points":[{"distance_m":1000.0,"elevation_cm":-3},{"distance_m":0.1,"elevation_cm":4}],)"
            R"("counts":{"a":1,"b":2},"is_closed":true,"grade":null,"extra":{"a":[true],"z":1}},)"
            R"({"name":"e","length_m":0,"surface":null,"note":"n","points":[],"counts":{},"is_closed":false,)"
            R"("grade":1e16,"extra":null}],"marker":{"at_m":null,"until_m":7000},"spans":[[1,2]]})");
  // The tree form writes the same text, in both layouts.
  const nlohmann::ordered_json tree = to_ordered_json(c);
  EXPECT_EQ(write_compact(tree), compact);
  EXPECT_EQ(write_pretty(c, FinalNewline::Yes), write_pretty(tree, FinalNewline::Yes));
  EXPECT_EQ(write_pretty(Marker{}), "{\n  \"at_m\": null\n}");
  // Course does not set omit_none, so its empty marker is written as null, unlike the empty side
  // in the line above.
  EXPECT_EQ(write_pretty(Course{}), "{\n  \"segments\": [],\n  \"marker\": null,\n  \"spans\": []\n}");
  // What is written reads back (the infinite grade came back as NaN).
  auto back = read_text<Course>(compact);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(std::isnan(back->segments[0].grade));
  // Puts infinity back in place of NaN, since otherwise the comparison of the whole course could
  // not succeed.
  back->segments[0].grade = c.segments[0].grade;
  EXPECT_EQ(*back, c);
}

TEST(JsonDeclaredRecord, ExponentSignReachesRealsInsideRecords) {
  // Always adds the plus sign that the compact text of the sample course lacks: 1e+16 here, 1e16
  // there. The integer member is unaffected.
  EXPECT_EQ(write_pretty(Point{1e16, 0}, FinalNewline::No, ExponentSign::Always),
            "{\n  \"distance_m\": 1e+16,\n  \"elevation_cm\": 0\n}");
  EXPECT_EQ(name_of(Surface::Gravel), "gravel");
  EXPECT_EQ(write_compact(Side::Left), R"("left")");
}

TEST(JsonDeclaredRecord, FlattenedMembersStandAmongTheOwners) {
  // Owner and flattened members may come in any order. The absent level falls back to 3, the
  // initialiser in Stop.
  EXPECT_EQ(read_text<Stop>(R"({"elevation_cm": 2, "uid": "a", "distance_m": 1})"), (Stop{"a", {1, 2}, 3, {}}));
  // The owner's own members are checked before the flattened ones are read.
  EXPECT_EQ(read_text<Stop>(R"({"level": 1})").error().message(), "missing field `uid` at line 1 column 12");
  EXPECT_EQ(read_text<Stop>(R"({"uid": "a"})").error().message(), "missing field `distance_m` at line 1 column 12");
  // The names are listed in declared order with the Point members in their flattened place, and
  // column 54 is the closing quote of "lat".
  EXPECT_EQ(read_text<Stop>(R"({"uid": "a", "distance_m": 1, "elevation_cm": 2, "lat": 1})").error().message(),
            "unknown field `lat`, expected one of `uid`, `distance_m`, `elevation_cm`, `level`, `tags` at line 1 column 54");
  // An empty list is left out.
  EXPECT_EQ(write_compact(Stop{"a", {1, 2}, 4, {}}), R"({"uid":"a","distance_m":1.0,"elevation_cm":2,"level":4})");
  EXPECT_EQ(write_compact(Stop{"a", {1, 2}, 4, {"x"}}),
            R"({"uid":"a","distance_m":1.0,"elevation_cm":2,"level":4,"tags":["x"]})");
  EXPECT_EQ(typescript_declaration<Stop>(),
            "export interface Stop {\n  uid: string;\n  distance_m: number;\n  elevation_cm: number;\n  level: number;\n"
            "  tags?: string[];\n}\n");
  std::vector<std::string> names;
  for (const auto& d : typescript_declarations<Stop>()) names.push_back(d.name);
  // Point is not declared, because its members are written out inside Stop and its name does not
  // appear there.
  EXPECT_EQ(names, std::vector<std::string>{"Stop"});
}

TEST(JsonDeclaredRecord, UndeclaredMembersAreKeptAndWrittenBackAfterTheDeclared) {
  auto sign = read_text<Sign>(R"({"z": [1, {"a": null}], "text": "Ford", "colour": "red", "at": [1, 2]})");
  ASSERT_TRUE(sign) << sign.error().message();
  // The kept members hold their values as JSON, nested null included. They are written after the
  // declared ones, with colour before z although z came first in the text.
  EXPECT_EQ(*sign, (Sign{"Ford", Point{1, 2}, {{"colour", "red"}, {"z", nlohmann::json::parse(R"([1,{"a":null}])")}}}));
  EXPECT_EQ(write_compact(*sign), R"({"text":"Ford","at":{"distance_m":1.0,"elevation_cm":2},"colour":"red","z":[1,{"a":null}]})");
  EXPECT_EQ(read_text<Sign>(write_compact(*sign)), sign);
  // A faulty declared member fails the read whatever is kept; a missing one too.
  EXPECT_EQ(read_text<Sign>(R"({"note": 1, "text": 5})").error().message(),
            "invalid type: integer `5`, expected a string at line 1 column 21");
  EXPECT_EQ(read_text<Sign>(R"({"note": 1})").error().message(), "missing field `text` at line 1 column 11");
  EXPECT_EQ(read_text<Sign>(R"(["Ford"])").error().message(), "invalid type: sequence, expected struct Sign at line 1 column 0");
  // A kept member that a declared one names is not written twice.
  EXPECT_EQ(write_compact(Sign{"Ford", std::nullopt, {{"text", "other"}, {"a", 1}}}), R"({"text":"Ford","a":1})");
  // The kept members do not show in the interface, which lists only the declared ones.
  EXPECT_EQ(typescript_declaration<Sign>(), "export interface Sign {\n  text: string;\n  at?: Point;\n}\n");
}

TEST(JsonDeclaredRecord, MembersHoldingTheirDefaultAreLeftOut) {
  struct Case {
    Lamp lamp;
    std::string wire;
  };
  // The cases leave out both defaulted members, then only lit, then only side, so each rule is
  // seen both to omit and to write.
  for (const Case& c : {Case{{"a"}, R"({"name":"a"})"}, Case{{"a", Side::Right}, R"({"name":"a","side":"right"})"},
                        Case{{"a", Side::Left, true}, R"({"name":"a","lit":true})"}}) {
    EXPECT_EQ(write_compact(c.lamp), c.wire);
    EXPECT_EQ(read_text<Lamp>(c.wire), c.lamp) << c.wire;
  }
  EXPECT_EQ(typescript_declaration<Lamp>(), "export interface Lamp {\n  name: string;\n  side?: Side;\n  lit?: boolean;\n}\n");
}

TEST(JsonDeclaredRecord, TypeScriptDeclarationsFollowTheWrittenShape) {
  // The interface describes what is written, not what may be read. is_closed may be absent on
  // reading but has no question mark, because the writer does not omit it; note has one because
  // omit_none can drop it.
  EXPECT_EQ(typescript_declaration<Segment>(),
            "export interface Segment {\n"
            "  name: string;\n"
            "  length_m: number;\n"
            "  surface: Surface | null;\n"
            "  note?: string;\n"
            "  points: Point[];\n"
            "  counts: Record<string, number>;\n"
            "  is_closed: boolean;\n"
            "  grade: number;\n"
            "  extra: JsonValue;\n"
            "}\n");
  EXPECT_EQ(typescript_declaration<Marker>(),
            "export interface Marker {\n  side?: Side;\n  at_m: number | null;\n  until_m?: number;\n}\n");
  // The same members on one line, for a hand-written form that wraps them;
  // a flattened record's members stand among the owner's.
  EXPECT_EQ(typescript_members<Marker>(), "side?: Side; at_m: number | null; until_m?: number");
  EXPECT_EQ(typescript_members<Stop>(),
            "uid: string; distance_m: number; elevation_cm: number; level: number; tags?: string[]");
  EXPECT_EQ(typescript_declaration<Surface>(), "export type Surface = \"tarmac\" | \"gravel\" | \"cobbles\";\n");
  // The parentheses matter: in TypeScript [] binds tighter than the union, so without them only
  // null would be an array type.
  EXPECT_EQ(typescript_type<std::vector<std::optional<Point>>>(), "(Point | null)[]");
  EXPECT_EQ((typescript_type<std::map<std::uint64_t, Span>>()), "Record<string, [number, number]>");

  // Every type a command's answer refers to, each once, before its users.
  std::vector<std::string> names;
  // Course comes first in the request but last in the result. Its segments lead to Surface, Point
  // and JsonValue, then Segment; its marker leads to Side, then Marker. The other two types asked
  // for are already there by then and add nothing.
  for (const auto& d : typescript_declarations<Course, Segment, std::optional<Marker>>()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Surface", "Point", "JsonValue", "Segment", "Side", "Marker", "Course"}));
  // A hand-written type is not declared; what it names is, and a type with
  // none to name brings nothing.
  names.clear();
  for (const auto& d : typescript_declarations<Either, Span>()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Side", "Marker"}));
}

TEST(JsonDeclaredRecord, AShapedValueGoesOutAsBuiltAndItsNamedTypeIsDeclaredOnce) {
  // Keys in an order no declaration gives, as built.
  nlohmann::ordered_json view;
  view["kind"] = "marker";
  // The tree is not checked against Marker: at_m is 1.5 although Marker holds an integer, and
  // until_m is 2 although the reader would ask for a whole kilometre.
  view["marker"] = {{"until_m", 2}, {"at_m", 1.5}};
  const PinBoard board{.pins = {Pin{view}, Pin{nlohmann::ordered_json{{"kind", "none"}}}}, .first = std::nullopt};
  EXPECT_EQ(write_compact(board),
            R"({"pins":[{"kind":"marker","marker":{"until_m":2,"at_m":1.5}},{"kind":"none"}],"first":null})");

  EXPECT_EQ(typescript_type<std::vector<Pin>>(), "Pin[]");
  EXPECT_EQ(typescript_declaration<PinBoard>(), "export interface PinBoard {\n  pins: Pin[];\n  first: Pin | null;\n}\n");
  std::vector<std::string> names;
  std::string pin_text;
  // Pin is reached through PinBoard and also asked for by name, yet must appear once. Its refers
  // list puts Side and Marker ahead of it.
  for (const auto& d : typescript_declarations<PinBoard, Pin>()) {
    names.push_back(d.name);
    if (d.name == "Pin") pin_text = d.text;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Side", "Marker", "Pin", "PinBoard"}));
  EXPECT_EQ(pin_text, "export type Pin = { kind: \"marker\"; marker: Marker } | { kind: \"none\" };\n");
}

}  // namespace
}  // namespace quillmost::json
