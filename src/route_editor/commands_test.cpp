#include "route_editor/commands.hpp"
#include "route_editor/upload_state.hpp"

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/recipe/recipe.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/testing/route_fixture.hpp"
#include "route_editor/testing/video_host.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/testing/bake_fixtures.hpp"
#include "shell/testing/call_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace quillmost::route_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmost::testing::read_text;

// Starts with the quote that closes the path: a test puts an opening quote and the path in front,
// giving "/r/hill.json" is not a recipe and so on.
const std::string not_a_recipe_tail = "\" is not a recipe: a recipe file's name ends in .recipe.json";

// The commands as the bridge calls them, with the editors' state, the
// preview slot and the data folder managed; frames are counted.
class RouteEditorCommands : public ::testing::Test {
 protected:
  // The state type the commands are registered for. Tests flip the flag after registration and
  // between calls, so a command has to read it anew at each call.
  struct Editors {
    std::atomic<bool> route_maker{false};
  };

  // The app handle is built from the hub, the runtime's executor and the quick pool, so those
  // three must be declared before it. The states are managed before any command is called.
  RouteEditorCommands() : app_(hub_, runtime_.executor(), &quick_) {
    app_.states().manage(editors_);
    app_.states().manage(preview_);
    app_.states().manage(std::make_shared<RouteEditorFolders>(RouteEditorFolders{data_}));
    register_commands<Editors>(registry_);
    // Returns the recipe's path. The baked files lie beside it under the same stem, such as
    // hill.camera.json and hill.ride.json, and tests read, replace or delete them by those names.
    recipe_ = testing::write_baked_route(folder_, "hill");
  }

  // Gives one string for both outcomes: the result as JSON, or the bare error message. Tests tell
  // them apart by the text, usually by a leading brace. The dispatcher takes over its table, so
  // both are built again per call, while the state lives on in the app handle.
  std::string answer(const std::string& name, const std::string& args) {
    shell::CommandTable table;
    for (const auto& [_, d] : registry_.declarations()) table.add(d.command);
    shell::Dispatcher dispatcher(std::move(table), app_);
    auto outcome = shell::testing::call_command(dispatcher, name, args);
    return outcome ? shell::json_of(*outcome).dump() : outcome.error().message();
  }
  // The answer's text exactly as the page receives it.
  std::string page_text(const std::string& name, const std::string& args) {
    shell::CommandTable table;
    for (const auto& [_, d] : registry_.declarations()) table.add(d.command);
    shell::Dispatcher dispatcher(std::move(table), app_);
    auto outcome = shell::testing::call_command(dispatcher, name, args);
    // The one difference from answer(): the text is taken as serialised for the page, without a
    // detour through a JSON value, so the order of keys can be tested.
    return outcome ? shell::json_text(*outcome) : outcome.error().message();
  }
  // Dumping the path as JSON adds the quotes and escapes, so callers splice the result into their
  // arguments without quotes of their own.
  std::string path_arg(const fs::path& path) const { return nlohmann::json(path.string()).dump(); }

  // Members are initialised in the order they are declared, and later ones use earlier ones: the
  // folders need dir_, and app_ needs the hub, the runtime and the pool. Destruction runs the
  // other way, so app_ goes before what it was built from. Keep this order when adding a member.
  quillmost::testing::TempDir dir_{"route-editor-commands"};
  fs::path data_ = dir_ / "data";
  // Exists for its initialiser, which creates the data folder before the constructor's body runs;
  // the value itself is not read.
  bool made_ = fs::create_directories(data_);
  fs::path folder_ = dir_ / "route";
  fs::path recipe_;
  std::shared_ptr<Editors> editors_ = std::make_shared<Editors>();
  std::shared_ptr<PreviewState> preview_ = std::make_shared<PreviewState>();
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  async::BlockingPool quick_{2};
  shell::EventHub hub_;
  shell::AppHandle app_;
  shell::Registry registry_;
};

