/*
 * Checks the world editor's commands through the route a real call takes: declarations from the
 * registry fill a command table, a dispatcher runs the named command with JSON arguments, and the
 * answer comes back as text. The fixture supplies the ride session but leaves out the editors and
 * the identity, so tests can add state or observe its absence. Two further tests call the
 * catalogue refusal and the account question directly, without a dispatcher.
 */
#include "world_editor/commands.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/async/runtime.hpp"
#include "ride/draft_commands.hpp"

#include <functional>
#include <future>

namespace quillmost::world_editor {
namespace {

namespace fs = std::filesystem;

// The commands as the bridge calls them, with a ride session whose catalogue
// folders hold nothing: arguments that read reach the catalogue's refusal.
class DeclaredCommands : public ::testing::Test {
 protected:
  // Stands in for the program's editor state. The command template asks one thing of it, a
  // `route_maker` flag that can be passed as an atomic bool.
  struct Editors {
    std::atomic<bool> route_maker{false};
  };

  // The folder "worlds" is named but not created, so the catalogue load reports that nothing was
  // found. The session has to be managed before a command that takes it is called; Editors is left
  // unmanaged for the tests to add.
  DeclaredCommands() : app_(hub_, runtime_.executor(), &quick_) {
    auto session = std::make_shared<ride::RideSessionState>(runtime_.clock(), runtime_.executor(), nullptr);
    session->catalogue_dirs = {dir_.path() / "worlds"};
    app_.states().manage(std::move(session));
    register_commands<Editors>(registry_);
  }

  // Success gives the JSON text and failure the error message, so one string comparison covers
  // both outcomes.
  std::string answer(const std::string& name, const std::string& args) {
    // The table is rebuilt on each call because the dispatcher takes it over. This also lets a
    // test register more commands between calls.
    shell::CommandTable table;
    for (const auto& [_, d] : registry_.declarations()) table.add(d.command);
    shell::Dispatcher dispatcher(std::move(table), app_);
    std::promise<shell::Outcome> answered;
    auto future = answered.get_future();
    // The callback refers to a local promise. Waiting on the future below keeps that promise alive
    // until the answer is in, and a command that did not answer would block the test here.
    dispatcher.invoke(shell::Call::with_json(name, *json::from_value(nlohmann::json::parse(args))),
                      [&answered](shell::Outcome o) { answered.set_value(std::move(o)); });
    auto outcome = future.get();
    return outcome ? shell::json_of(*outcome).dump() : outcome.error().message();
  }

