/*
 * Checks the ride export both as TCX text and as files on disk. A small model of the schema, made
 * of a table and a few regular expressions, takes the place of a schema validator: schema_faults
 * parses a document, check walks it recursively against the table, and what breaks the model is
 * gathered as readable text, so an empty list means the document fits. The document tests pair
 * this with exact fragments, because the model does not say which values are right. The last test
 * goes from rows in a temporary store, through loading, to saved files and their names.
 */
#include "store/tcx.hpp"

#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace quillmost::store {
namespace {

// --- The Training Center Database v2 content model, for the elements the
// export writes: each element's children in the schema's order with their
// occurrence bounds, and the lexical forms of the simple types.
struct Child {
  const char* name;
  int min;
  int max;  // -1: unbounded
};
// The children stand in the order they must appear in, because check walks each list once from the
// front. Names keep their prefix, since pugixml compares them as plain text and does not resolve
// namespaces. An element without an entry, such as Time, has no children checked.
const std::map<std::string, std::vector<Child>> schema_children = {
    {"TrainingCenterDatabase",
     {{"Folders", 0, 1}, {"Activities", 0, 1}, {"Workouts", 0, 1}, {"Courses", 0, 1}, {"Author", 0, 1},
      {"Extensions", 0, 1}}},
    {"Activities", {{"Activity", 0, -1}, {"MultiSportSession", 0, -1}}},
    {"Activity", {{"Id", 1, 1}, {"Lap", 1, -1}, {"Notes", 0, 1}, {"Training", 0, 1}, {"Creator", 0, 1},
                  {"Extensions", 0, 1}}},
    {"Lap", {{"TotalTimeSeconds", 1, 1}, {"DistanceMeters", 1, 1}, {"MaximumSpeed", 0, 1}, {"Calories", 1, 1},
             {"AverageHeartRateBpm", 0, 1}, {"MaximumHeartRateBpm", 0, 1}, {"Intensity", 1, 1}, {"Cadence", 0, 1},
             {"TriggerMethod", 1, 1}, {"Track", 0, -1}, {"Notes", 0, 1}, {"Extensions", 0, 1}}},
    {"Track", {{"Trackpoint", 1, -1}}},
    {"Trackpoint", {{"Time", 1, 1}, {"Position", 0, 1}, {"AltitudeMeters", 0, 1}, {"DistanceMeters", 0, 1},
                    {"HeartRateBpm", 0, 1}, {"Cadence", 0, 1}, {"SensorState", 0, 1}, {"Extensions", 0, 1}}},
    {"AverageHeartRateBpm", {{"Value", 1, 1}}},
    {"MaximumHeartRateBpm", {{"Value", 1, 1}}},
    {"HeartRateBpm", {{"Value", 1, 1}}},
    {"ns3:TPX", {{"ns3:Speed", 0, 1}, {"ns3:RunCadence", 0, 1}, {"ns3:Watts", 0, 1}}},
};

// Used with regex_match, so the whole text has to fit. The fraction and the zone may both be
// absent.
const std::regex date_time_form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})?)");
// Takes 5, 5., .5 and 1e-3 as well as the three special words, but no leading plus sign.
const std::regex double_form(R"(-?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?|NaN|INF|-INF)");
const std::regex unsigned_form(R"(\d+)");

// Both bounds are inclusive. The digits test comes first and short-circuits, so std::stoul is not
// handed empty or non-numeric text, on which it would throw.
void check_number(const pugi::xml_node& n, unsigned long low, unsigned long high, std::vector<std::string>& faults) {
  std::string text = n.text().get();
  if (!std::regex_match(text, unsigned_form) || std::stoul(text) < low || std::stoul(text) > high) {
    faults.push_back(std::string(n.name()) + " holds " + text);
  }
}