// The arguments are wrong on purpose, a number for a recipe or a path that leads nowhere. Getting
// the refusal instead of a complaint about them shows that the flag is checked before a recipe is
// parsed or a file opened.
TEST_F(RouteEditorCommands, TheRouteMakersCommandsRefuseEveryoneElseFirst) {
  const std::string recipe = path_arg(recipe_);
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"draft_recipe", R"({"reading": 5})"},
      {"edit_recipe", R"({"recipe": 5, "edit": 5})"},
      {"save_recipe", R"({"path": "/nowhere/x.json", "recipe": 5})"},
      {"load_recipe", R"({"path": "/nowhere/x.json"})"},
      {"start_preview", R"({"path": "/nowhere/x.json", "speed_kmh": 20})"},
      {"profile_range", R"({"path": "/nowhere/x.json", "recipe": 5, "from_m": 0, "to_m": 1})"},
      {"route_step", R"({"path": "/nowhere/x.json"})"},
  };
  const auto before = read_text(recipe_);
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), "not_a_route_maker") << c.name;
  EXPECT_EQ(read_text(recipe_), before);
  // A missing key is found while the arguments are decoded, which comes before the flag check, so
  // even a caller without the flag gets this message.
  EXPECT_EQ(answer("save_recipe", R"({"recipe": 5})"),
            "invalid args `path` for command `save_recipe`: command save_recipe missing required key path");
}

// These commands are registered but answer with the same text whether the flag is on or off. Their
// arguments are still decoded first, so leaving out the path gives the usual missing key message,
// while an empty path gets as far as the refusal.
TEST_F(RouteEditorCommands, TheDevelopmentEditorsCommandsAlwaysRefuse) {
  const std::string absent(editor_absent_text);
  for (bool maker : {false, true}) {
    editors_->route_maker = maker;
    for (const char* name : {"start_bake", "restart_bake", "stop_bake", "bake_state", "bake_log", "update_route",
                             "track_report"}) {
      EXPECT_EQ(answer(name, R"({"path": ""})"), absent) << name;
      EXPECT_EQ(answer(name, "{}"), fmt::format("invalid args `path` for command `{0}`: command {0} missing required "
                                                "key path",
                                                name));
    }
    // Kept out of the loop because this command takes a recipe as well; null is accepted for it,
    // and the refusal follows.
    EXPECT_EQ(answer("route_preview", R"({"path": "/nothing", "recipe": null})"), absent);
  }
  // A refused start_bake must leave no bake record beside the recipe.
  EXPECT_FALSE(fs::exists(folder_ / "hill.bake.json"));
}

// The suffix is compared with case, so hill.Recipe.json fails just as hill.json does. The save and
// range calls pass an empty object as the recipe, and the answer is still about the name: the name
// is checked before the recipe's content.
TEST_F(RouteEditorCommands, RecipePathsMustEndInTheRecipeSuffix) {
  editors_->route_maker = true;
  for (const char* path : {"/r/hill.Recipe.json", "/r/hill.json"}) {
    const std::string expected = std::string("\"") + path + not_a_recipe_tail;
    const std::string arg = nlohmann::json(path).dump();
    EXPECT_EQ(answer("save_recipe", R"({"path": )" + arg + R"(, "recipe": {}})"), expected);
    EXPECT_EQ(answer("load_recipe", R"({"path": )" + arg + "}"), expected);
    EXPECT_EQ(answer("route_step", R"({"path": )" + arg + "}"), expected);
    EXPECT_EQ(answer("start_preview", R"({"path": )" + arg + R"(, "speed_kmh": 1})"), expected);
    EXPECT_EQ(answer("profile_range", R"({"path": )" + arg + R"(, "recipe": {}, "from_m": 0, "to_m": 1})"), expected);
  }
  // A relative recipe would be the working folder's: refused as a path.
  EXPECT_EQ(answer("save_recipe", R"({"path": "recipe.json", "recipe": {}})"),
            "invalid args `path` for command `save_recipe`: the path is not absolute");
  // The name recipe.json also lacks the suffix, yet the message was about the path not being
  // absolute, so that check comes first. Nothing may have been written to the working folder.
  EXPECT_FALSE(fs::exists("recipe.json"));
}

