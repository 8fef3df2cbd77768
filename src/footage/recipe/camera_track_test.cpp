/*
 * Feeds the camera-track reader a small valid document, changed a little for each case, and
 * compares the answer with an exact sentence. The helpers turn a document into text, read it and
 * reduce the outcome to one string, so a case is a name, a change and the expected words. One
 * table covers the checks on a track that has been read, another the refusals made while reading,
 * and a last test edits the raw text for faults a JSON value can't hold. Where a case plants two
 * faults at once, the expected sentence shows which one is reported first.
 */
#include "footage/recipe/camera_track.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

// The document the cases start from: two frames, the least a track may have, with time and
// distance both rising, and one keyframe in each list. It has to stay acceptable as it stands,
// because a case expecting a refusal means something only if its own change is the cause.
nlohmann::ordered_json good_track() {
  return nlohmann::ordered_json::parse(R"({
  "version": 4,
  "lens": {"kind": "pinhole", "width_px": 1920, "height_px": 1080, "fx": 1400, "fy": 1400, "cx": 960, "cy": 540,
           "k1": 0, "k2": 0, "p1": 0, "p2": 0},
  "layer_size": {"width_px": 1920, "height_px": 1080},
  "view": {"kind": "fixed"},
  "lighting": [{"at_s": 0, "azimuth_deg": 180, "elevation_deg": 30, "intensity": 2.6, "shadow_strength": 0.5,
                "temperature_k": 5500, "ambient": 1.4}],
  "draw_range": [{"at_s": 0, "ahead_m": 60, "max_riders": 8}],
  "frames": [
    {"t_s": 0, "distance_m": 0, "position_m": [0, 0, 0], "rotation": [0, 0, 0, 1], "road_height_m": 0,
     "road_centre_offset_m": 0, "road_width_m": 6},
    {"t_s": 1, "distance_m": 10, "position_m": [0, 0, -10], "rotation": [0, 0, 0, 1], "road_height_m": 0.1,
     "road_centre_offset_m": 0.2, "road_width_m": 6}
  ]
})");
}

// Gives "<ok>" for a text that passes both the reading and the checks, otherwise the error's
// sentence, so that accepted and refused documents can share one table column.
std::string read_message(const std::string& text) {
  auto t = read_camera_track(text);
  return t ? std::string("<ok>") : t.error().message();
}

// The text is indented over many lines, so the position in a reading error depends on this layout.
// Cases that go through here therefore compare the words before the position and not the position
// itself.
std::string check_message(const nlohmann::ordered_json& doc) { return read_message(doc.dump(2)); }

TEST(CameraTrack, ReadsChecksAndWritesBack) {
  // White space after the closing brace, line ends included, is no trailing text and must not be
  // refused.
  auto track = read_camera_track(good_track().dump(2) + " \n\t\r\n");
  ASSERT_TRUE(track.has_value()) << track.error().message();
  EXPECT_EQ(track->frames.size(), 2u);
  EXPECT_EQ(track->frames[1].position_m, (std::array<double, 3>{0, 0, -10}));
  const std::string written = serialize_camera_track(*track);
  // The first 60 characters pin the order of the keys: version first, then the lens with its kind
  // before the declared members. Reordering the record's fields breaks this comparison.
  EXPECT_EQ(written.substr(0, 60), R"({"version":4,"lens":{"kind":"pinhole","width_px":1920,"heigh)");
  EXPECT_NE(written.find(R"("view":{"kind":"fixed"},"lighting":[)"), std::string::npos);
  auto back = read_camera_track(written);
  ASSERT_TRUE(back.has_value());
  // Whole records are compared, so a member lost or rounded in writing would show here.
  EXPECT_EQ(*back, *track);
}