// Walks the document and lists every place where it breaks the model.
void check(const pugi::xml_node& node, const std::string& parent, std::vector<std::string>& faults) {
  // First the element's own text or attributes are tested by name, then its children against the
  // table. The function calls itself for each child that matches an expected name, and all levels
  // add to the same fault list.
  std::string name = node.name();
  const std::string text = node.text().get();
  if (name == "Id" || name == "Time") {
    if (!std::regex_match(text, date_time_form)) faults.push_back(name + " is not a dateTime: " + text);
  } else if (name == "TotalTimeSeconds" || name == "DistanceMeters" || name == "AltitudeMeters") {
    if (!std::regex_match(text, double_form)) faults.push_back(name + " is not a double: " + text);
  } else if (name == "Calories" || name == "ns3:Watts") {
    check_number(node, 0, 65535, faults);
  } else if (name == "Value") {
    check_number(node, 1, 255, faults);  // heart rates
  } else if (name == "Cadence") {
    check_number(node, 0, 254, faults);
  } else if (name == "Intensity") {
    if (text != "Active" && text != "Resting") faults.push_back("Intensity " + text);
  } else if (name == "TriggerMethod") {
    static const std::set<std::string> methods = {"Manual", "Distance", "Location", "Time", "HeartRate"};
    if (!methods.contains(text)) faults.push_back("TriggerMethod " + text);
  } else if (name == "Lap") {
    if (!std::regex_match(std::string(node.attribute("StartTime").value()), date_time_form)) {
      faults.push_back("Lap without a StartTime dateTime");
    }
  } else if (name == "Activity") {
    std::string sport = node.attribute("Sport").value();
    if (sport != "Biking" && sport != "Running" && sport != "Other") faults.push_back("Sport " + sport);
  }
  // Looked up by name alone, so an element has the same model wherever it stands.
  auto model = schema_children.find(name);
  if (name == "Extensions") {
    return;  // any element of another namespace; the TPX inside is checked below
  }
  // Leaves such as Id or Notes end the recursion here; their text, where it has a rule, was tested
  // above.
  if (model == schema_children.end()) return;
  std::size_t at = 0;
  std::vector<pugi::xml_node> children;
  // Text and comment nodes are dropped, so that the matching below sees elements only.
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element) children.push_back(c);
  }
  // A single cursor moves through the children while the loop moves through the model, and each
  // expected name takes the run of equal names at the cursor. With Id, Notes, Lap in an Activity,
  // Id is taken, Lap finds none and is reported as lacking, Notes is taken, and the real Lap is
  // left over.
  std::size_t i = 0;
  for (const Child& expected : model->second) {
    int count = 0;
    while (i < children.size() && children[i].name() == std::string(expected.name)) {
      ++count;
      check(children[i], name, faults);
      ++i;
    }
    if (count < expected.min) faults.push_back(name + " lacks " + expected.name);
    // A negative maximum skips this test, so an Activity may hold any number of laps.
    if (expected.max >= 0 && count > expected.max) faults.push_back(name + " has too many " + expected.name);
    ++at;
  }
  // Children the cursor could not pass are misplaced or unknown to the model. Only the first is
  // named, and none of the leftovers is checked inside.
  if (i < children.size()) faults.push_back(name + " has " + children[i].name() + " out of the schema's order");
  (void)parent;
}

// Text that does not parse, or that has another root, gives a single fault at once, as there is
// nothing to walk. A wrong namespace is only noted, and the walk still goes on.
std::vector<std::string> schema_faults(const std::string& document) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_string(document.c_str());
  if (!parsed) return {std::string("not XML: ") + parsed.description()};
  std::vector<std::string> faults;
  pugi::xml_node root = doc.child("TrainingCenterDatabase");
  if (!root) return {"no TrainingCenterDatabase"};
  if (std::string(root.attribute("xmlns").value()) != "http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2") {
    faults.push_back("wrong namespace");
  }
  // The power extension's elements are the Activity Extension v2 schema's;
  // under another namespace a reader drops them (or, strictly, refuses).
  if (std::string(root.attribute("xmlns:ns3").value()) != "http://www.garmin.com/xmlschemas/ActivityExtension/v2") {
    faults.push_back("ns3 is not the activity extension's namespace");
  }
  check(root, "", faults);
  // The power extension inside each trackpoint.
  for (pugi::xpath_node tp : doc.select_nodes("//Trackpoint/Extensions/ns3:TPX")) check(tp.node(), "", faults);
  return faults;
}

// Power and cadence are zero and the elevation is fixed, so a test varies only time, distance and
// heart rate.
RideSample sample(std::uint32_t t, double distance, std::optional<std::uint8_t> hr = std::nullopt) {
  return RideSample{.t_s = t, .power_w = 0, .cadence_rpm = 0, .distance_m = distance, .elevation_m = 100.0,
                    .heart_rate_bpm = hr};
}