TEST_F(RouteEditorCommands, EditsStayInMemoryUntilSaved) {
  editors_->route_maker = true;
  // Kept as a value for the comparison at the end, where the saved file is parsed again; its
  // layout as text may change on saving without harm.
  const auto stored = footage::parse_recipe_value(read_text(recipe_)).value();
  const auto as_page = footage::recipe_to_json(stored).dump();
  const auto before = read_text(recipe_);
  // The recipe travels in the arguments and the edited one comes back in the answer; no path is
  // given. Trimming 2 to 4 s splits the first kept range, 0 to 10, into 0 to 2 and 4 to 10, and
  // leaves 20 to 25 as it was.
  const auto edited = answer("edit_recipe", R"({"recipe": )" + as_page + R"(, "edit": {"edit": "trim", "from_s": 2, "to_s": 4}})");
  EXPECT_EQ(read_text(recipe_), before);
  EXPECT_EQ(nlohmann::json::parse(edited)["keep"], nlohmann::json::parse(R"([{"from_s": 0.0, "to_s": 2.0}, {"from_s": 4.0, "to_s": 10.0}, {"from_s": 20.0, "to_s": 25.0}])"));
  const auto unknown = answer("edit_recipe", R"({"recipe": )" + as_page + R"(, "edit": {"edit": "no such edit"}})");
  EXPECT_NE(unknown.find("no such edit"), std::string::npos) << unknown;

  // Saving takes over the stored part hashes the page left empty.
  auto page = nlohmann::json::parse(as_page);
  for (auto& part : page["footage"]["parts"]) part["sha256"] = "";
  const auto saved = answer("save_recipe", R"({"path": )" + path_arg(recipe_) + R"(, "recipe": )" + page.dump() + "}");
  // An assertion rather than an expectation: an error message is not JSON, and parsing it on the
  // next line would throw.
  ASSERT_TRUE(saved.starts_with("{")) << saved;
  EXPECT_EQ(nlohmann::json::parse(saved)["footage"]["parts"][0]["sha256"], std::string(64, 'a'));

  // The hash is still empty, but the part now has another file name, so the stored hash cannot be
  // taken over for it. The save is refused and the file keeps what the save before wrote.
  page["footage"]["parts"][0]["file_name"] = "OTHER.MP4";
  const auto other = answer("save_recipe", R"({"path": )" + path_arg(recipe_) + R"(, "recipe": )" + page.dump() + "}");
  EXPECT_FALSE(other.starts_with("{")) << other;
  EXPECT_EQ(footage::parse_recipe_value(read_text(recipe_)).value(), stored);
}