// Covers which values are refused and, through the cases with two faults, the order in which the
// checks answer. The order runs from version, lens and layer size through lighting and draw range
// to the frames.
TEST(CameraTrack, ChecksInOrder) {
  struct Case {
    const char* what;
    void (*change)(nlohmann::ordered_json&);
    std::string message;
  };
  // The limits are tried from both sides. With a width of 1920 px, an fx of 384 is 0.2 widths and
  // passes while 383.9 does not, and 19200 is 10 widths and still passes. A rotation of length
  // 1.0009 passes and one of 1.0011 is refused, so the tolerance around 1 lies between those two.
  const std::vector<Case> cases = {
      {"version", [](nlohmann::ordered_json& t) { t["version"] = 5; }, "format version 5 is not the one this build reads (4)"},
      {"empty image before focal lengths",
       [](nlohmann::ordered_json& t) {
         // Two faults at once: the empty image has to be reported before the negative focal
         // length.
         t["lens"]["width_px"] = 0;
         t["lens"]["fx"] = -1;
       },
       "the lens is not usable: the image size is empty"},
      {"focal", [](nlohmann::ordered_json& t) { t["lens"]["fy"] = 0; }, "the lens is not usable: a focal length must be positive"},
      {"fx at 0.2 widths", [](nlohmann::ordered_json& t) { t["lens"]["fx"] = 384; }, "<ok>"},
      {"fx at 10 widths, fy far off", [](nlohmann::ordered_json& t) {
         // Only fx is held against the image width; fy merely has to be positive, so even 1e9
         // passes.
         t["lens"]["fx"] = 19200;
         t["lens"]["fy"] = 1e9;
       }, "<ok>"},
      {"fx too short", [](nlohmann::ordered_json& t) { t["lens"]["fx"] = 383.9; },
       "the lens is not usable: the focal length is not a camera's for this image width"},
      {"principal point on the edge", [](nlohmann::ordered_json& t) {
         // The far edges belong to the image: cx equal to the width and cy equal to the height
         // pass, while cy = 1081 in a height of 1080 does not.
         t["lens"]["cx"] = 1920;
         t["lens"]["cy"] = 1080;
       }, "<ok>"},
      {"principal point outside", [](nlohmann::ordered_json& t) { t["lens"]["cy"] = 1081; },
       "the lens is not usable: the principal point is outside the image"},
      {"layer", [](nlohmann::ordered_json& t) { t["layer_size"]["height_px"] = 0; }, "the layer size 1920 x 0 is empty"},
      {"no lighting", [](nlohmann::ordered_json& t) { t["lighting"] = nlohmann::ordered_json::array(); },
       "the recipe sets no lighting keyframe"},
      {"lighting order before values", [](nlohmann::ordered_json& t) {
         // The copy keeps the time 0 s and gains an azimuth of 400, so it is wrong in order and in
         // value. The sentence about the order is the one expected.
         auto k = t["lighting"][0];
         k["azimuth_deg"] = 400;
         t["lighting"].push_back(k);
       }, "lighting keyframe 1 at 0 s does not come after the one before it, at 0 s"},
      {"lighting value", [](nlohmann::ordered_json& t) { t["lighting"][0]["ambient"] = 6; },
       "lighting keyframe 0 is not usable: the ambient light is not in [0, 5]"},
      {"no draw range before frames", [](nlohmann::ordered_json& t) {
         // With the draw range emptied and one frame left, the missing keyframe is reported and
         // not the frame count.
         t["draw_range"] = nlohmann::ordered_json::array();
         t["frames"].erase(1);
       }, "the recipe sets no draw range keyframe"},
      {"draw range value", [](nlohmann::ordered_json& t) { t["draw_range"][0]["ahead_m"] = 501; },
       "draw range keyframe 0 is not usable: the range ahead is not in (0, 500] m"},
      {"one frame", [](nlohmann::ordered_json& t) { t["frames"].erase(1); },
       "a camera track needs at least two tracked frames, has 1"},
      {"width", [](nlohmann::ordered_json& t) { t["frames"][0]["road_width_m"] = -1; },
       "a width must be positive and finite, got -1 m (frame 0)"},
      {"rotation 1.0009", [](nlohmann::ordered_json& t) { t["frames"][1]["rotation"] = {0, 0, 0, 1.0009}; }, "<ok>"},
      {"rotation 1.0011", [](nlohmann::ordered_json& t) { t["frames"][1]["rotation"] = {0, 0, 0, 1.0011}; },
       "frame 1: the rotation is not a unit quaternion (length 1.0011)"},
      {"time before distance", [](nlohmann::ordered_json& t) {
         // Both values equal those of frame 0. Equal is not rising, and time is compared before
         // distance.
         t["frames"][1]["t_s"] = 0;
         t["frames"][1]["distance_m"] = 0;
       }, "frame 1: video time 0 s does not come after 0 s"},
      {"distance", [](nlohmann::ordered_json& t) { t["frames"][1]["distance_m"] = 0; },
       "frame 1: route distance 0 m does not come after 0 m"},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so that no change carries over into the next one.
    auto doc = good_track();
    c.change(doc);
    EXPECT_EQ(check_message(doc), c.message) << c.what;
  }
  // Numbers a document cannot carry: checked on the record itself.
  auto track = *read_camera_track(good_track().dump());
  // JSON has no way to write infinity or NaN, so these values are set in a track that has already
  // been read, and the check is called directly.
  track.frames[0].position_m[1] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_camera_track(track).error().message(), "a number is not finite (frame position)");
  track = *read_camera_track(good_track().dump());
  track.lens.k2 = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(check_camera_track(track).error().message(), "a number is not finite (lens)");
  track = *read_camera_track(good_track().dump());
  // An infinite keyframe time gets the sentence about finite numbers, not the one about order.
  track.lighting[0].at_s = std::numeric_limits<double>::infinity();
  EXPECT_EQ(check_camera_track(track).error().message(), "a number is not finite (lighting)");
}