// The needles carry their brackets for a reason: "<Track>" does not match "<Trackpoint>", and
// "<HeartRateBpm>" does not match the average and maximum elements of a lap.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

constexpr std::int64_t started_at = 1700000000;  // 2023-11-14T22:13:20Z

TEST(TcxText, TimestampsEscapesAndFileNames) {
  EXPECT_EQ(tcx_timestamp(started_at), "2023-11-14T22:13:20Z");
  EXPECT_EQ(tcx_timestamp(0), "1970-01-01T00:00:00Z");
  // One second before the epoch has to borrow from the day, the month and the year.
  EXPECT_EQ(tcx_timestamp(-1), "1969-12-31T23:59:59Z");
  // A leap day in a century year: 2000 divides by 400, so it has a 29 February.
  EXPECT_EQ(tcx_timestamp(951782400), "2000-02-29T00:00:00Z");
  // Times beyond the four-digit years are held at the last and first second that the form can
  // express, so even the extremes of the type give a valid dateTime.
  EXPECT_EQ(tcx_timestamp(INT64_MAX), "9999-12-31T23:59:59Z");
  EXPECT_EQ(tcx_timestamp(INT64_MIN), "0001-01-01T00:00:00Z");
  EXPECT_EQ(xml_escape("A & B <test> \"q\" 'a' é"), "A &amp; B &lt;test&gt; &quot;q&quot; &apos;a&apos; é");
  // The space, the ampersand and the angle bracket each become a dash, which gives three dashes
  // after A and two after B; nothing remains of the closing bracket at the end.
  EXPECT_EQ(tcx_file_name("A & B <test>"), "A---B--test.tcx");
  // A name that leaves nothing to use falls back to "ride".
  EXPECT_EQ(tcx_file_name(""), "ride.tcx");
  EXPECT_EQ(tcx_file_name("Étape"), "tape.tcx");
  // The number goes before the extension; the export test below relies on this form for names
  // already taken.
  EXPECT_EQ(tcx_file_name("Étape", 2), "tape (2).tcx");
  EXPECT_EQ(tcx_file_name("", 12), "ride (12).tcx");
}