TEST_F(RouteEditorCommands, LoadingARouteGathersItsVideoHashingAndServerId) {
  editors_->route_maker = true;
  auto loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
  EXPECT_EQ(loaded["path"], recipe_.string());
  // No video has been remembered, no hashing record exists and nothing was uploaded, so the fields
  // are null or false, and the load itself still succeeds.
  EXPECT_TRUE(loaded["footage"].is_null());
  EXPECT_TRUE(loaded["video"].is_null());
  EXPECT_EQ(loaded["hashing"], false);
  EXPECT_TRUE(loaded["route_id"].is_null());

  // The remembered video of the first part; then a deleted one.
  testing::write_file(dir_ / "GX01.MP4", "not a camera file");
  // The memory is keyed by the part's hash, here the 64 letters a that the fixture's recipe holds
  // for its first part. That match is how loading finds the video.
  ASSERT_TRUE(remember_footage_file(data_, std::string(64, 'a'), dir_ / "GX01.MP4"));
  testing::write_upload_state(recipe_, "r1");
  loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
  EXPECT_EQ(loaded["footage"]["url"], asset_url(dir_ / "GX01.MP4"));
  // The page may read the video at that address from now on; only it.
  EXPECT_EQ(app_.assets().resolve(dir_ / "GX01.MP4").verdict, shell::AssetScope::Verdict::Permitted);
  EXPECT_EQ(app_.assets().resolve(recipe_).verdict, shell::AssetScope::Verdict::Refused);
  // The file exists, so it is offered as footage, but its content is no camera recording, and this
  // is reported as refusals instead of failing the load.
  EXPECT_FALSE(loaded["video"]["refusals"].empty());
  EXPECT_EQ(loaded["route_id"], "r1");
  // An upload state the uploader would not resume from names no server route
  // here either: the upload then starts a new one, and the editor agrees.
  for (const char* damaged : {R"({"route_id": "r2"})", R"({"route_id": "r2", "piece_bytes": -1, "parts": []})",
                              R"({"route_id": "r2", "piece_bytes": 8, "parts": [{"part": 0}]})"}) {
    testing::write_file(folder_ / "hill.upload.json", damaged);
    // Confirms the premise of each case: the upload state's own reader rejects the text, whether
    // keys are missing, piece_bytes is negative or a part has nothing but its number.
    ASSERT_FALSE(read_upload_state(folder_ / "hill.upload.json")) << damaged;
    loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
    EXPECT_TRUE(loaded["route_id"].is_null()) << damaged;
  }
  // A readable upload state is put back before the video is deleted. The memory still names the
  // deleted file, and loading has to notice that it is gone.
  testing::write_upload_state(recipe_, "r1");
  fs::remove(dir_ / "GX01.MP4");
  loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
  EXPECT_TRUE(loaded["footage"].is_null());

  // While hashing is pending the record's first part counts, not the memory.
  testing::write_file(dir_ / "pending.MP4", "x");
  testing::write_file(folder_ / "hill.hashing.json",
                                 nlohmann::json{{"parts", {(dir_ / "pending.MP4").string()}}}.dump());
  loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
  EXPECT_EQ(loaded["hashing"], true);
  EXPECT_EQ(loaded["footage"]["path"], (dir_ / "pending.MP4").string());

  const auto gone = folder_ / "gone.recipe.json";
  const auto missing = answer("load_recipe", R"({"path": )" + path_arg(gone) + "}");
  // The ending is left open because the reason for the failed read is worded by the system.
  EXPECT_TRUE(missing.starts_with(gone.string() + ": reading " + gone.string() + ": ")) << missing;
}

// The video's path as route-editor.json or the hashing record keeps it
// comes from a file, not the rider's dialog: a NUL (the system call would
// open the file before it) or a relative path (the program's working folder)
// is never opened nor let into the asset scope, though a file lies there;
// the route loads without its video and the file that named it stays.
TEST_F(RouteEditorCommands, ARememberedVideoPathTheCheckRefusesIsNeverOpened) {
  editors_->route_maker = true;
  testing::write_file(dir_ / "GX01.MP4", "x");
  // The NUL is added as a string of length one, since a literal would end at it. The text before
  // it is the path of an existing file, so a call that stops at the NUL would find that file.
  const std::string nul = (dir_ / "GX01.MP4").string() + std::string(1, '\0') + ".txt";
  // Relative to the working folder of the test, so the path does lead to the existing file and a
  // refusal cannot be put down to a missing one.
  const std::string relative = fs::relative(dir_ / "GX01.MP4").string();
  ASSERT_FALSE(fs::path(relative).is_absolute());
  struct Case {
    const char* what;
    std::string path;
    bool hashing;  // kept in the hashing record, else in route-editor.json
  };
  const Case cases[] = {
      {"a NUL", nul, false},
      {"a relative path", relative, false},
      {"a NUL while hashing", nul, true},
      {"a relative path while hashing", relative, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path kept = c.hashing ? folder_ / "hill.hashing.json" : data_ / "route-editor.json";
    // The hashing record lists paths under parts; route-editor.json maps a part's hash to its path
    // under footage. The hash is again that of the recipe's first part, so the entry would be
    // picked up if its path passed the check.
    const std::string text = c.hashing ? nlohmann::json{{"parts", {c.path}}}.dump()
                                       : nlohmann::json{{"footage", {{std::string(64, 'a'), c.path}}}}.dump();
    testing::write_file(kept, text);
    auto loaded = nlohmann::json::parse(answer("load_recipe", R"({"path": )" + path_arg(recipe_) + "}"));
    EXPECT_TRUE(loaded["footage"].is_null()) << loaded.dump();
    EXPECT_TRUE(loaded["video"].is_null()) << loaded.dump();
    EXPECT_EQ(app_.assets().resolve(dir_ / "GX01.MP4").verdict, shell::AssetScope::Verdict::Refused);
    EXPECT_EQ(read_text(kept), text);
    // Each case must start with its own file alone, since a leftover hashing record would take
    // precedence over the remembered path.
    fs::remove(kept);
  }
}

TEST_F(RouteEditorCommands, TheProfileRangeMapsDistancesThroughTheKeptFootage) {
  editors_->route_maker = true;
  // The camera track puts video 150 s at 1000 m; the recipe keeps 0-10 s and 20-25 s.
  const auto stored = footage::recipe_to_json(footage::parse_recipe_value(read_text(recipe_)).value()).dump();
  // Doubled braces are literal ones to the formatter. The recipe goes in as an argument while the
  // camera track is found through the path, so a range can be asked for with unsaved edits.
  auto range = [&](double from_m, double to_m) {
    return answer("profile_range", fmt::format(R"({{"path": {}, "recipe": {}, "from_m": {}, "to_m": {}}})",
                                               path_arg(recipe_), stored, from_m, to_m));
  };
  // The ends may come in either order: 1000 to 0 must give the same answer as 0 to 1000.
  EXPECT_EQ(range(1000, 0), range(0, 1000));
  EXPECT_EQ(nlohmann::json::parse(range(0, 0)), nlohmann::json::parse(R"({"from_s": 0.0, "to_s": 0.0})"));
  // With the flag on and a good path, the malformed recipe is what gets reported. Searching
  // backwards from position 0 can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(answer("profile_range", fmt::format(R"({{"path": {}, "recipe": 5, "from_m": 0, "to_m": 1}})",
                                                path_arg(recipe_)))
                .rfind("the recipe: ", 0),
            0u);
  // Without the camera track no distance can be mapped to a time, and the message names the stage
  // that has yet to make it.
  fs::remove(folder_ / "hill.camera.json");
  EXPECT_TRUE(range(0, 1).ends_with("; the light stage has not made the package yet"));
}