// Covers what the reader refuses before any check runs: unknown, missing and mistyped members, and
// the array forms of the records.
TEST(CameraTrack, ReadingRulesWithPositions) {
  const std::string pre = "not readable as JSON of this shape: ";
  struct Case {
    const char* what;
    void (*change)(nlohmann::ordered_json&);
    std::string message;  // without its position when empty of " at line"
  };
  const std::vector<Case> cases = {
      {"extra keys are skipped in the track's own records", [](nlohmann::ordered_json& t) {
         // An extra key is planted in the track, the lens, a frame, the view and the layer size,
         // as each is read by its own rules.
         t["notes"] = {{"any", {1, 2}}};
         t["lens"]["model"] = "x";
         t["frames"][0]["quality"] = 1;
         t["view"]["notes"] = {1, 2};
         t["layer_size"]["dpi"] = 72;
       }, "<ok>"},
      {"but refused in keyframes", [](nlohmann::ordered_json& t) { t["lighting"][0]["note"] = 1; },
       "unknown field `note`, expected one of `at_s`, `azimuth_deg`, `elevation_deg`, `intensity`, `shadow_strength`, "
       "`temperature_k`, `ambient`"},
      {"missing list", [](nlohmann::ordered_json& t) { t.erase("lighting"); }, "missing field `lighting`"},
      {"kind case", [](nlohmann::ordered_json& t) { t["lens"]["kind"] = "Pinhole"; },
       "unknown variant `Pinhole`, expected `pinhole`"},
      {"no kind", [](nlohmann::ordered_json& t) { t["lens"].erase("kind"); }, "missing field `kind`"},
      {"tracked view", [](nlohmann::ordered_json& t) { t["view"] = {{"kind", "tracked"}}; },
       "unknown variant `tracked`, expected `fixed`"},
      {"position of 2", [](nlohmann::ordered_json& t) { t["frames"][0]["position_m"] = {1, 2}; },
       "invalid length 2, expected an array of length 3"},
      {"rotation of 5", [](nlohmann::ordered_json& t) { t["frames"][0]["rotation"] = {0, 0, 0, 1, 0}; },
       "trailing characters"},
      {"rotation object", [](nlohmann::ordered_json& t) { t["frames"][0]["rotation"] = {{"w", 1}}; },
       "invalid type: map, expected an array of length 4"},
      {"pixels as a real", [](nlohmann::ordered_json& t) { t["lens"]["width_px"] = 1920.0; },
       "invalid type: floating point `1920.0`, expected u32"},
      {"negative pixels", [](nlohmann::ordered_json& t) { t["layer_size"]["width_px"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"version as text", [](nlohmann::ordered_json& t) { t["version"] = "4"; },
       "invalid type: string \"4\", expected u32"},
      {"frames as an object", [](nlohmann::ordered_json& t) { t["frames"] = nlohmann::ordered_json::object(); },
       "invalid type: map, expected a sequence"},
      {"array forms", [](nlohmann::ordered_json& t) {
         // Records may also be written as arrays, with the values in the order the fields are
         // declared. This frame is at 12.5 s and 230 m, so the second one is moved to 13 s and 231
         // m; left at 1 s and 10 m it would fail the check for rising values.
         t["frames"][0] = nlohmann::ordered_json::parse("[12.5, 230.0, [1, 2, 3], [0, 0, 0, 1], 0.1, 0.2, 6.5]");
         t["frames"][1]["t_s"] = 13;
         t["frames"][1]["distance_m"] = 231;
         // Eleven values: the kind first, then the lens's ten members. The short lens array
         // further down holds the kind and one number, and is reported as length 1 because the
         // kind is not counted.
         t["lens"] = nlohmann::ordered_json::parse(R"(["pinhole", 1920, 1080, 1400, 1400, 960, 540, 0, 0, 0, 0])");
         t["view"] = nlohmann::ordered_json::parse(R"(["fixed"])");
         t["layer_size"] = {640, 480};
       }, "<ok>"},
      {"empty lens array", [](nlohmann::ordered_json& t) { t["lens"] = nlohmann::ordered_json::array(); },
       "missing field `kind`"},
      {"short lens array", [](nlohmann::ordered_json& t) { t["lens"] = {"pinhole", 1920}; },
       "invalid length 1, expected struct PinholeLens with 10 elements"},
      {"short frame", [](nlohmann::ordered_json& t) { t["frames"][0] = {1, 2}; },
       "invalid length 2, expected struct TrackedFrame with 7 elements"},
  };
  for (const auto& c : cases) {
    auto doc = good_track();
    c.change(doc);
    const std::string got = check_message(doc);
    if (c.message == "<ok>") {
      EXPECT_EQ(got, "<ok>") << c.what;
      continue;
    }
    // Compares only as many characters as the expected sentence has; the position that follows is
    // tested for its presence alone.
    EXPECT_EQ(got.substr(0, pre.size() + c.message.size()), pre + c.message) << c.what;
    EXPECT_NE(got.find(" at line "), std::string::npos) << c.what << ": " << got;
  }
}

// Works on the text itself, for faults that a JSON value loses or can't express, such as duplicate
// keys, stray bytes and broken syntax.
TEST(CameraTrack, TextLevelRefusals) {
  const std::string text = good_track().dump();
  EXPECT_EQ(read_message(text + "x").substr(0, 55), "not readable as JSON of this shape: trailing characters");
  // A UTF-8 byte order mark before the document is refused, not skipped.
  EXPECT_NE(read_message("\xEF\xBB\xBF" + text), "<ok>");
  auto twice = text;
  // Inserted behind the opening brace, the 14 characters fill columns 2 to 15. The original key
  // then runs from column 16 to 24, and the error names the column of its closing quote.
  twice.insert(1, R"("version": 4, )");
  EXPECT_EQ(read_message(twice), "not readable as JSON of this shape: duplicate field `version` at line 1 column 24");
  auto kinds = text;
  // The tag is read apart from the lens's declared members, so its duplicate needs a test of its
  // own. The first match is the lens, as the view's kind is "fixed".
  kinds.replace(kinds.find(R"("kind":"pinhole")"), 16, R"("kind":"pinhole","kind":"pinhole")");
  EXPECT_NE(read_message(kinds).find("duplicate field `kind`"), std::string::npos);
  // The version is compared only after the whole document reads.
  auto other = good_track();
  // Both the version and the frames are wrong here, and the missing field wins.
  other["version"] = 5;
  other.erase("frames");
  EXPECT_EQ(read_message(other.dump()).substr(0, 66), "not readable as JSON of this shape: missing field `frames` at line");
  auto two_frames = text;
  // The empty list comes first and the real one second. Neither replaces the other: the second key
  // is an error.
  two_frames.insert(1, R"("frames": [], )");
  EXPECT_NE(read_message(two_frames).find("duplicate field `frames` at line 1 column "), std::string::npos);
  auto frames_map = good_track();
  frames_map["frames"] = nlohmann::ordered_json::object();
  EXPECT_EQ(read_message(frames_map.dump()).substr(0, 74),
            "not readable as JSON of this shape: invalid type: map, expected a sequence");
  // A skipped member is still read as JSON, to its depth limit.
  auto deep = text;
  // The brackets balance, so the depth of 130 arrays is the only thing wrong with this text.
  deep.insert(1, R"("notes": )" + std::string(130, '[') + std::string(130, ']') + ", ");
  EXPECT_NE(read_message(deep).find("recursion limit exceeded"), std::string::npos);
  auto broken = text;
  // The fault sits inside a key the track does not define. Skipping a member does not excuse its
  // syntax.
  broken.insert(1, R"("notes": {"a": [1, }, )");
  EXPECT_NE(read_message(broken).find("expected value at line 1 column"), std::string::npos);
  // An empty array counts as the track's array form with no values, hence a complaint about length
  // and not about type.
  EXPECT_EQ(read_message("[]").substr(0, 71),
            "not readable as JSON of this shape: invalid length 0, expected struct C");
}

}  // namespace
}  // namespace quillmost::footage
