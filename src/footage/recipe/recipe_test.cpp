/*
 * Pins down how a recipe is read from JSON, checked and written back, down to the wording of the
 * error messages. Most tests take good_value(), change something in the JSON or in the parsed
 * struct, and compare the resulting text. parse_recipe starts from a JSON value and
 * parse_recipe_value from text, and they treat the version differently. check_recipe is a separate
 * step after reading, so a document can read well and still be refused. The last test covers the
 * two entry points that take text and check it in one go, which differ over parts without a
 * digest.
 */
#include "footage/recipe/recipe.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

// Sixty-four lower-case hexadecimal digits, the length of a SHA-256 digest, so it meets the shape
// rule that refuses "ABC" further down.
const std::string part_digest(64, 'a');

// A recipe that passes the whole-recipe check.
nlohmann::json good_value() {
  // The raw string is closed and reopened around each digest. The kept ranges leave a cut from 10
  // s to 20 s, and the overlap, thumbnail and profile edit cases of the check test depend on those
  // numbers.
  return nlohmann::json::parse(R"({
    "version": 10,
    "footage": {"source": "GX010123.MP4", "parts": [{"file_name": "GX010123.MP4", "sha256": ")" + part_digest + R"("},
                                                    {"file_name": "GX020123.MP4", "sha256": ")" + part_digest + R"("}],
                "licence": "CC-BY", "filmer": "Ana", "projection": "rectilinear"},
    "keep": [{"from_s": 0, "to_s": 10}, {"from_s": 20, "to_s": 30}],
    "road": [{"at_s": 0, "centre_offset_m": 0, "width_m": 2.5}],
    "keep_side": "right",
    "lighting": [{"at_s": 0, "azimuth_deg": 180, "elevation_deg": 30, "intensity": 2.6,
                  "shadow_strength": 0.5, "temperature_k": 5500, "ambient": 1.4}],
    "draw_range": [{"at_s": 0, "ahead_m": 60, "max_riders": 8}]
  })");
}

// "<read>" stands for success, so a value that reads when it should not shows up as a plain string
// mismatch and no error is asked of a result that has none.
std::string read_error(const nlohmann::json& value) {
  auto r = parse_recipe(value);
  return r ? std::string("<read>") : r.error().message();
}

// The same through the text path, which is the one that looks at the version before the rest and
// can also meet faults of JSON syntax.
std::string text_error(std::string_view text) {
  auto r = parse_recipe_value(text);
  return r ? std::string("<read>") : r.error().message();
}

// The "unreadable: " prefix keeps a fault of shape apart from a refusal by check_recipe, so a case
// cannot match because the wrong stage failed.
std::string check_error(const nlohmann::json& value) {
  auto r = parse_recipe(value);
  if (!r) return "unreadable: " + r.error().message();
  auto ok = check_recipe(*r);
  return ok ? std::string("<ok>") : ok.error().message();
}