// As the finish page asks for a route on the server: the recipe beside its
// upload state, no bake beside it, the footage read from the kept package.
TEST_F(RouteEditorCommands, TheProfileRangeOfAServerRouteReadsItsKeptPackage) {
  editors_->route_maker = true;
  const fs::path recipe = testing::write_recipe_only(dir_ / "server", "lake");
  // The id in the upload state ties this recipe to its kept package: it is the name of the folder
  // under server-packages used below.
  testing::write_upload_state(recipe, "filmed-1");
  const auto stored = footage::recipe_to_json(footage::parse_recipe_value(read_text(recipe)).value()).dump();
  // Both ends are the same distance, so the answer is a single point of the footage.
  auto at = [&](double m) {
    return answer("profile_range", fmt::format(R"({{"path": {}, "recipe": {}, "from_m": {}, "to_m": {}}})",
                                               path_arg(recipe), stored, m, m));
  };
  // Before the route step fetched the package.
  EXPECT_EQ(at(500), preview_unavailable);
  const fs::path kept = data_ / "server-packages" / "filmed-1" / "v1";
  for (const char* name : {"camera", "light", "ride"}) {
    // The kept package has no stem in its file names: hill.camera.json is copied as camera.json.
    testing::write_file(kept / (std::string(name) + ".json"),
                        read_text(folder_ / (std::string("hill.") + name + ".json")));
  }
  // Sends the same recipe value as at(), with the local route's path, so the two calls differ only
  // in where the package is found.
  const auto local = [&](double m) {
    return answer("profile_range", fmt::format(R"({{"path": {}, "recipe": {}, "from_m": {}, "to_m": {}}})",
                                               path_arg(recipe_), stored, m, m));
  };
  // The same camera track as the local route's: the same footage times.
  for (double m : {0.0, 500.0, 1000.0}) {
    // Two identical error messages would pass the comparison below; this makes sure that a range
    // came back.
    EXPECT_TRUE(at(m).starts_with("{\"from_s\"")) << at(m);
    EXPECT_EQ(at(m), local(m)) << m;
  }
}