TEST(TcxDocument, ASingleLapRide) {
  std::vector<RideSample> one = {sample(0, 0.0)};
  std::string doc = write_tcx("A & B <test>", started_at, one, {});
  EXPECT_TRUE(schema_faults(doc).empty()) << ::testing::PrintToString(schema_faults(doc));
  EXPECT_TRUE(doc.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrainingCenterDatabase xmlns="));
  // Compared as one run of text, which fixes the order and the line breaks as well as the values.
  // Zero power and zero cadence are written out as readings, while the absent heart rate has no
  // element. One sample spans no time, hence 0 seconds.
  EXPECT_NE(doc.find("<Id>2023-11-14T22:13:20Z</Id>\n<Lap StartTime=\"2023-11-14T22:13:20Z\">\n"
                     "<TotalTimeSeconds>0</TotalTimeSeconds>\n<DistanceMeters>0</DistanceMeters>\n"
                     "<Calories>0</Calories>\n<Intensity>Active</Intensity>\n"
                     "<TriggerMethod>Manual</TriggerMethod>\n<Track>\n<Trackpoint>\n"
                     "<Time>2023-11-14T22:13:20Z</Time>\n<AltitudeMeters>100</AltitudeMeters>\n"
                     "<DistanceMeters>0</DistanceMeters>\n<Cadence>0</Cadence>\n<Extensions>\n<ns3:TPX>\n"
                     "<ns3:Watts>0</ns3:Watts>\n</ns3:TPX>\n</Extensions>\n</Trackpoint>\n</Track>\n</Lap>\n"
                     "<Notes>A &amp; B &lt;test&gt;</Notes>\n</Activity>\n</Activities>\n"
                     "</TrainingCenterDatabase>\n"),
            std::string::npos)
      << doc;

  // No samples at all: one empty lap, without a Track.
  std::string empty = write_tcx("", started_at, {}, {});
  EXPECT_TRUE(schema_faults(empty).empty()) << ::testing::PrintToString(schema_faults(empty));
  EXPECT_EQ(count(empty, "<Lap "), 1);
  // The model wants at least one Trackpoint in a Track, so an empty Track would be a fault,
  // whereas a Lap without any Track is allowed.
  EXPECT_EQ(count(empty, "<Track>"), 0);
  EXPECT_NE(empty.find("<Notes></Notes>"), std::string::npos);
}

TEST(TcxDocument, WorkoutLapsFollowTheBlocks) {
  // The blocks cover seconds 2 to 5 and 5 to 8. The samples at 0 and 3 therefore fall in the first
  // lap, those at 5 and 7 in the second, and the one at 9 in the third.
  std::vector<RideBlockRow> blocks = {
      {.block_index = 0, .started_t_s = 2, .extent_s = 3},
      {.block_index = 1, .started_t_s = 5, .extent_s = 3, .resting = true},
  };
  std::vector<RideSample> samples = {sample(0, 10.0, 140), sample(3, 1000.5, 141), sample(5, 1200.0, 0),
                                     sample(7, 2500.0),     sample(9, 2600.0)};
  std::string doc = write_tcx("Intervals", started_at, samples, blocks);
  EXPECT_TRUE(schema_faults(doc).empty()) << ::testing::PrintToString(schema_faults(doc));
  // The samples before the first block join its lap; the ones after the
  // workout make a lap of their own.
  EXPECT_EQ(count(doc, "<Lap "), 3);
  // Time runs from the lap's first sample to its last, 3 - 0. Distance is counted from zero rather
  // than from the first sample's 10 metres. The mean heart rate of 140 and 141 is 140.5 and is
  // rounded up to 141.
  EXPECT_NE(doc.find("<Lap StartTime=\"2023-11-14T22:13:20Z\">\n<TotalTimeSeconds>3</TotalTimeSeconds>\n"
                     "<DistanceMeters>1000.5</DistanceMeters>\n<Calories>0</Calories>\n"
                     "<AverageHeartRateBpm><Value>141</Value></AverageHeartRateBpm>\n"
                     "<MaximumHeartRateBpm><Value>141</Value></MaximumHeartRateBpm>\n<Intensity>Active</Intensity>"),
            std::string::npos)
      << doc;
  // Distance continues from the last sample of the lap before, 2500 - 1000.5 = 1499.5, so the laps
  // add up to the ride. Time does not: it is 7 - 5 = 2. With one heart rate of 0 and one absent,
  // the lap has no heart rate elements.
  EXPECT_NE(doc.find("<Lap StartTime=\"2023-11-14T22:13:25Z\">\n<TotalTimeSeconds>2</TotalTimeSeconds>\n"
                     "<DistanceMeters>1499.5</DistanceMeters>\n<Calories>0</Calories>\n<Intensity>Resting</Intensity>"),
            std::string::npos)
      << doc;
  // A lap of a single sample has no duration, yet still gets the 2600 - 2500 = 100 metres since
  // the lap before.
  EXPECT_NE(doc.find("<Lap StartTime=\"2023-11-14T22:13:29Z\">\n<TotalTimeSeconds>0</TotalTimeSeconds>\n"
                     "<DistanceMeters>100</DistanceMeters>\n<Calories>0</Calories>\n<Intensity>Active</Intensity>"),
            std::string::npos)
      << doc;
  // A heart rate of 0 is no reading here.
  EXPECT_EQ(count(doc, "<HeartRateBpm>"), 2);

  // A workout ride without samples still has its one (empty) lap.
  std::string bare = write_tcx("Intervals", started_at, {}, blocks);
  EXPECT_TRUE(schema_faults(bare).empty()) << ::testing::PrintToString(schema_faults(bare));
}

// Guards the checker itself: an otherwise valid document is broken in one way at a time, and each
// must be noticed. Without this, a checker that found nothing would let the other tests pass.
TEST(TcxDocument, TheShapeCheckCatchesWhatTheSchemaRefuses) {
  std::string doc = write_tcx("x", started_at, std::vector<RideSample>{sample(0, 1.0)}, {});
  std::string notes_first = doc;
  // 17 is the length of the Notes element with its line break.
  notes_first.erase(notes_first.find("<Notes>x</Notes>\n"), 17);
  notes_first.insert(notes_first.find("<Lap "), "<Notes>x</Notes>\n");
  EXPECT_FALSE(schema_faults(notes_first).empty());
  std::string zero_heart = doc;
  // Put where the schema expects a heart rate, just before Cadence, so the order stays right and
  // only the value 0 is at fault.
  zero_heart.insert(zero_heart.find("<Cadence>"), "<HeartRateBpm><Value>0</Value></HeartRateBpm>\n");
  EXPECT_FALSE(schema_faults(zero_heart).empty());
  std::string other_extension = doc;
  // 20 is the length of the replaced text; the new text is equally long.
  other_extension.replace(other_extension.find("ActivityExtension/v2"), 20, "ActivityExtension/v1");
  EXPECT_FALSE(schema_faults(other_extension).empty());
  std::string no_lap_time = doc;
  const std::size_t lap_time = no_lap_time.find("<TotalTimeSeconds>");
  // Removes everything up to the next element, so that the lap lacks one required child and is
  // otherwise unchanged.
  no_lap_time.erase(lap_time, no_lap_time.find("<DistanceMeters>") - lap_time);
  EXPECT_FALSE(schema_faults(no_lap_time).empty());
}

// A file that cannot be opened reads as empty text, with no error of its own.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TcxExport, EachExportGetsAFileOfItsOwnAndNeverReplacesAnEarlierOne) {
  testing::TempStore t;
  // The slash in the name would split a path; together with the spaces around it, it becomes three
  // dashes in the file name.
  auto id = insert_ride(t.store(), "Evening / ride", started_at, std::nullopt);
  ASSERT_TRUE(id);
  std::vector<RideSample> samples = testing::synthetic_samples(600);
  // 255 is above the schema's limit of 254 for cadence, and a heart rate of 0 is below its minimum
  // of 1. The export has to stay valid with both stored in the ride.
  samples[10].cadence_rpm = 255;
  samples[11].heart_rate_bpm = 0;
  ASSERT_TRUE(insert_ride_samples(t.store(), *id, samples));
  auto ride = load_tcx_ride(t.store(), *id);
  ASSERT_TRUE(ride) << ride.error().message();
  auto saved = save_tcx_file(*ride, t.folder());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->filename(), "Evening---ride.tcx");
  const std::string first = file_text(*saved);
  EXPECT_TRUE(schema_faults(first).empty()) << ::testing::PrintToString(schema_faults(first));
  EXPECT_EQ(count(first, "<Trackpoint>"), 600);

  EXPECT_EQ(load_tcx_ride(t.store(), RideId{99}).error().message(), "no ride with id 99");

  // Another ride on the same road, and a name taken by a folder: each export
  // takes the next free name, and what was there stays as it was.
  TcxRide other = *ride;
  // Three points instead of 600 tell the later exports from the first by their content.
  other.samples.resize(3);
  // With (3) taken by a folder, the two exports below must land on (2) and (4).
  std::filesystem::create_directory(t.folder() / "Evening---ride (3).tcx");
  auto second = save_tcx_file(other, t.folder());
  auto third = save_tcx_file(other, t.folder());
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->filename(), "Evening---ride (2).tcx");
  EXPECT_EQ(third->filename(), "Evening---ride (4).tcx");
  // Readable by the rider alone.
  EXPECT_EQ(std::filesystem::status(*second).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(file_text(*saved), first);
  EXPECT_EQ(count(file_text(*second), "<Trackpoint>"), 3);
  EXPECT_TRUE(std::filesystem::is_directory(t.folder() / "Evening---ride (3).tcx"));

  // A link by the export's name is not followed: it is a taken name too.
  std::filesystem::create_symlink(t.folder() / "elsewhere.tcx", t.folder() / "Evening---ride (5).tcx");
  // The link's target does not exist, so a check that follows links would call the name (5) free.
  // Landing on (6) shows that the link itself counts.
  auto past_link = save_tcx_file(other, t.folder());
  ASSERT_TRUE(past_link);
  EXPECT_EQ(past_link->filename(), "Evening---ride (6).tcx");
  EXPECT_FALSE(std::filesystem::exists(t.folder() / "elsewhere.tcx"));

  // A missing folder is reported at once under the plain name, and is not mistaken for a name that
  // is taken.
  auto missing_folder = save_tcx_file(*ride, t.folder() / "nope");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(),
            "could not save " + (t.folder() / "nope" / "Evening---ride.tcx").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillmost::store