// Unset optionals, empty lists and empty strings are all left out of the text, so equality after
// reading back shows that the defaults restore them.
TEST(RecipeDocument, MinimalRecipeIsWrittenWithoutItsOptionalKeysAndReadsBackEqual) {
  auto recipe = parse_recipe(good_value());
  ASSERT_TRUE(recipe.has_value()) << recipe.error().message();
  EXPECT_FALSE(recipe->mount.has_value());
  EXPECT_TRUE(recipe->profile_edits.empty());
  EXPECT_EQ(recipe->name, "");
  const std::string text = write_recipe(*recipe);
  // The first 18 characters cover the brace, the line break, the two-space indent and the whole
  // version member, which fixes version as the first key written.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"version\": 10,");
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // "name" is searched for with its quotes because the bare word also occurs inside "file_name",
  // which is in the text.
  for (const char* absent : {"mount", "bottom_crop", "profile_edits", "segments", "\"name\"", "description",
                             "thumbnail"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  // The input holds the whole numbers 0 and 10, but the fields are doubles and are written with a
  // decimal point.
  EXPECT_NE(text.find("    {\n      \"from_s\": 0.0,\n      \"to_s\": 10.0\n    },"), std::string::npos) << text;
  auto back = parse_recipe_value(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, *recipe);
  EXPECT_TRUE(check_recipe(*back).has_value());
}

TEST(RecipeDocument, FullRecipeRoundTripsThroughBothForms) {
  auto recipe = *parse_recipe(good_value());
  recipe.mount = Mount{1.2};
  recipe.bottom_crop = BottomCrop{0.1};
  // One edit has a window and one has none, so both states of that optional go through the round
  // trip.
  recipe.profile_edits = {{1, 2, ProfileOp::Smooth, 40.0}, {3, 4, ProfileOp::Straighten, std::nullopt}};
  recipe.segments = {{5, "climb"}};
  // Covers a quote, a backslash, a line break, a control character and a two-byte UTF-8 letter.
  // The space after \x01 matters: without it the compiler would take the following "caf" as more
  // hexadecimal digits of the same escape.
  recipe.name = "Col \"du\" \\ Test\nnew line \x01 caf\xC3\xA9";
  recipe.description = "tab\there";
  recipe.thumbnail = 1e16;
  // This range overlaps the earlier ones, which check_recipe would refuse. The test only writes
  // and reads, so that does no harm here.
  recipe.keep.push_back({1.5e-7, 600});
  const std::string text = write_recipe(recipe);
  // Pins the exponent form of reals: a plus sign for large values, and no padding zero for small
  // ones such as 1.5e-7.
  EXPECT_NE(text.find("\"thumbnail\": 1e+16\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"from_s\": 1.5e-7"), std::string::npos);
  EXPECT_NE(text.find(R"("name": "Col \"du\" \\ Test\nnew line \u0001 café")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("description": "tab\there")"), std::string::npos);
  EXPECT_EQ(text.find("window_m\": null"), std::string::npos);  // an absent window is left out
  auto back = parse_recipe_value(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, recipe);

  const std::string compact = serialize_recipe(recipe);
  // The first space or line break in the compact form must be the space after "Col" inside the
  // name. The line break in the name is escaped, so it does not count as one.
  EXPECT_EQ(compact.find_first_of(" \n"), compact.find(' ', compact.find("Col")));  // no layout white space
  EXPECT_EQ(compact.substr(0, 31), R"({"version":10,"footage":{"sourc)");
  // write_recipe ends its text with a line break and serialize_recipe does not, so the two forms
  // differ in more than indentation.
  EXPECT_NE(compact.back(), '\n');
  auto back2 = parse_recipe(nlohmann::json::parse(compact));
  ASSERT_TRUE(back2.has_value());
  EXPECT_EQ(*back2, recipe);
}

// JSON has no infinity, so writing succeeds with null in its place. The loss only comes to light
// on reading, because to_s is a required real and does not take null.
TEST(RecipeDocument, NonFiniteRealsAreWrittenAsNullAndCannotBeReadBack) {
  auto recipe = *parse_recipe(good_value());
  recipe.keep[0].to_s = std::numeric_limits<double>::infinity();
  const std::string text = write_recipe(recipe);
  EXPECT_NE(text.find("\"to_s\": null"), std::string::npos);
  EXPECT_EQ(text_error(text), "not readable as JSON of this shape: invalid type: null, expected f64");
}

TEST(RecipeDocument, VersionIsTestedFirstWhenReadFromText) {
  struct Case {
    std::string version;
    std::string message;
  };
  // A version too large for 32 bits is held at the largest value: 4294967296 is reported as
  // 4294967295, where wrapping round would give 0. Only whole-number tokens are accepted, so 10.0
  // and 1e1 are refused although both equal ten.
  const std::vector<Case> cases = {
      {"9", "format version 9 is not the one this build reads (10)"},
      {"4294967296", "format version 4294967295 is not the one this build reads (10)"},
      {"18446744073709551615", "format version 4294967295 is not the one this build reads (10)"},
      {"\"10\"", "not readable as JSON of this shape: invalid type: string \"10\", expected u32"},
      {"10.0", "not readable as JSON of this shape: invalid type: floating point `10.0`, expected u32"},
      {"1e1", "not readable as JSON of this shape: invalid type: floating point `10.0`, expected u32"},
      {"-1", "not readable as JSON of this shape: invalid value: integer `-1`, expected u32"},
  };
  // Were version 9 read along with the other members, the unknown key `zzz` would be the fault
  // reported.
  for (const auto& c : cases) {
    // The rest of the document does not fit this build at all.
    EXPECT_EQ(text_error(R"({"version": )" + c.version + R"(, "zzz": [1]})"), c.message) << c.version;
  }
  // A parsed value is read whatever its version; the check refuses it.
  auto value = good_value();
  value["version"] = 9;
  auto nine = parse_recipe(value);
  ASSERT_TRUE(nine.has_value());
  EXPECT_EQ(nine->version, 9u);
  // The error holds the version found first and the version this build reads second.
  EXPECT_EQ(check_recipe(*nine).error(), (FootageError::Version{9, 10}));
  // An array gets no version test of its own: the 9 is taken as the first member, and reading
  // stops because the second, footage, is not there.
  EXPECT_EQ(text_error("[9]"), "not readable as JSON of this shape: invalid length 1, expected struct Recipe with 14 elements");
  // Only the 36-character prefix and the presence of a position are compared, which leaves the
  // parser's own wording and the column number open.
  EXPECT_EQ(text_error("{\"version\": 10,}").substr(0, 36), "not readable as JSON of this shape: ");
  EXPECT_NE(text_error("{\"version\": 10,}").find(" at line 1 column "), std::string::npos);
}

TEST(RecipeDocument, ShapeFaultsGiveTheReadersMessages) {
  struct Case {
    const char* pointer;  // where to put the value
    nlohmann::json value;
    std::string message;
  };
  // The keys are listed in the order of the struct's members, not by alphabet. A new member
  // changes this text, the "14 elements" messages and the key list of the array test.
  const std::string recipe_keys =
      "one of `version`, `footage`, `keep`, `road`, `keep_side`, `mount`, `bottom_crop`, `lighting`, "
      "`draw_range`, `profile_edits`, `segments`, `name`, `description`, `thumbnail`";
  // The groups are unknown keys, wrong types, the forms an enum may take, whole numbers and the
  // shape of names. An enum reads from a string or from a map with one key whose value is null.
  // Unlike a version read from text, 4294967296 for max_riders is refused and not held at the
  // largest value.
  const std::vector<Case> cases = {
      {"/extra", 1, "unknown field `extra`, expected " + recipe_keys},
      {"/footage/extra", 1, "unknown field `extra`, expected one of `source`, `parts`, `licence`, `filmer`, `projection`"},
      {"/footage/parts/0/x", 1, "unknown field `x`, expected `file_name` or `sha256`"},
      {"/mount", {{"height_m", 1}, {"x", 1}}, "unknown field `x`, expected `height_m`"},
      {"/bottom_crop", {{"share", 0.1}, {"x", 1}}, "unknown field `x`, expected `share`"},
      {"/keep/0/x", 1, "unknown field `x`, expected `from_s` or `to_s`"},
      {"/lighting/0/x", 1,
       "unknown field `x`, expected one of `at_s`, `azimuth_deg`, `elevation_deg`, `intensity`, `shadow_strength`, "
       "`temperature_k`, `ambient`"},
      {"/footage", "x", "invalid type: string \"x\", expected struct FootageSource"},
      {"/mount", 5, "invalid type: integer `5`, expected struct Mount"},
      {"/keep", nullptr, "invalid type: null, expected a sequence"},
      {"/profile_edits", nullptr, "invalid type: null, expected a sequence"},
      {"/name", nullptr, "invalid type: null, expected a string"},
      {"/keep/0/from_s", "0", "invalid type: string \"0\", expected f64"},
      {"/footage/projection", "cubic",
       "unknown variant `cubic`, expected one of `rectilinear`, `equirectangular`, `fisheye`"},
      {"/keep_side", "Right", "unknown variant `Right`, expected `right` or `left`"},
      {"/keep_side", 1, "invalid type: integer `1`, expected string or map"},
      {"/keep_side", nlohmann::json::array({"right"}), "invalid type: sequence, expected string or map"},
      {"/keep_side", nlohmann::json::object(), "invalid value: map, expected map with a single key"},
      {"/keep_side", {{"right", nullptr}, {"left", nullptr}}, "invalid value: map, expected map with a single key"},
      {"/keep_side", {{"right", nlohmann::json::object()}}, "invalid type: map, expected unit"},
      {"/draw_range/0/max_riders", 8.0, "invalid type: floating point `8.0`, expected u32"},
      {"/draw_range/0/max_riders", -1, "invalid value: integer `-1`, expected u32"},
      {"/draw_range/0/max_riders", 4294967296, "invalid value: integer `4294967296`, expected u32"},
      {"/footage/parts/0/sha256", nullptr, "invalid type: null, expected a string"},
      // Names that paths are built from have one shape.
      {"/footage/parts/0/file_name", "../GX010123.MP4",
       "invalid value: string \"../GX010123.MP4\", expected a file name without a folder"},
      {"/footage/parts/0/file_name", "", "invalid value: string \"\", expected a file name without a folder"},
      {"/footage/parts/0/sha256", "ABC",
       "invalid value: string \"ABC\", expected a SHA-256 digest in lower-case hexadecimal, or nothing"},
  };
  for (const auto& c : cases) {
    // A fresh value for each case keeps it to a single fault, so the message can only come from
    // the change made here.
    auto value = good_value();
    // Indexing by pointer adds the last key where it is missing and replaces it where it exists,
    // so one line serves both the unknown-key and the wrong-value cases.
    value[nlohmann::json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(read_error(value), "not readable as JSON of this shape: " + c.message) << c.pointer;
  }
  // The table can only put values in, so a missing key needs its own case. A digest may be empty,
  // but its key must be there.
  auto no_part_digest = good_value();
  no_part_digest["footage"]["parts"][0].erase("sha256");
  EXPECT_EQ(read_error(no_part_digest), "not readable as JSON of this shape: missing field `sha256`");
}

TEST(RecipeDocument, MissingMembersAndDefaults) {
  // These seven are the members that have no default. The other seven of the fourteen may be left
  // out.
  for (const char* key : {"version", "footage", "keep", "road", "keep_side", "lighting", "draw_range"}) {
    auto value = good_value();
    value.erase(key);
    EXPECT_EQ(read_error(value), std::string("not readable as JSON of this shape: missing field `") + key + "`");
  }
  // Missing members are reported in the struct's order: version is named although "keep" comes
  // first by alphabet and was erased first.
  auto two = good_value();
  two.erase("keep");
  two.erase("version");
  EXPECT_EQ(read_error(two), "not readable as JSON of this shape: missing field `version`");
  // The first faulty member in key order wins over missing ones.
  auto faulty = good_value();
  faulty.erase("version");
  faulty["road"] = 1;
  // nlohmann::json sorts its keys, so "keep" is met before "road" whatever the order of
  // assignment. The missing version would only be noticed once the members present had been read.
  faulty["keep"] = "x";
  EXPECT_EQ(read_error(faulty), "not readable as JSON of this shape: invalid type: string \"x\", expected a sequence");

  // For these three members null means the same as leaving the key out. Lists and strings do not
  // share this: null for profile_edits or name is refused.
  auto nulls = good_value();
  nulls["mount"] = nullptr;
  nulls["bottom_crop"] = nullptr;
  nulls["thumbnail"] = nullptr;
  // The map form of an enum value, which reads the same as the plain string "right".
  nulls["keep_side"] = {{"right", nullptr}};
  auto r = parse_recipe(nulls);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->mount || r->bottom_crop || r->thumbnail);
  EXPECT_EQ(write_recipe(*r).find("mount"), std::string::npos);
  // Empty lists read; the check refuses them.
  auto empty = good_value();
  empty["road"] = nlohmann::json::array();
  empty["keep"] = nlohmann::json::array();
  EXPECT_TRUE(parse_recipe(empty).has_value());
}

TEST(RecipeDocument, TextKeepsTheLaterOfTwoMembersAndWholeNumbersBecomeReals) {
  auto text = good_value().dump();
  // Position 1 is just after the opening brace, so the inserted member comes before the original
  // "keep". It has to be done on text because a parsed object holds one value per key.
  text.insert(1, R"("keep": [{"from_s": 100, "to_s": 200}], )");
  auto r = parse_recipe_value(text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->keep.front(), (TimeRange{0, 10}));  // the later "keep" wins
  EXPECT_NE(write_recipe(*r).find("\"from_s\": 0.0"), std::string::npos);
}

TEST(RecipeDocument, ArrayFormTakesDefaultsOnlyAtItsEnd) {
  auto value = good_value();
  // Builds the first n members in the struct's order, with null for those that good_value() leaves
  // out.
  auto members = [&](std::size_t n) {
    nlohmann::json a = nlohmann::json::array();
    const char* keys[] = {"version", "footage", "keep", "road", "keep_side", "mount", "bottom_crop",
                          "lighting", "draw_range", "profile_edits", "segments", "name", "description",
                          "thumbnail"};
    for (std::size_t i = 0; i < n; ++i) a.push_back(value.contains(keys[i]) ? value[keys[i]] : nlohmann::json());
    return a;
  };
  // Nine elements reach as far as draw_range, the last required member. Mount and bottom crop are
  // null at positions 5 and 6, which reads as none, and the five members left off take their
  // defaults.
  auto nine = members(9);
  nine[9 - 1] = value["draw_range"];
  auto r = parse_recipe(nine);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, *parse_recipe(value));
  auto fourteen = members(14);
  // Positions 9 to 12 are two lists and two strings, which refuse null, so each gets an empty
  // value. The thumbnail at 13 is optional and may stay null.
  fourteen[9] = nlohmann::json::array();
  fourteen[10] = nlohmann::json::array();
  fourteen[11] = "";
  fourteen[12] = "";
  EXPECT_TRUE(parse_recipe(fourteen).has_value()) << read_error(fourteen);
  // The length reported is the position at which a required member was looked for and not found:
  // eight elements end just before draw_range at position 8.
  EXPECT_EQ(read_error(members(8)),
            "not readable as JSON of this shape: invalid length 8, expected struct Recipe with 14 elements");
  // Left off before a required member, mount and bottom crop count as looked for.
  EXPECT_EQ(read_error(members(5)),
            "not readable as JSON of this shape: invalid length 7, expected struct Recipe with 14 elements");
  auto fifteen = fourteen;
  fifteen.push_back(1);
  EXPECT_EQ(read_error(fifteen), "not readable as JSON of this shape: invalid length 15, expected fewer elements in array");
  // The array form also holds for nested records. A part needs both its members, so giving only
  // the file name stops at length 1.
  auto part_array = good_value();
  part_array["footage"]["parts"][0] = nlohmann::json::array({"GX010123.MP4"});
  EXPECT_EQ(read_error(part_array),
            "not readable as JSON of this shape: invalid length 1, expected struct FootagePart with 2 elements");
  // An empty array is not null: it is read as a mount whose height is missing, not as no mount.
  auto mount_array = good_value();
  mount_array["mount"] = nlohmann::json::array();
  EXPECT_EQ(read_error(mount_array),
            "not readable as JSON of this shape: invalid length 0, expected struct Mount with 1 element");
}

TEST(RecipeCheck, RunsItsStepsInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(nlohmann::json&);
    std::string message;
  };
  // Cases named "first" or "before" hold two faults at once and expect the message of the earlier
  // step. The "passes" cases sit exactly on a limit: ranges may touch at 10 s but not overlap at 9
  // s, and the mount and crop limits are themselves allowed.
  const std::vector<Case> cases = {
      {"version first", [](nlohmann::json& v) { v["version"] = 9; v["footage"]["parts"] = nlohmann::json::array(); },
       "format version 9 is not the one this build reads (10)"},
      {"side before footage", [](nlohmann::json& v) { v["keep_side"] = "left"; v["footage"]["parts"] = nlohmann::json::array(); },
       "keep_side \"left\" is not supported yet: riders keep right on every road until the sim learns a side per road"},
      {"parts before projection",
       [](nlohmann::json& v) { v["footage"]["parts"] = nlohmann::json::array(); v["footage"]["projection"] = "fisheye"; },
       "the recipe names no footage file: its footage has no parts"},
      {"projection", [](nlohmann::json& v) { v["footage"]["projection"] = "equirectangular"; },
       "footage of projection \"equirectangular\" is not supported yet: only rectilinear (flat) footage is drawn"},
      {"nothing kept", [](nlohmann::json& v) { v["keep"] = nlohmann::json::array(); }, "the recipe keeps no footage at all"},
      {"touching ranges pass", [](nlohmann::json& v) { v["keep"][1]["from_s"] = 10; }, "<ok>"},
      {"overlap", [](nlohmann::json& v) { v["keep"][1]["from_s"] = 9; },
       "keep range 1 starts at 9 s, before the previous one ends at 10 s"},
      {"empty range", [](nlohmann::json& v) { v["keep"][0]["to_s"] = 0; }, "keep range 0 (0 s to 0 s) does not run forwards"},
      {"negative start", [](nlohmann::json& v) { v["keep"][0]["from_s"] = -1; v["keep"][0]["to_s"] = 5; },
       "keep range 0 (-1 s to 5 s) does not run forwards"},
      {"lanes before lighting",
       [](nlohmann::json& v) { v["road"] = nlohmann::json::array(); v["lighting"][0]["azimuth_deg"] = 400; },
       "the recipe sets no lane keyframe"},
      {"lane width", [](nlohmann::json& v) { v["road"][0]["width_m"] = 0; },
       "a width must be positive and finite, got 0 m (lane keyframe 0)"},
      {"sequence before values",
       [](nlohmann::json& v) {
         // A copy, so the changes below leave the first keyframe as it was. Its time of 0 s equals
         // the first one's, and keyframes must come strictly later, so that is reported before the
         // azimuth of 400 is.
         auto second = v["lighting"][0];
         second["at_s"] = 0;
         second["azimuth_deg"] = 400;
         v["lighting"].push_back(second);
       },
       "lighting keyframe 1 at 0 s does not come after the one before it, at 0 s"},
      {"lighting after start", [](nlohmann::json& v) { v["lighting"][0]["at_s"] = 12.5; },
       "the lighting starts at 12.5 s, after the kept footage starts at 0 s: the lighting must be set from the start"},
      {"draw range riders", [](nlohmann::json& v) { v["draw_range"][0]["max_riders"] = 0; },
       "draw range keyframe 0 is not usable: at least one rider must be drawn"},
      {"mount 3 passes", [](nlohmann::json& v) { v["mount"] = {{"height_m", 3}}; }, "<ok>"},
      {"mount 0.3 passes", [](nlohmann::json& v) { v["mount"] = {{"height_m", 0.3}}; }, "<ok>"},
      {"mount", [](nlohmann::json& v) { v["mount"] = {{"height_m", 3.5}}; },
       "the mount is not usable: the height 3.5 m is not a bike camera's (0.3 to 3 m)"},
      {"crop 0.02 passes", [](nlohmann::json& v) { v["bottom_crop"] = {{"share", 0.02}}; }, "<ok>"},
      {"crop 0.4 passes", [](nlohmann::json& v) { v["bottom_crop"] = {{"share", 0.4}}; }, "<ok>"},
      {"crop", [](nlohmann::json& v) { v["bottom_crop"] = {{"share", 0.5}}; },
       "the bottom crop is not usable: a share of 0.5 of the picture is not a bottom crop's (2% to 40%)"},
      {"thumbnail at a range's end", [](nlohmann::json& v) { v["thumbnail"] = 10; }, "<ok>"},
      {"thumbnail in the cut", [](nlohmann::json& v) { v["thumbnail"] = 15; },
       "the thumbnail at 15 s is in cut footage: pick a frame of the route"},
      {"profile edit", [](nlohmann::json& v) { v["profile_edits"] = {{{"from_s", 5}, {"to_s", 25}, {"op", "straighten"}}}; },
       "profile edit 0 (5 s to 25 s) is not inside one kept range of the footage: edit only what is ridden"},
      {"segments last",
       [](nlohmann::json& v) { v["segments"] = {{{"at_s", 5}, {"name", "a"}}, {{"at_s", 5}, {"name", "b"}}}; },
       "segment boundary 1 at 5 s does not come after the one before it, at 5 s"},
  };
  for (const auto& c : cases) {
    auto value = good_value();
    // The change is made to the JSON before it is read, so each case goes through both
    // parse_recipe and check_recipe.
    c.change(value);
    EXPECT_EQ(check_error(value), c.message) << c.what;
  }
}

TEST(RecipeCheck, HashedPartsAreRequiredOnlyWhereAsked) {
  auto value = good_value();
  // An empty digest is the readable state of a part that has not been hashed yet.
  value["footage"]["parts"][1]["sha256"] = "";
  const std::string text = value.dump();
  auto for_hashing = check_recipe_for_hashing(text);
  ASSERT_TRUE(for_hashing.has_value()) << for_hashing.error().message();
  // A part without a digest keeps its place in the list as an empty string, so positions still
  // match the footage's parts.
  EXPECT_EQ(footage_part_list(for_hashing->footage), (std::vector<std::string>{part_digest, ""}));
  // The same text that passed for hashing is refused here, and the message names the part that
  // still lacks its digest.
  auto file = read_recipe_file(text);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(),
            "footage part GX020123.MP4 has no sha256 yet: the video is still being read, and is saved once it has been");
  // Run by itself on the recipe accepted above, the parts check gives the same refusal as a typed
  // error.
  EXPECT_EQ(check_recipe_parts(*for_hashing).error(), (FootageError::PartNotHashed{"GX020123.MP4"}));
  // The whole-recipe check comes first.
  value["keep"] = nlohmann::json::array();
  // The second part still has no digest, so this recipe now has two faults and the one from the
  // whole-recipe check is returned.
  EXPECT_EQ(read_recipe_file(value.dump()).error(), FootageError(FootageError::NothingKept{}));
  // The entry point for hashing also answers with the version first, although every other member
  // is missing.
  EXPECT_EQ(check_recipe_for_hashing(R"({"version": 9})").error(), (FootageError(FootageError::Version{9, 10})));
}

}  // namespace
}  // namespace quillmost::footage