// The fixture writes no bake record, so the step has its axis but a null filmed part. The renewal
// time is left out altogether rather than sent as null, as this route has no signed address that
// runs out.
TEST_F(RouteEditorCommands, TheLocalRouteStepOverTheBridge) {
  editors_->route_maker = true;
  const auto text = answer("route_step", R"({"path": )" + path_arg(recipe_) + "}");
  ASSERT_TRUE(text.starts_with("{")) << text;
  auto step = nlohmann::json::parse(text);
  EXPECT_TRUE(step.contains("axis"));
  EXPECT_TRUE(step["filmed"].is_null());
  EXPECT_FALSE(step.contains("renew_in_s"));
}

// Takes the ordered JSON type on purpose: the plain one sorts its keys, and the order under test
// would be lost.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The page reads the route step's records by position as well as by name:
// the bridge must hand them over in their declared order, not sorted.
TEST_F(RouteEditorCommands, TheRouteStepReachesThePageInItsKeyOrder) {
  editors_->route_maker = true;
  footage::BakeState state = footage::testing::sample_bake_state(1'800'000'000);
  // Points the record at a folder inside the temporary route, where the playlist and the layer
  // video are written next. Those files have to be there before the route step is asked for.
  state.heavy_root = (folder_ / "heavy").string();
  testing::write_file(folder_ / "hill.bake.json", footage::write_bake_state(state));
  testing::write_file(folder_ / "heavy" / "video" / "master.m3u8", "#X:RESOLUTION=1280x720\n");
  testing::write_file(folder_ / "heavy" / "video" / "layers.mp4", "m");

  const auto text = page_text("route_step", R"({"path": )" + path_arg(recipe_) + "}");
  // Looks at the raw text before any parsing, so the order seen is the one sent; the failure
  // message is cut to 80 characters.
  ASSERT_TRUE(text.starts_with(R"({"axis":{"length_m":)")) << text.substr(0, 80);
  const auto step = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(keys_of(step), (std::vector<std::string>{"axis", "filmed"}));
  EXPECT_EQ(keys_of(step["axis"]), (std::vector<std::string>{"length_m", "bands", "lane", "lighting", "draw_range",
                                                              "profile_edits", "profile", "segments", "height_fixes"}));
  ASSERT_TRUE(step["filmed"].is_object());
  // The playlist's folder is the page's to read from now on (the layer video
  // and the segments beside it), and nothing beside that folder.
  EXPECT_EQ(step["filmed"]["video_url"], asset_url(folder_ / "heavy" / "video" / "master.m3u8"));
  using V = shell::AssetScope::Verdict;
  EXPECT_EQ(app_.assets().resolve(folder_ / "heavy" / "video" / "layers.mp4").verdict, V::Permitted);
  EXPECT_EQ(app_.assets().resolve(folder_ / "hill.bake.json").verdict, V::Refused);
  EXPECT_EQ(keys_of(step["filmed"]),
            (std::vector<std::string>{"route_id", "camera_track", "video_url", "layers_url", "levels"}));
  EXPECT_EQ(keys_of(step["filmed"]["camera_track"]),
            (std::vector<std::string>{"version", "lens", "layer_size", "view", "lighting", "draw_range", "frames"}));
}

// The answer has two layers. The outer one tells whether the lookup worked, the inner one whether
// there is such a road, so a missing catalogue is a success with nothing in it, for a plain id and
// for one with the filmed/ prefix alike.
TEST_F(RouteEditorCommands, WithoutACatalogueThereIsNoFilmedRoad) {
  const std::vector<fs::path> dirs{dir_ / "no-catalogue"};
  for (const char* id : {"lake-loop", "filmed/r1"}) {
    auto road = load_filmed_route(dirs, id);
    ASSERT_TRUE(road) << id;
    EXPECT_FALSE(road->has_value()) << id;
  }
}

// Two codes, malformed and unknown_route, tell the rider that the route is not theirs. The other
// three share the sentence about loading, and the detail does not repeat the code that led to it.
TEST(FilmedRideErrors, TheVideoAddressRefusalsAsRideErrors) {
  struct Case {
    const char* code;
    std::string_view sentence;
    const char* detail;
  };
  const Case cases[] = {
      {"malformed", ride::filmed_not_yours_sentence, "the directory gave no video: it knows no such route of this rider's"},
      {"unknown_route", ride::filmed_not_yours_sentence,
       "the directory gave no video: it knows no such route of this rider's"},
      {"sign_in", ride::filmed_not_loaded_sentence, "the directory could not give the route's video"},
      {"unreachable", ride::filmed_not_loaded_sentence, "the directory could not give the route's video"},
      {"quota", ride::filmed_not_loaded_sentence, "the directory could not give the route's video"},
  };
  for (const auto& c : cases) {
    const auto error = video_url_ride_error(c.code);
    EXPECT_EQ(error.sentence, c.sentence) << c.code;
    EXPECT_EQ(error.detail, std::string(c.detail) + " (Zembrane 0.17.1)") << c.code;
  }
}

TEST(FilmedRideErrors, AServerRouteForRidingOrTheErrorItStarts) {
  testing::VideoHostStandIn host;
  host.put_package("r1", "v1");
  const auto answer = host.sign("/package/r1/v1/hls/master.m3u8", 3600);
  // Records the ids the source is asked for: the bare r1, and just once, although the ride that
  // comes back is named filmed/r1.
  std::vector<std::string> asked;
  const VideoUrlSource source = [&](const std::string& id) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    asked.push_back(id);
    return answer;
  };
  // The time passed in is 700 s before the address expires, and the ride asks for renewal in 400
  // s, which leaves 300 s to spare before the expiry.
  auto ride = load_server_filmed_route("r1", source, answer.expires_at_s - 700, host.fetch());
  ASSERT_TRUE(ride) << ride.error().detail;
  EXPECT_EQ(asked, std::vector<std::string>{"r1"});
  const auto wire = json::to_ordered_json(*ride);
  EXPECT_EQ(keys_of(wire),
            (std::vector<std::string>{"route_id", "camera_track", "video_url", "layers_url", "levels", "renew_in_s"}));
  EXPECT_EQ(wire["route_id"], "filmed/r1");
  EXPECT_EQ(wire["renew_in_s"], 400);

  const VideoUrlSource gone = [](const std::string&) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    return editor_failure("unknown_route");
  };
  EXPECT_EQ(load_server_filmed_route("r1", gone, 0, host.fetch()).error(), video_url_ride_error("unknown_route"));
  // An expiry written with a fraction is an unreadable answer: "unreachable".
  const VideoUrlSource fraction = [](const std::string&) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    auto read = parse_video_url_answer(nlohmann::json::parse(R"({"url":"https://v.example/m","expires_at_s":1.5})"));
    if (!read) return editor_failure("unreachable");
    return read;
  };
  EXPECT_TRUE(load_server_filmed_route("r1", fraction, 0, host.fetch())
                  .error()
                  .detail.starts_with("the directory could not give the route's video"));

  // Overwrites the camera track that loaded well above. The address still works, so the failure
  // comes from the package's content and has its own detail.
  host.put("package/r1/v1/camera.json", "{}");
  const auto broken = load_server_filmed_route("r1", source, 0, host.fetch());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (ride::RideError{std::string(ride::filmed_not_loaded_sentence),
                                             "the route's camera track is not one (Zembrane 0.17.1)"}));
}

