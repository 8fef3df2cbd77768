/*
 * Pins down how JSON is read into C++ values, from raw text and from already parsed values. Text
 * becomes a Node tree that carries positions, a parsed value becomes one without them, and the
 * json_read overloads chosen by Tag turn either into records and enumerations. Some table tests
 * run the same input through text_error and value_error, so a rule is checked in both modes. The
 * last tests step through text with a cursor and hold it to the tree reader's results. The tables
 * compare messages word for word, so wording and columns are fixed here.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::json {
namespace {

// Success comes back as a marker string, so a row that unexpectedly parses shows up as a readable
// mismatch instead of reaching for an error that is not there.
std::string parse_error(std::string_view text) {
  auto doc = parse_document(text);
  return doc ? std::string("<parsed>") : doc.error().message();
}

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n\n  ]", "trailing comma at line 4 column 3"},
      // A line feed the reader stops at counts as the start of the next line.
      {"[1,\n\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
      {"nul\n", "expected ident at line 2 column 0"},
      {"\"a\\\n\"", "invalid escape at line 2 column 0"},
      {"[1.\n]", "invalid number at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonParse, NestingIsBounded) {
  // 127 levels is the deepest nesting that parses. The 128th opening bracket is refused at its own
  // column, whether or not closing brackets follow.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_document(ok).has_value());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Hostile depth does not reach the stack's end.
  const std::string hostile(1'000'000, '[');
  // The brackets are not closed here, yet the depth is reported and not the end of the text:
  // reading stops at the limit, long before the input runs out.
  EXPECT_EQ(parse_error(hostile), "recursion limit exceeded at line 1 column 128");
  // The bound also applies when the outermost container is an object. Searching for the words
  // leaves the column unchecked.
  EXPECT_NE(parse_error(R"({"a":)" + std::string(200, '[')).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Kind kind;
    double value;
  };
  // Spelling decides first, then range. A fraction or an exponent makes a number floating even if
  // its value is whole. Plain integers are unsigned from 0 to 2^64-1 and signed when negative down
  // to -2^63; one step past either end falls back to floating instead of failing. -0 is floating
  // because an integer cannot hold its sign. 1e-400 underflows quietly to 0, while 1e400 is an
  // error in the syntax table.
  const std::vector<Case> cases = {
      {"8", Kind::UnsignedInteger, 8},
      {"-8", Kind::SignedInteger, -8},
      {"8.0", Kind::Floating, 8},
      {"8e0", Kind::Floating, 8},
      {"8E+1", Kind::Floating, 80},
      {"0", Kind::UnsignedInteger, 0},
      {"-0", Kind::Floating, -0.0},
      {"18446744073709551615", Kind::UnsignedInteger, 18446744073709551615.0},
      {"18446744073709551616", Kind::Floating, 18446744073709551616.0},
      {"-9223372036854775808", Kind::SignedInteger, -9223372036854775808.0},
      {"-9223372036854775809", Kind::Floating, -9223372036854775809.0},
      {"1e-400", Kind::Floating, 0},
      {"0.1", Kind::Floating, 0.1},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    EXPECT_EQ(doc->kind(), c.kind) << c.text;
    EXPECT_EQ(doc->number(), c.value) << c.text;
  }
  // number() is a double, in which 18446744073709551615 and 18446744073709551616 are the same
  // value, so the table cannot show that no digit was lost. The integer accessors can.
  EXPECT_EQ(parse_document("18446744073709551615")->unsigned_value(), 18446744073709551615u);
  EXPECT_EQ(parse_document("-9223372036854775808")->signed_value(), INT64_MIN);
  // 0.0 and -0.0 compare equal, so the sign kept for -0 has to be tested on its own.
  EXPECT_TRUE(std::signbit(parse_document("-0")->number()));
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  auto doc = parse_document(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(JsonParse, MembersStayInTextOrderWithPositions) {
  auto doc = parse_document("{\n  \"b\": [1, true],\n  \"a\": \"x\"\n}");
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->members().size(), 2u);
  EXPECT_EQ(doc->members()[0].key, "b");
  EXPECT_EQ(doc->members()[1].key, "a");
  // The key's closing quote: two spaces, then the quote, b and the quote in columns 3 to 5.
  EXPECT_EQ(doc->members()[0].key_end, (Position{2, 5}));
  EXPECT_EQ(doc->members()[1].value.end(), (Position{3, 10}));
  // start() is the place just before the value's first character, while end() is that of its last
  // one. The bracket stands in column 8, so the array starts at column 7; a value at the very
  // beginning of a text starts at column 0.
  EXPECT_EQ(doc->members()[0].value.start(), (Position{2, 7}));
  EXPECT_EQ(doc->end(), (Position{4, 1}));
}

TEST(JsonParse, CopiesAreDeepAndMovesLeaveNull) {
  auto doc = parse_document(R"({"name": "Ada", "laps": [1, -2, 2.5], "done": true})");
  ASSERT_TRUE(doc);
  // Taken before anything is copied or moved, so that the later comparisons do not depend on a
  // tree that has been replaced by then.
  const auto original = to_value(*doc);

  Node copy = *doc;
  Node assigned;
  assigned = copy;
  assigned = assigned;  // self-assignment keeps the value
  Node moved = std::move(copy);
  EXPECT_EQ(copy.kind(), Kind::Null);  // NOLINT(bugprone-use-after-move): moved-from is null by contract
  EXPECT_TRUE(copy.members().empty());
  doc = parse_document("0");  // the original's storage is gone; copies must not share it
  EXPECT_EQ(to_value(moved), original);
  EXPECT_EQ(to_value(assigned), original);
  // Positions travel with the value through copy and move; this is the start of the first text,
  // not of the "0" parsed since.
  EXPECT_EQ(moved.start(), (Position{1, 0}));

  // Accessors of another kind answer empty, never another kind's storage.
  const Node* name = moved.find("name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->items().empty());
  EXPECT_TRUE(name->members().empty());
  // A lookup in something that is not an object answers null, as it does for an absent key, so
  // callers need not test the kind first.
  EXPECT_EQ(name->find("x"), nullptr);
  EXPECT_EQ(moved.string(), "");
  // The element is -2, a signed integer. Asking for its unsigned value gives 0 and not the bits of
  // -2 read as a huge number.
  EXPECT_EQ(moved.find("laps")->items()[1].unsigned_value(), 0u);
  EXPECT_EQ(moved.find("laps")->items()[1].signed_value(), -2);

  // Empty values hold no storage and still answer as their kind.
  auto empties = parse_document(R"(["", [], {}])");
  ASSERT_TRUE(empties);
  const Node empties_copy = *empties;
  // Comparing whole trees shows that the three empties stay distinct from one another and from
  // null after a copy.
  EXPECT_EQ(to_value(empties_copy), nlohmann::json::parse(R"(["", [], {}])"));
  EXPECT_EQ(empties_copy.items()[0].describe(), "string \"\"");
  EXPECT_EQ(empties_copy.items()[1].kind(), Kind::Array);
  EXPECT_EQ(empties_copy.items()[2].kind(), Kind::Object);
}

// Repeated keys are legal syntax, so parse_document lets them through and the choice falls to the
// function that builds the generic value.
TEST(JsonParse, GenericValuesEitherKeepTheLaterKeyOrRefuseIt) {
  const std::string text = R"({"a":1,"a":2,"b":{"c":[{"d":1,"d":2}]}})";
  auto later = parse_value(text);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)["a"], 2);
  EXPECT_EQ((*later)["b"]["c"][0]["d"], 2);

  auto strict = parse_strict(text);
  ASSERT_FALSE(strict.has_value());
  // Placed at the closing quote of the second "a", column 10. The text also repeats "d" further
  // in, but the outer key comes first and is the one reported.
  EXPECT_EQ(strict.error().message(), "duplicate field `a` at line 1 column 10");

  auto nested = parse_strict(R"({"b":{"c":[{"d":1,"d":2}]}})");
  ASSERT_FALSE(nested.has_value());
  // With the outer repeat gone, the check is seen to reach through objects and arrays: the second
  // "d" closes in column 21.
  EXPECT_EQ(nested.error().message(), "duplicate field `d` at line 1 column 21");

  auto ordered = parse_ordered(R"({"z":1,"a":[1.5,null,"x"]})");
  ASSERT_TRUE(ordered.has_value());
  // The ordered form keeps "z" in front of "a"; nlohmann::json itself would sort them.
  EXPECT_EQ(ordered->begin().key(), "z");
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":[1.5,null,"x"]})");
}

TEST(JsonParse, ParsedValuesBecomeSortedTrees) {
  // nlohmann::json keeps object members sorted by key, so the tree built from this lists alpha,
  // mid, zeta whatever the order written here.
  nlohmann::json v = {{"zeta", 1}, {"alpha", -2}, {"mid", {1.5, "s", nullptr, true}}};
  auto node = from_value(v);
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->members().size(), 3u);
  EXPECT_EQ(node->members()[0].key, "alpha");
  EXPECT_EQ(node->members()[0].value.kind(), Kind::SignedInteger);
  EXPECT_EQ(node->members()[2].value.kind(), Kind::UnsignedInteger);  // a positive int is unsigned
  // A parsed value no longer knows its text, so its nodes have no known position, and errors
  // raised on them end without a line and column.
  EXPECT_FALSE(node->end().known());
  EXPECT_EQ(to_value(*node), v);

  nlohmann::json deep = nlohmann::json::array();
  // Wrapping an empty array 200 times gives 201 levels, past the bound that text has. Values built
  // in memory are held to a limit too, so code that walks a Node tree can count on bounded depth
  // from either source.
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  auto refused = from_value(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

// ---------------------------------------------------------------------------
// Value rules, in both modes: text (with positions) and parsed values.

template <class T>
std::string text_error(std::string_view text) {
  // Reads straight from text, so positions, the order of members and repeated keys are still there
  // for T's reader to see.
  auto v = read_text<T>(text);
  return v ? std::string("<read>") : v.error().message();
}

// Parses with nlohmann::json first. By the time T's reader runs, object members are in ascending
// key order and a repeated key has shrunk to its later value, which is why some inputs give
// another result here than in text_error. The text must be well formed: a syntax error would throw
// from parse instead of coming back as an Error.
template <class T>
std::string value_error(std::string_view text) {
  auto v = read_value<T>(nlohmann::json::parse(text));
  return v ? std::string("<read>") : v.error().message();
}

TEST(JsonRead, IntegersRefuseFractionsExponentsNegativesAndOverflow) {
  struct Case {
    std::string text;
    std::string text_message;  // the value form is the same without position
  };
  // A value of the wrong kind is an "invalid type", an integer that does not fit is an "invalid
  // value". The number is worded from its value and not its spelling, so 8e0 is reported as `8.0`.
  // Scalars are placed at their last character; arrays and objects are placed where they start, as
  // nothing inside them is looked at, which gives column 0 for `[1]` and column 1 for ` {}`.
  const std::vector<Case> cases = {
      {"8.0", "invalid type: floating point `8.0`, expected u16 at line 1 column 3"},
      {"8e0", "invalid type: floating point `8.0`, expected u16 at line 1 column 3"},
      {"8.5", "invalid type: floating point `8.5`, expected u16 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"\"8\"", "invalid type: string \"8\", expected u16 at line 1 column 3"},
      {"null", "invalid type: null, expected u16 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u16 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u16 at line 1 column 0"},
      {" {}", "invalid type: map, expected u16 at line 1 column 1"},
      {"1e21", "invalid type: floating point `1000000000000000000000.0`, expected u16 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<std::uint16_t>(c.text), c.text_message) << c.text;
    // Cutting the position off lets one table serve both modes, since the wording before it has to
    // be identical.
    const std::string without = c.text_message.substr(0, c.text_message.find(" at line "));
    EXPECT_EQ(value_error<std::uint16_t>(c.text), without) << c.text;
  }
  EXPECT_EQ(*read_text<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(*read_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*read_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(text_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
  // 2^63 still fits an unsigned integer, so it is an integer out of range for i64. Compare the
  // next check: 2^64 fits no integer kind, has already become floating, and so fails by type,
  // printed with the shortest digits that give the same double.
  EXPECT_EQ(text_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(text_error<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
}

TEST(JsonRead, OtherScalarsAndContainers) {
  // A floating target takes integers of either sign; the reverse, 8.0 into an integer, is refused
  // above.
  EXPECT_EQ(*read_text<double>("72"), 72.0);
  EXPECT_EQ(*read_text<double>("-5"), -5.0);
  EXPECT_EQ(*read_text<double>("1.5e-7"), 1.5e-7);
  EXPECT_EQ(text_error<double>("\"1\""), "invalid type: string \"1\", expected f64 at line 1 column 3");
  EXPECT_EQ(text_error<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(text_error<std::string>("5"), "invalid type: integer `5`, expected a string at line 1 column 1");
  EXPECT_EQ(value_error<std::string>(R"(["a"])"), "invalid type: sequence, expected a string");
  // The message puts the escapes back, so the decoded line feed is shown as \n and the message
  // stays on one line.
  EXPECT_EQ(text_error<std::uint8_t>(R"("a\"b\\c\n")"),
            R"(invalid type: string "a\"b\\c\n", expected u8 at line 1 column 11)");

  EXPECT_EQ(*read_text<std::vector<std::uint8_t>>("[1, 2]"), (std::vector<std::uint8_t>{1, 2}));
  // A fault in an element is placed at that element, here the last digit of 300, and not at the
  // list.
  EXPECT_EQ(text_error<std::vector<std::uint8_t>>("[1,300]"),
            "invalid value: integer `300`, expected u8 at line 1 column 6");
  EXPECT_EQ(text_error<std::vector<std::uint8_t>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");

  using Pair = std::array<double, 2>;
  EXPECT_EQ(*read_text<Pair>("[1, 2.5]"), (Pair{1, 2.5}));
  EXPECT_EQ(text_error<Pair>("[1.5]"), "invalid length 1, expected an array of length 2 at line 1 column 5");
  // Too many elements read differently in the two modes. Text reports the first surplus element,
  // the 3 in column 8, without counting further; a parsed value knows its whole length and names
  // it.
  EXPECT_EQ(text_error<Pair>("[1, 2, 3]"), "trailing characters at line 1 column 8");
  EXPECT_EQ(value_error<Pair>("[1, 2, 3]"), "invalid length 3, expected fewer elements in array");

  using Map = std::map<std::string, std::optional<double>>;
  auto m = read_text<Map>(R"({"b": null, "a": 2, "a": 3})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at("a"), 3.0);  // a map keeps the later of a repeated key
  EXPECT_FALSE(m->at("b").has_value());
  EXPECT_EQ(text_error<Map>("[]"), "invalid type: sequence, expected a map at line 1 column 0");

  auto any = read_text<nlohmann::json>(R"({"x": [1, 2.0, "s", null]})");
  ASSERT_TRUE(any.has_value());
  // 2.0 keeps its fraction in the generic value, so an integer and a whole floating number remain
  // different after reading.
  EXPECT_EQ(any->dump(), R"({"x":[1,2.0,"s",null]})");
}

// ---------------------------------------------------------------------------
// Records

struct Block {
  std::uint32_t index = 0;
  std::optional<std::uint16_t> power;
  std::string kind;
  bool skipped = false;
  // Takes whatever value stands there. Being required means that the key must be present; null is
  // then a value like the others.
  nlohmann::json analysis;
};

// The reader r gathers faults while the members are requested, and finish returns either the error
// or the record. The order of the requests matters: it is the order of elements in the array form,
// and it decides which missing member is named first. Changing it changes what `[3, 250,
// "outdoor", true, {}]` means.
std::expected<Block, Error> json_read(Tag<Block>, const Node& node) {
  RecordReader r(node, "struct Block");
  Block b;
  r.required("index", b.index);
  // An absent key and an explicit null both leave this empty, unlike the defaulted member below,
  // which takes its default for an absent key alone.
  r.optional("power", b.power);
  r.defaulted("kind", b.kind, std::string("indoor"));
  r.required("skipped", b.skipped);
  r.required("analysis", b.analysis);
  return r.finish(UnknownMembers::Skip, std::move(b));
}

struct Position2 {
  double lat = 0;
  double lon = 0;
};

std::expected<Position2, Error> json_read(Tag<Position2>, const Node& node) {
  // The label is plain text for messages and need not match the C++ type. Position itself is
  // already the line and column type used throughout these tests.
  RecordReader r(node, "struct Position");
  Position2 p;
  r.required("lat", p.lat);
  r.required("lon", p.lon);
  // Refuse turns a member that was not requested into an error listing the ones that were, in the
  // order requested.
  return r.finish(UnknownMembers::Refuse, std::move(p));
}

TEST(JsonRecord, ReadsMembersByKeyInAnyOrder) {
  // The unknown member holds nested containers, so skipping has to pass over the whole value and
  // resume at the right key.
  auto b = read_text<Block>(R"({"skipped": true, "extra": [1, {"x": 2}], "analysis": null, "index": 3})");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->index, 3u);
  EXPECT_FALSE(b->power.has_value());
  EXPECT_EQ(b->kind, "indoor");  // default for an absent key
  EXPECT_TRUE(b->skipped);
  EXPECT_TRUE(b->analysis.is_null());  // any value, null included

  auto full = read_value<Block>(
      nlohmann::json{{"index", 1}, {"power", 250}, {"kind", "outdoor"}, {"skipped", false}, {"analysis", {1, 2}}});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->power, 250);
  EXPECT_EQ(full->kind, "outdoor");
  EXPECT_EQ(full->analysis, (nlohmann::json{1, 2}));
}

TEST(JsonRecord, FailuresFollowTheRules) {
  struct Case {
    std::string text;
    std::string text_message;
    std::string value_message;
  };
  // A worked case for the repeated key: in `{"index": 1, "index": 2, "skipped": 1}` the text
  // reader stops at the closing quote of the second index, column 20. The parsed value holds a
  // single index of 2, so nothing is repeated there and the next fault, the 1 given for skipped,
  // is reported instead.
  const std::vector<Case> cases = {
      // Missing members are reported at the object's end, first in declaration order.
      {R"({"skipped": true})", "missing field `index` at line 1 column 17", "missing field `index`"},
      {R"({"index": 1, "skipped": true})", "missing field `analysis` at line 1 column 29",
       "missing field `analysis`"},
      // Null only for optional members; a defaulted member refuses null.
      {R"({"index": 1, "power": null, "kind": null, "skipped": true, "analysis": 1})",
       "invalid type: null, expected a string at line 1 column 40", "invalid type: null, expected a string"},
      {R"({"index": null, "skipped": true, "analysis": 1})",
       "invalid type: null, expected u32 at line 1 column 14", "invalid type: null, expected u32"},
      // The first faulty member in document order wins over missing members:
      // text order for text, ascending key order for parsed values.
      {R"({"skipped": 1, "index": "x"})", "invalid type: integer `1`, expected a boolean at line 1 column 13",
       "invalid type: string \"x\", expected u32"},
      // A member the record reads, given twice in text; an unknown one may repeat.
      {R"({"index": 1, "index": 2, "skipped": true, "analysis": 1})", "duplicate field `index` at line 1 column 20",
       "<read>"},
      {R"({"x": 1, "x": 2, "index": 1, "skipped": true, "analysis": 1})", "<read>", "<read>"},
      {R"({"skipped": 1, "index": 1, "index": 2})", "invalid type: integer `1`, expected a boolean at line 1 column 13",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"index": 1, "index": 2, "skipped": 1})", "duplicate field `index` at line 1 column 20",
       "invalid type: integer `1`, expected a boolean"},
      // The wrong kind of value for the whole record.
      {R"("block")", "invalid type: string \"block\", expected struct Block at line 1 column 7",
       "invalid type: string \"block\", expected struct Block"},
      // Array form: members by position, too short or too long.
      {R"([3, null, "outdoor", true])", "invalid length 4, expected struct Block with 5 elements at line 1 column 26",
       "invalid length 4, expected struct Block with 5 elements"},
      {R"([3, null, "o", true, {}, 7])", "trailing characters at line 1 column 26",
       "invalid length 6, expected fewer elements in array"},
      {R"([3, -1, "o", true, {}])", "invalid value: integer `-1`, expected u16 at line 1 column 6",
       "invalid value: integer `-1`, expected u16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Block>(c.text), c.text_message) << c.text;
    EXPECT_EQ(value_error<Block>(c.text), c.value_message) << c.text;
  }
}

// A record whose defaulted members stand between required ones.
struct Spaced {
  std::uint32_t a = 0;
  std::optional<double> b;
  std::uint32_t c = 0;
};

std::expected<Spaced, Error> json_read(Tag<Spaced>, const Node& node) {
  RecordReader r(node, "struct Spaced");
  Spaced s;
  r.required("a", s.a);
  // Null is accepted here, as the `[1, null]` case shows, because the member's own type is
  // optional. Block's defaulted string refuses it.
  r.defaulted("b", s.b, std::nullopt);
  r.required("c", s.c);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

TEST(JsonRecord, ShortArrayNamesThePlaceOfTheFirstMissingMember) {
  // A defaulted member left off counts as looked for: the message names the
  // place of the required member that is lacking, not the array's length.
  EXPECT_EQ(value_error<Spaced>("[1]"), "invalid length 2, expected struct Spaced with 3 elements");
  // Here the first member, at place 0, is already lacking. For `[1]` and `[1, null]` alike the
  // lacking member is c at place 2, so both say 2 although their lengths are 1 and 2.
  EXPECT_EQ(value_error<Spaced>("[]"), "invalid length 0, expected struct Spaced with 3 elements");
  EXPECT_EQ(value_error<Spaced>("[1, null]"), "invalid length 2, expected struct Spaced with 3 elements");
  auto full = read_value<Spaced>(nlohmann::json::array({1, 2.5, 3}));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->b, 2.5);
}

TEST(JsonRecord, ArrayFormReadsLikeTheObjectForm) {
  // Elements go to members in the order Block's json_read requests them: index, power, kind,
  // skipped, analysis.
  auto a = read_text<Block>(R"([3, 250, "outdoor", true, {"k": 1}])");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->index, 3u);
  EXPECT_EQ(a->power, 250);
  EXPECT_EQ(a->kind, "outdoor");
  EXPECT_EQ(a->analysis, (nlohmann::json{{"k", 1}}));
}

TEST(JsonRecord, PositionRulesOfTheEditLayer) {
  auto p = read_value<Position2>(nlohmann::json::array({1.5, 2}));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->lat, 1.5);
  EXPECT_EQ(p->lon, 2.0);
  EXPECT_EQ(value_error<Position2>("[1.5]"), "invalid length 1, expected struct Position with 2 elements");
  EXPECT_EQ(value_error<Position2>("[1, 2, 3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<Position2>(R"({"lat": 1})"), "missing field `lon`");
  EXPECT_EQ(value_error<Position2>("7"), "invalid type: integer `7`, expected struct Position");
  // Members that are known but were all given do not help: x is refused even though lat and lon
  // are complete.
  EXPECT_EQ(value_error<Position2>(R"({"lat": 1, "lon": 2, "x": 3})"),
            "unknown field `x`, expected `lat` or `lon`");
  // x comes first in the text, so it is refused at its key's closing quote, column 4, before the
  // faulty lat is considered.
  EXPECT_EQ(text_error<Position2>(R"({"x": 3, "lat": "a"})"),
            "unknown field `x`, expected `lat` or `lon` at line 1 column 4");
  // An earlier faulty value wins over a later unknown member.
  EXPECT_EQ(text_error<Position2>(R"({"lat": "a", "x": 3})"),
            "invalid type: string \"a\", expected f64 at line 1 column 11");
  // Faults inside a list are placed at the faulty value.
  EXPECT_EQ(text_error<std::vector<Position2>>("[\n  [1, 2],\n  {\"lat\": 1, \"lon\": true}\n]"),
            "invalid type: boolean `true`, expected f64 at line 3 column 24");
}

// A record read in two stages, with a map that takes the members no field asked for.
struct Staged {
  std::vector<std::uint8_t> blocks;
  std::string uid;
  std::map<std::string, nlohmann::json> extra;
};

std::expected<Staged, Error> json_read(Tag<Staged>, const Node& node) {
  // With the array form turned off, a sequence fails as the wrong type before its elements are
  // matched to members.
  RecordReader r(node, "struct Staged", {.array_form = false});
  Staged s;
  r.required("blocks", s.blocks);
  // Stops after the first stage if blocks is missing or faulty, so uid is not looked for. A false
  // checkpoint means that a fault is held, which is what makes calling error() on the result
  // valid. Code placed after this line may rely on blocks having been read.
  if (!r.checkpoint()) return std::unexpected(r.finish(UnknownMembers::Skip).error());
  r.required("uid", s.uid);
  // Collects the members not requested so far, so it has to follow the named requests. It also
  // leaves nothing unknown for Refuse to object to.
  r.rest(s.extra);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

TEST(JsonRecord, StagesReportTheirOwnMissingMembersFirst) {
  EXPECT_EQ(value_error<Staged>("{}"), "missing field `blocks`");
  EXPECT_EQ(value_error<Staged>(R"({"blocks": []})"), "missing field `uid`");
  EXPECT_EQ(value_error<Staged>("[[], \"u\"]"), "invalid type: sequence, expected struct Staged");
  auto s = read_text<Staged>(R"({"z": {"a": [1]}, "blocks": [1], "uid": "u", "b": null})");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_EQ(s->extra.size(), 2u);
  // The text has z before b, but std::map orders by key. blocks and uid are not among the two
  // entries, as they were claimed by name.
  EXPECT_EQ(s->extra.begin()->first, "b");
  EXPECT_EQ(s->extra.at("z"), (nlohmann::json{{"a", {1}}}));
}

// ---------------------------------------------------------------------------
// Enumerations

enum class Roof { Flat, Hipped, Gabled };
// Names are matched exactly, case included, and the order of rows is the order in which messages
// list them.
constexpr std::array<std::pair<std::string_view, Roof>, 3> roofs = {
    {{"flat", Roof::Flat}, {"hipped", Roof::Hipped}, {"gabled", Roof::Gabled}}};

std::expected<Roof, Error> json_read(Tag<Roof>, const Node& node) { return read_enum<Roof>(node, roofs); }

TEST(JsonEnum, UnitEnumerationsTakeANameOrASingleKeyObject) {
  EXPECT_EQ(*read_text<Roof>(R"("hipped")"), Roof::Hipped);
  EXPECT_EQ(*read_text<Roof>(R"({"gabled": null})"), Roof::Gabled);
  struct Case {
    std::string text;
    std::string message;
  };
  // The object form must have exactly one key, and a name without a payload accepts null as its
  // value and refuses the 5.
  const std::vector<Case> cases = {
      {R"("round")", "unknown variant `round`, expected one of `flat`, `hipped`, `gabled`"},
      {R"("Flat")", "unknown variant `Flat`, expected one of `flat`, `hipped`, `gabled`"},
      {R"({"flat": 5})", "invalid type: integer `5`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"flat": null, "hipped": null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Roof>(c.text), c.message) << c.text;
  EXPECT_EQ(text_error<Roof>(R"(  "round")"),
            "unknown variant `round`, expected one of `flat`, `hipped`, `gabled` at line 1 column 9");

  // The list of choices is worded by its length: one name stands alone, two are joined with "or",
  // and three or more, as for Roof, follow "one of".
  const std::array<std::string_view, 2> two = {"world", "footage"};
  auto node = from_value("film");
  EXPECT_EQ(read_variant_index(*node, two).error().message(), "unknown variant `film`, expected `world` or `footage`");
  const std::array<std::string_view, 1> one = {"only"};
  EXPECT_EQ(read_variant_index(*node, one).error().message(), "unknown variant `film`, expected `only`");

  auto payload = from_value(nlohmann::json{{"footage", {{"x", 1}}}});
  // Gives the position of the key among the names, 1 for "footage", together with the value under
  // it. The payload is handed on for the caller to read, where read_enum insists on null.
  auto v = read_variant(*payload, two);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->index, 1u);
  EXPECT_EQ(v->payload->kind(), Kind::Object);
}

// An internally tagged record: {"state": "running", "pid": 5}.
struct Stage {
  enum class Is { Pending, Running } is = Is::Pending;
  std::uint32_t pid = 0;
};

std::expected<Stage, Error> json_read(Tag<Stage>, const Node& node) {
  static constexpr std::array<std::string_view, 2> names = {"pending", "running"};
  // The tag is resolved before a record reader exists, because it decides which members are valid.
  // It is looked up by key, so it may stand after the members it governs; in the array form it is
  // the first element.
  auto tag = read_tag(node, "state", names, "internally tagged enum Stage");
  if (!tag) return std::unexpected(tag.error());
  Stage s;
  // The index follows names, so 0 is "pending". A name outside the list has already failed in
  // read_tag, which leaves 1 for the code below.
  if (*tag == 0) {
    RecordReader r(node, "struct Pending", {.tag_key = "state"});
    return r.finish(UnknownMembers::Skip, std::move(s));
  }
  s.is = Stage::Is::Running;
  // A second reader over the same node. tag_key tells it that "state" is accounted for; otherwise
  // Refuse would reject the tag itself as an unknown member.
  RecordReader r(node, "struct Running", {.tag_key = "state"});
  r.required("pid", s.pid);
  return r.finish(UnknownMembers::Refuse, std::move(s));
}

TEST(JsonEnum, TaggedRecordsReadTheirTagFirst) {
  auto running = read_text<Stage>(R"({"pid": 5, "state": "running"})");
  ASSERT_TRUE(running.has_value()) << running.error().message();
  EXPECT_EQ(running->is, Stage::Is::Running);
  EXPECT_EQ(running->pid, 5u);
  auto pending = read_text<Stage>(R"({"state": "pending", "note": 1})");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->is, Stage::Is::Pending);
  auto array = read_value<Stage>(nlohmann::json::array({"running", 9}));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->pid, 9u);

  struct Case {
    std::string text;
    std::string message;
  };
  // In the array form the lengths count what follows the tag: `["running"]` has length 0 and
  // `["running", 1, 2]` has length 2, for a record of one member. A faulty tag is placed at the
  // tag's own value, as in column 11 for the 1.
  const std::vector<Case> cases = {
      {R"({"pid": 5})", "missing field `state` at line 1 column 10"},
      {R"({"state": "gone"})", "unknown variant `gone`, expected `pending` or `running` at line 1 column 16"},
      {R"({"state": 1})", "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum Stage at line 1 column 1"},
      // Faults inside a tagged record are placed at the end of its object.
      {R"({"state": "running", "pid": "x"})", "invalid type: string \"x\", expected u32 at line 1 column 32"},
      {R"({"state": "running", "pid": 1, "other": 2})",
       "unknown field `other`, expected `pid` at line 1 column 42"},
      {R"({"state": "running"})", "missing field `pid` at line 1 column 20"},
      {R"(["running"])", "invalid length 0, expected struct Running with 1 element at line 1 column 11"},
      {R"([])", "missing field `state` at line 1 column 2"},
      {R"(["running", 1, 2])", "invalid length 2, expected 1 element in sequence at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Stage>(c.text), c.message) << c.text;
}

TEST(JsonError, MessageAddsThePositionOnlyWhenKnown) {
  EXPECT_EQ(Error("x").message(), "x");
  EXPECT_EQ(Error("x", Position{3, 7}).message(), "x at line 3 column 7");
  EXPECT_EQ(Error("x").placed(Position{1, 2}).position(), (Position{1, 2}));
  // placed fills in a position that is lacking and leaves an existing one alone, so an outer
  // reader can add its place without hiding a more exact one from further in.
  EXPECT_EQ(Error("x", Position{5, 5}).placed(Position{1, 2}).position(), (Position{5, 5}));
}

// Walks a document the way a large-document reader does: the outer
// container by hand, every inner value skipped (or read, every other one).
std::string walk(std::string_view text, bool read_values) {
  TextCursor c(text);
  // Consumes one value, either by passing over it or by building its node and dropping it. Both
  // ways have to find the same faults and leave the cursor just after the value.
  auto step = [&]() -> std::expected<void, Error> {
    if (!read_values) return c.skip();
    auto v = c.value();
    if (!v) return std::unexpected(v.error());
    return {};
  };
  // Looks without consuming, so enter or step still finds the value whole. Text that starts with
  // neither bracket, empty text included, goes to step, which reports the fault.
  const char first = c.peek();
  if (first == '{' || first == '[') {
    if (auto e = c.enter(); !e) return e.error().message();
    while (true) {
      if (first == '{') {
        auto key = c.next_key();
        if (!key) return key.error().message();
        // Two layers of result: the outer one carries a syntax fault, an empty inner one means
        // that the closing brace was reached. next_element answers the same with a bool.
        if (!*key) break;
      } else {
        auto more = c.next_element();
        if (!more) return more.error().message();
        if (!*more) break;
      }
      if (auto e = step(); !e) return e.error().message();
    }
  } else if (auto e = step(); !e) {
    return e.error().message();
  }
  // Needed after the outer value, as this is what catches trailing characters such as the x in
  // `{"a": 1} x`.
  if (auto e = c.finish(); !e) return e.error().message();
  return "<ok>";
}

TEST(JsonCursor, StepsFindTheFaultsTheTreeReaderFinds) {
  // The last two nested texts sit on either side of the depth limit: 1 + 126 levels pass, while an
  // object around 127 arrays makes 128 and fails. A container entered by hand must therefore count
  // towards the depth of the values skipped or read inside it.
  const std::vector<std::string> texts = {
      R"({"a": 1, "b": [1, {"c": null}], "d": "x"})",
      R"(  [1, 2.5e3, "s\u00e9", true, false, null, {}, []]  )",
      "7",
      "",
      "   ",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"({"a": 1 "b": 2})",
      R"({1: 2})",
      R"([1, 2,])",
      R"([1 2])",
      R"({"a": [1, {"b": "\q"}]})",
      R"({"a": [1, {"b": tru}]})",
      R"({"a": 01})",
      R"({"a": 1} x)",
      "[1]\n\n  ]",
      R"({"a": {"b": [1, 2)",
      "{\"a\": \"line\nbreak\"}",
      std::string(200, '[') + std::string(200, ']'),
      "[" + std::string(126, '[') + std::string(126, ']') + "]",
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
      "\xEF\xBB\xBF{}",
  };
  for (const auto& text : texts) {
    auto tree = parse_document(text);
    // The tree reader serves as the reference, so a change to its messages or positions has to be
    // matched by the cursor.
    const std::string expected = tree ? "<ok>" : tree.error().message();
    EXPECT_EQ(walk(text, false), expected) << text;
    EXPECT_EQ(walk(text, true), expected) << text;
  }
}

TEST(JsonCursor, ValuesKeepTheirPositionsAndKeysTheirEnds) {
  TextCursor c("{\n  \"a\": 1,\n  \"frames\": [ {\"t\": 2} ]\n}");
  ASSERT_TRUE(c.enter().has_value());
  auto key = c.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "a");
  EXPECT_EQ(c.key_end(), (Position{2, 5}));
  // The value has to be consumed before the next key is asked for; next_key continues from
  // wherever the cursor stands.
  ASSERT_TRUE(c.skip().has_value());
  key = c.next_key();
  EXPECT_EQ(**key, "frames");
  ASSERT_EQ(c.peek(), '[');
  ASSERT_TRUE(c.enter().has_value());
  ASSERT_TRUE(*c.next_element());
  auto frame = c.value();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->start(), (Position{3, 14}));
  EXPECT_EQ(frame->find("t")->unsigned_value(), 2u);
  // Reaching the closing bracket ends the inner array and puts the cursor back in the outer
  // object, whose end next_key then reports.
  EXPECT_FALSE(*c.next_element());
  EXPECT_FALSE(c.next_key()->has_value());
  EXPECT_EQ(c.position(), (Position{4, 1}));
  EXPECT_TRUE(c.finish().has_value());
}

}  // namespace
}  // namespace quillmost::json