  // Declaration order matters: app_ is built from the hub, the runtime and the quick pool, so they
  // must come before it, and they are destroyed after it.
  quillmost::testing::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  async::BlockingPool quick_{1};
  shell::EventHub hub_;
  shell::AppHandle app_;
  shell::Registry registry_;
};

// Reaching the catalogue's refusal proves that all arguments were read, since that comes after
// them. Where two arguments are missing, the one declared first is named. A position may be a pair
// or an object with lat and lon, and an empty route_id or digest passes because just the type is
// checked.
TEST_F(DeclaredCommands, ArgumentsAreReadInOrderAndTheFirstFaultAnswers) {
  const std::string layer = R"({"version":1,"route_id":"r"})";
  const std::string refused(no_catalogue_text);
  const struct {
    std::string name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"reroute_path", R"({"route_id":"r","from":[0,0],"to":[1,1]})",
       "invalid args `via` for command `reroute_path`: command reroute_path missing required key via"},
      {"reroute_path", R"({"route_id":"r","to":[1,1]})",
       "invalid args `from` for command `reroute_path`: command reroute_path missing required key from"},
      {"reroute_path", R"({"route_id":"r","from":{"lat":0,"lon":0},"via":[1,2],"to":[1,1]})", refused},
      {"reroute_path", R"({"route_id":"r","from":[0],"via":[1,2],"to":[1,1]})",
       "invalid args `from` for command `reroute_path`: invalid length 1, expected struct Position with 2 elements"},
      {"save_layer", R"({"route_id":"r","layer":[]})",
       "invalid args `layer` for command `save_layer`: invalid type: sequence, expected struct EditLayer"},
      {"save_layer", R"({"route_id":"r","layer":{"version":1}})",
       "invalid args `layer` for command `save_layer`: missing field `route_id`"},
      {"open_layer", R"({"route_id":"r","layer":)" + layer + "}", refused},
      {"read_layer", R"({"route_id":5})",
       "invalid args `route_id` for command `read_layer`: invalid type: integer `5`, expected a string"},
      {"draft_matches_published", R"({"route_id":"r"})", refused},
      {"publish_route", R"({"route_id":"","layer":)" + layer + "}",
       "invalid args `manifest_sha256` for command `publish_route`: command publish_route missing required key "
       "manifest_sha256"},
      {"publish_route", R"({"route_id":"","manifest_sha256":"","layer":)" + layer + "}", refused},
      {"editor_manifest_sha256", "{}", refused},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.answer) << c.name << " " << c.args;
}

// Riding a draft reads every argument in order with this module's layer
// reader, then refuses; a running ride is left as it was.
TEST_F(DeclaredCommands, RideDraftReadsEveryArgumentThenRefuses) {
  ride::register_draft_commands<Editors, EditLayer>(registry_);
  // The fixture does not manage the editors' state, so this test adds it before the draft commands
  // run.
  app_.states().manage(std::make_shared<Editors>());
  // A complete, valid argument set. The cases below each alter a copy of it, so the expected fault
  // is the one they introduce.
  const nlohmann::json full = {
      {"route_id", "r"}, {"layer", {{"version", 1}, {"route_id", "r"}}}, {"start_distance_m", 120.5},
      {"difficulty", 0.5}, {"gears", {{"on", true}, {"hint_shown", false}}}, {"trainer_id", "AA:BB:CC:DD:EE:FF"},
      {"rider_name", "Ann"}, {"rider_mass_kg", 70.0}, {"bike_mass_kg", 8.0}, {"cda", 0.3}, {"ftp_w", 250},
      {"ftp_set_by_rider", false}, {"kit", nlohmann::json::object()}};
  // Changes a fresh copy, which keeps the cases independent of each other and of their order.
  const auto with = [&](std::function<void(nlohmann::json&)> change) {
    nlohmann::json args = full;
    change(args);
    return args.dump();
  };
  const std::string refused = ride::ride_it_unavailable;
  const auto bad = [](const std::string& key, const std::string& why) {
    return "invalid args `" + key + "` for command `ride_draft`: " + why;
  };
  const auto missing = [&](const std::string& key) {
    return bad(key, "command ride_draft missing required key " + key);
  };
  // Gears may be null or absent, while a missing layer or kit is a fault. The cases with two
  // faults pin the reading order: the route before the layer, and the layer before the difficulty.
  const struct {
    const char* what;
    std::string args;
    std::string answer;
  } cases[] = {
      {"every argument reads", full.dump(), refused},
      {"gears null", with([](auto& a) { a["gears"] = nullptr; }), refused},
      {"gears absent", with([](auto& a) { a.erase("gears"); }), refused},
      {"no layer", with([](auto& a) { a.erase("layer"); }), missing("layer")},
      {"a layer that is a list", with([](auto& a) { a["layer"] = nlohmann::json::array(); }),
       bad("layer", "invalid type: sequence, expected struct EditLayer")},
      {"a layer that is a string", with([](auto& a) { a["layer"] = "r"; }),
       bad("layer", "invalid type: string \"r\", expected struct EditLayer")},
      {"a layer the reader refuses", with([](auto& a) { a["layer"] = {{"version", 1}}; }),
       bad("layer", "missing field `route_id`")},
      {"the route before the layer", with([](auto& a) {
         a.erase("route_id");
         a.erase("layer");
       }), missing("route_id")},
      {"the layer before the difficulty", with([](auto& a) {
         a["layer"] = 1;
         a.erase("difficulty");
       }), bad("layer", "invalid type: integer `1`, expected struct EditLayer")},
      {"the kit, read last", with([](auto& a) { a.erase("kit"); }), missing("kit")},
  };
  // Takes the same session object that the commands will get, so what is set here is what they see
  // and what they could change.
  auto session = app_.states().take<ride::RideSessionState>("state", "test").value();
  // The sending ends go into the running ride and the receiving end of `control` stays here, so a
  // message sent to the ride by a refused command would show up in it.
  auto [control, control_receiver] = async::unbounded_queue<ride::RideControl>();
  auto [go, go_receiver] = async::watch<bool>(false);
  auto [ended, ended_receiver] = async::watch<bool>(false);
  auto [reconnecting, reconnecting_receiver] = async::watch<bool>(false);
  session->running_ride.set(ride::RunningRide{.local_server = std::nullopt, .control = control, .go = go,
                                              .runner = std::nullopt, .stop = std::nullopt,
                                              .shifter_relay = std::nullopt, .has_workout = false, .keeper = nullptr,
                                              .ride_ended = ended_receiver, .reconnecting = reconnecting_receiver});
  session->ride_lease.set("the running ride's");
  for (const auto& c : cases) EXPECT_EQ(answer("ride_draft", c.args), c.answer) << c.what;
  // The ride is still set, its lease is unchanged and no control message has arrived: a refusal
  // must leave no mark on the session.
  EXPECT_TRUE(session->running_ride.with([](const auto& r) { return r.has_value(); }));
  EXPECT_EQ(session->ride_lease.get(), "the running ride's");
  EXPECT_FALSE(control_receiver.try_recv().has_value());
  // Takes the made-up ride out of the session before the channels it uses go out of scope; the
  // calls below run without one.
  session->running_ride.set(std::nullopt);

  // The id is checked for being there and not for its value: an empty id and a plausible one get
  // the same refusal, while a missing one is an argument fault.
  EXPECT_EQ(answer("load_draft_world", R"({"route_id":""})"), ride::editor_unavailable);
  EXPECT_EQ(answer("load_draft_world", R"({"route_id":"demo-loop"})"), ride::editor_unavailable);
  EXPECT_EQ(answer("load_draft_world", "{}"),
            "invalid args `route_id` for command `load_draft_world`: command load_draft_world missing required key "
            "route_id");
}

// States are looked up in declared order, editors first and identity second. Managing Editors
// moves the failure on to the identity, so the account question itself is not reached in this
// test.
TEST_F(DeclaredCommands, RouteEditorAvailableNeedsTheEditorsAndTheIdentity) {
  EXPECT_EQ(answer("route_editor_available", "{}"),
            "state not managed for field `editor` on command `route_editor_available`");
  app_.states().manage(std::make_shared<Editors>());
  EXPECT_EQ(answer("route_editor_available", "{}"),
            "state not managed for field `identity` on command `route_editor_available`");
}

// Walks through the three answers by changing one folder: no folder at all, a manifest that breaks
// off after its opening brace, and a readable manifest. An empty list of worlds still counts as a
// catalogue, so the last case names the editor's absence.
TEST(WorldEditorCommands, TheCatalogueDecidesBetweenItsErrorsAndTheEditorsAbsence) {
  quillmost::testing::TempDir dir;
  const std::vector<fs::path> dirs{dir.path() / "worlds"};
  EXPECT_EQ(editor_world_refusal(dirs), "no world catalogue is installed, so there is nothing to edit");
  fs::create_directories(dirs[0]);
  quillmost::testing::write_text(dirs[0] / "manifest.json", "{");
  EXPECT_EQ(editor_world_refusal(dirs), "the catalogue manifest at " + (dirs[0] / "manifest.json").string() +
                                            " could not be read: EOF while parsing an object at line 1 column 1");
  quillmost::testing::write_text(dirs[0] / "manifest.json", R"({"download_url":"u","worlds":[]})");
  EXPECT_EQ(editor_world_refusal(dirs), "The editor is a development tool, and this build does not have it.");
}

// A directory identity whose account call cannot be made.
class NoRider final : public online::DirectoryIdentity {
 public:
  // Having no token to give makes the account call fail without a server to answer it.
  std::expected<std::string, online::DirectoryError> current_id_token() override {
    return std::unexpected(online::DirectoryError::sign_in());
  }
  void forget_id_token() override {}
  void remember_names_from(std::string_view) override {}
  const transport::HttpClient& http() const override { return client; }
  // A member, because http() hands out a reference that has to stay valid as long as the identity
  // does.
  transport::HttpClient client;
};

// The flag starts as true, so finding it false proves that the failure was stored and not merely
// returned.
TEST(RouteEditorAvailable, AFailedAccountCallClearsTheRight) {
  std::atomic<bool> route_maker{true};
  NoRider identity;
  EXPECT_FALSE(route_editor_available(route_maker, identity));
  EXPECT_FALSE(route_maker);
}

}  // namespace
}  // namespace quillmost::world_editor