// Frames the preview sends, kept for the test.
struct Frames {
  // Guards the list of frames: the preview appends to it through the sink while the test is
  // reading.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<nlohmann::json> frames;
  bool deliver = true;

  // The sink holds a pointer to this object, so the preview has to be stopped before the object
  // goes out of scope. Events other than snapshots are not stored, though they do wake the waiting
  // test, which then checks its count again.
  FrameSink sink() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard held(mutex);
      if (event == "snapshot") frames.push_back(payload);
      arrived.notify_all();
      return deliver;
    };
  }
  // Waits until at least n frames have come in since the start, not n new ones, and gives false
  // after 10 seconds. The caller must not hold the mutex, which is taken here.
  bool wait_for(std::size_t n) {
    std::unique_lock held(mutex);
    return arrived.wait_for(held, 10s, [&] { return frames.size() >= n; });
  }
};

TEST_F(RouteEditorCommands, ThePreviewRidesUntilStoppedAndObeysItsControls) {
  const RouteEditorFolders folders{data_};
  Frames frames;
  EXPECT_EQ(start_preview(false, *preview_, folders, recipe_.string(), 36, frames.sink()).error().message(),
            "not_a_route_maker");
  // Nothing running: the controls change nothing and are not kept.
  EXPECT_TRUE(stop_preview(*preview_));
  EXPECT_TRUE(seek_preview(*preview_, 500));
  EXPECT_TRUE(set_preview_check(*preview_, true));

  ASSERT_TRUE(start_preview(true, *preview_, folders, recipe_.string(), 36, frames.sink()));
  ASSERT_TRUE(frames.wait_for(1));
  {
    std::lock_guard held(frames.mutex);
    // 36 km/h is 10 m/s, so the first frame, at 0.1 s, stands at 1.0 m. It also shows that the
    // seek to 500 m made before the start was dropped.
    EXPECT_DOUBLE_EQ(frames.frames[0]["t"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(frames.frames[0]["distance_ridden_m"].get<double>(), 1.0);
    EXPECT_EQ(frames.frames[0]["riders"].size(), 1u);
  }
  ASSERT_TRUE(seek_preview(*preview_, 1e9));
  ASSERT_TRUE(set_preview_check(*preview_, true));
  // The frames from before count too, so this waits for three more after the first, giving the
  // seek time to show in the newest one.
  ASSERT_TRUE(frames.wait_for(4));
  {
    std::lock_guard held(frames.mutex);
    // The seek went far past the end, and the ride stands at 1500 m, the limit it is held to. The
    // lock is confined to this block so that the calls after it run without it.
    EXPECT_DOUBLE_EQ(frames.frames.back()["distance_ridden_m"].get<double>(), 1500.0);
  }
  ASSERT_TRUE(stop_preview(*preview_));
  EXPECT_FALSE(preview_->slot.has_value());

  // A route without its ride profile does not start and leaves a running preview alone.
  ASSERT_TRUE(start_preview(true, *preview_, folders, recipe_.string(), 0, frames.sink()));
  // The file is removed while a preview is running. The new start fails before it touches the
  // slot, so the old preview is neither replaced nor stopped.
  fs::remove(folder_ / "hill.ride.json");
  EXPECT_TRUE(start_preview(true, *preview_, folders, recipe_.string(), 0, frames.sink())
                  .error()
                  .message()
                  .ends_with("; the light stage has not made the package yet"));
  ASSERT_TRUE(preview_->slot.has_value());
  EXPECT_FALSE(preview_->slot->stopped());
  // Ends the preview while the frames it writes to still exist; they are local to this test,
  // whereas the slot belongs to the fixture.
  ASSERT_TRUE(stop_preview(*preview_));
}

// An exception inside the callback comes back as an error instead of being thrown on, and it marks
// the lock for good: later users of the same slot get the same text. The flag is still off for the
// four controls, so they do not depend on it.
TEST_F(RouteEditorCommands, AHolderThatFailsPoisonsThePreviewLock) {
  auto failed = with_preview_slot(*preview_, [](std::optional<PreviewControls>&) { throw std::runtime_error("x"); });
  EXPECT_EQ(failed.error().message(), poisoned_lock_text);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"stop_preview", "{}"}, {"seek_preview", R"({"distance_m": 1})"}, {"set_preview_speed", R"({"speed_kmh": 1})"},
           {"set_preview_check", R"({"on": true})"}}) {
    EXPECT_EQ(answer(name, args), poisoned_lock_text) << name;
  }
  // Starting a preview does check the flag, and without it the answer would be the route maker
  // refusal, not the state of the lock.
  editors_->route_maker = true;
  EXPECT_EQ(answer("start_preview", R"({"path": )" + path_arg(recipe_) + R"(, "speed_kmh": 1})"), poisoned_lock_text);
}

}  // namespace
}  // namespace quillmost::route_editor
