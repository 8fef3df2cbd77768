#include "publishing/commands.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/testing/fixtures.hpp"
#include "footage/testing/report_fixtures.hpp"
#include "publishing/testing/filmed_stand_ins.hpp"
#include "shell/events.hpp"
#include "shell/testing/call_command.hpp"

namespace quillmost::publishing {
namespace {

namespace fs = std::filesystem;
using Identity = online::testing::FakeIdentity;

// The program's editor state as far as these commands read it.
struct Editors {
  std::atomic<bool> route_maker{false};
};

// The commands behind the dispatcher as the bridge calls them, with the
// events they send.
class Publishing {
 public:
  explicit Publishing(const fs::path& data, std::shared_ptr<Identity> identity) {
    shell::Registry registry;
    register_commands<Editors, Identity>(registry);
    shell::CommandTable table;
    for (const auto& [name, declared] : registry.declarations()) table.add(declared.command);
    app_.states().manage(editors_);
    app_.states().manage(std::make_shared<RouteFolders>(RouteFolders{data}));
    app_.states().manage(std::move(identity));
    dispatcher_.emplace(std::move(table), app_);
    events_ = hub_.subscribe();
  }
  void route_maker(bool on) { editors_->route_maker = on; }
  shell::AssetScope& assets() { return app_.assets(); }
  // The answer, or the error text as {"error": text}.
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto outcome = shell::testing::call_command(*dispatcher_, name, args.dump());
    if (!outcome) return {{"error", outcome.error().message()}};
    return shell::json_of(*outcome);
  }
  // The events sent so far, as SSE text.
  std::string events() { return events_->take(std::chrono::milliseconds(50)).value_or(""); }

 private:
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  shell::EventHub hub_;
  shell::AppHandle app_{hub_, runtime_.executor()};
  std::shared_ptr<Editors> editors_ = std::make_shared<Editors>();
  std::optional<shell::Dispatcher> dispatcher_;
  std::shared_ptr<shell::EventSubscription> events_;
};

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The answers put together from the footage's records go out with the
// members in the order and with the null forms the page has always read.
TEST(PublishingAnswers, ComposedAnswersKeepTheirWireText) {
  footage_bake::LocalRoute local;
  local.route = "hill";
  local.path = "/routes/hill/hill.recipe.json";
  local.name = "Hill";
  local.duration_s = 12.5;
  local.video = "GX010001.MP4";
  local.status = footage_bake::RouteBakeState{footage_bake::RouteBakeState::Baking{0.25, 30}};
  local.progress = 0.25;
  local.still = "/routes/hill/hill.jpg";
  EXPECT_EQ(json::to_ordered_json(YourRoute{local, "/local-file/still", std::nullopt}).dump(),
            R"({"route":"hill","path":"/routes/hill/hill.recipe.json","name":"Hill","duration_s":12.5,)"
            R"("video":"GX010001.MP4","status":{"is":"processing","fraction":0.25,"time_left_s":30.0,)"
            R"("taking_longer":false},"progress":0.25,"still":"/routes/hill/hill.jpg","footage":null,)"
            R"("refused":null,"still_url":"/local-file/still","footage_url":null})");

  footage::Recipe recipe;
  recipe.name = "Hill";
  EXPECT_EQ(json::to_ordered_json(NewRouteAnswer{"/routes/hill/hill.recipe.json", "hill", recipe}).dump(),
            R"({"path":"/routes/hill/hill.recipe.json","route":"hill","recipe":)" +
                footage::recipe_to_json(recipe).dump() + "}");

  FinishStateAnswer finish;
  finish.freshness = footage::PackageState{footage::PackageState::Failed{"light", {"a", "b"}}};
  finish.summary.route_id = "hill";
  finish.summary.may_submit = true;
  finish.summary.ascent_m = 42.5;
  finish.summary.segments = 3;
  std::string sections;
  for (const auto& row : finish.sections) {
    sections += (sections.empty() ? "" : ",") + footage::route_status::check_row_to_json(row).dump();
  }
  std::string rows;
  for (const auto& row : finish.summary.rows) {
    rows += (rows.empty() ? "" : ",") + footage::finish::check_row_to_json(row).dump();
  }
  EXPECT_EQ(json::to_ordered_json(finish).dump(),
            R"({"freshness":{"state":"failed","reason":"light","log_tail":["a","b"]},"sections":[)" + sections +
                R"(],"summary":{"route_id":"hill","rows":[)" + rows +
                R"(],"may_submit":true,"distance_m":null,"ascent_m":42.5,"segments":3,"still":null,)"
                R"("still_url":null}})");
}

// A page cannot open a file to itself through video_parts: a path the rider
// never chose, or a chosen file that is no camera video, permits nothing.
TEST(PublishingCommands, VideoPartsPermitsOnlyAChosenCameraVideo) {
  quillmost::testing::TempDir data;
  Publishing commands(data.path(), std::make_shared<Identity>(transport::HttpClient()));
  commands.route_maker(true);
  quillmost::testing::TempDir camera;
  const fs::path text = camera.path() / "GX010042.MP4";  // a camera's name, not a camera's file
  quillmost::testing::write_text(text, "root:x:0:0:root:/root:/bin/bash\n");
  struct Case {
    const char* what;
    fs::path path;
    bool chosen;
    std::string_view error;
  };
  const Case cases[] = {
      {"a system file never chosen", "/etc/passwd", false, video_not_chosen_text},
      {"a system file chosen", "/etc/passwd", true, not_a_video_text},
      {"a chosen file that is no video", text, true, not_a_video_text},
  };
  for (const auto& c : cases) {
    if (c.chosen) commands.assets().note_chosen(c.path);
    const auto answer = commands.call("video_parts", {{"path", c.path.string()}});
    EXPECT_TRUE(answer.contains("error")) << c.what << ": " << answer;
    if (c.path != "/etc/passwd" || !c.chosen) {
      EXPECT_EQ(answer.value("error", ""), c.error) << c.what;
    }
    EXPECT_EQ(commands.assets().resolve(c.path).verdict, shell::AssetScope::Verdict::Refused) << c.what;
  }
  // A route's own video, let in when its recipe was loaded in a later run
  // (so never chosen in this one): its other parts are the same recording.
  footage::testing::TempFolder recording;
  const auto parts = footage::testing::write_ride(recording, footage::testing::RideScenario{.duration_s = 20}, 2, 10);
  ASSERT_TRUE(commands.assets().allow_file(parts[0]));
  const auto listed = commands.call("video_parts", {{"path", parts[0].string()}});
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(commands.assets().resolve(parts[1]).verdict, shell::AssetScope::Verdict::Permitted);
}

TEST(PublishingCommands, WithoutTheRouteMakerRightNothingButTheSubmissionAnswers) {
  quillmost::testing::TempDir data;
  Publishing commands(data.path(), std::make_shared<Identity>(transport::HttpClient()));
  const nlohmann::json path{{"path", "/nowhere/x.json"}};
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"read_video", path},
      {"video_parts", path},
      {"new_route", path},
      {"hash_route", path},
      {"find_video", {{"path", "/nowhere/x.json"}, {"chosen", "/v.mp4"}}},
      {"process_check", {{"recipe", nullptr}, {"reading", nullptr}}},
      {"your_routes", nlohmann::json::object()},
      {"finish_state", path},
      {"upload_route_footage", path},
      {"footage_upload_progress", path},
      {"server_routes", nlohmann::json::object()},
      {"server_route", {{"route_id", "r"}}},
      {"server_route_action", {{"route_id", "r"}, {"action", "Stop"}}},
      {"update_server_route", path},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(commands.call(name, args), (nlohmann::json{{"error", "not_a_route_maker"}})) << name;
  EXPECT_EQ(commands.call("submit_route", path)["error"], submit_absent_text);
  EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST(PublishingCommands, RecipePathsAndActionsAreCheckedBeforeAnythingIsRead) {
  quillmost::testing::TempDir data;
  Publishing commands(data.path(), std::make_shared<Identity>(transport::HttpClient()));
  commands.route_maker(true);
  const std::string upper = "/r/a/a.RECIPE.JSON";
  for (const char* name : {"hash_route", "finish_state", "upload_route_footage", "footage_upload_progress",
                           "update_server_route"}) {
    EXPECT_EQ(commands.call(name, {{"path", upper}})["error"],
              "\"" + upper + "\" is not a recipe: a recipe file's name ends in .recipe.json")
        << name;
  }
  for (const char* action : {"Stop", "publish"})
    EXPECT_EQ(commands.call("server_route_action", {{"route_id", "r"}, {"action", action}})["error"], "malformed");
  EXPECT_TRUE(commands.call("server_route", {{"route_id", "r"}, {"path", 5}})["error"].get<std::string>().starts_with(
      "invalid args `path` for command `server_route`"));
  EXPECT_EQ(commands.call("footage_upload_progress", {{"path", "/r/a/a.recipe.json"}}), nullptr);
  EXPECT_EQ(commands.call("update_server_route", {{"path", (data.path() / "a/a.recipe.json").string()}})["error"],
            "unknown_route");
  EXPECT_EQ(commands.call("your_routes"), nlohmann::json::array());
}

// A route author's road: a camera video made by the footage fixtures becomes
// a route, is hashed with progress, relinked after a move, checked, uploaded
// in pieces (stopped halfway and resumed) and followed on the server.
TEST(PublishingCommands, ARouteFromACameraVideoReachesTheServer) {
  testing::FilmedStandIns stand_ins(512);
  ::setenv(online::directory_url_variable, stand_ins.base().c_str(), 1);
  quillmost::testing::TempDir data;
  footage::testing::TempFolder camera;
  const auto parts = footage::testing::write_ride(camera, footage::testing::RideScenario{.duration_s = 20}, 2, 10);
  auto identity = std::shared_ptr<Identity>(&stand_ins.identity(), [](Identity*) {});
  Publishing commands(data.path(), identity);
  commands.route_maker(true);

  // The page names the video the rider chose in the file dialog: before, not
  // even its facts are read.
  EXPECT_EQ(commands.call("read_video", {{"path", parts[0].string()}})["error"], video_not_chosen_text);
  EXPECT_EQ(commands.call("video_parts", {{"path", parts[0].string()}})["error"], video_not_chosen_text);
  EXPECT_EQ(commands.assets().resolve(parts[0]).verdict, shell::AssetScope::Verdict::Refused);
  // Nor can a route made from a video never chosen let it in when loaded.
  EXPECT_EQ(commands.call("new_route", {{"path", parts[0].string()}})["error"], video_not_chosen_text);
  EXPECT_FALSE(fs::exists(data.path() / "routes"));
  commands.assets().note_chosen(parts[0]);
  const auto reading = commands.call("read_video", {{"path", parts[0].string()}});
  ASSERT_FALSE(reading.contains("error")) << reading;
  const auto listed = commands.call("video_parts", {{"path", parts[0].string()}});
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[1]["path"], parts[1].string());
  EXPECT_EQ(listed[1]["url"], shell::asset_url(parts[1]));
  for (const auto& part : parts) {  // the page may read every part from now on
    EXPECT_EQ(commands.assets().resolve(part).verdict, shell::AssetScope::Verdict::Permitted) << part;
  }

  const auto made = commands.call("new_route", {{"path", parts[0].string()}});
  ASSERT_FALSE(made.contains("error")) << made;
  const std::string recipe = made["path"];
  EXPECT_TRUE(made["route"].get<std::string>().starts_with("gx010042-"));
  EXPECT_EQ(commands.call("upload_route_footage", {{"path", recipe}})["error"], "the video is still being read");

  const auto hashed = commands.call("hash_route", {{"path", recipe}});
  ASSERT_FALSE(hashed.contains("error")) << hashed;
  EXPECT_EQ(hashed["footage"]["parts"][0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_GE(count(commands.events(), "event: new-route-progress"), 1u);

  // The video moves; the route list says so until the rider finds it again.
  const fs::path moved = camera.path() / "moved";
  fs::create_directory(moved);
  for (const auto& part : parts) fs::rename(part, moved / part.filename());
  auto routes = commands.call("your_routes");
  ASSERT_EQ(routes.size(), 1u) << routes;
  EXPECT_EQ(routes[0]["status"]["is"], "video_missing");
  EXPECT_EQ(commands.call("upload_route_footage", {{"path", recipe}})["error"], "this machine no longer has the video");
  // route-editor.json is a file, not the rider's dialog: a kept path with a
  // NUL after the moved video's name, or one relative to the working
  // folder, is not the video, though the system call would find it.
  const std::string key = hashed["footage"]["parts"][0]["sha256"];
  for (const std::string& kept : {(moved / parts[0].filename()).string() + std::string(1, '\0') + ".txt",
                                  fs::relative(moved / parts[0].filename()).string()}) {
    quillmost::testing::write_text(data.path() / "route-editor.json", nlohmann::json{{"footage", {{key, kept}}}}.dump());
    EXPECT_EQ(commands.call("upload_route_footage", {{"path", recipe}})["error"], "this machine no longer has the video")
        << kept;
    EXPECT_EQ(commands.call("your_routes")[0]["status"]["is"], "video_missing") << kept;
  }
  // Found again: the page names the moved video once the rider chose it.
  EXPECT_EQ(commands.call("find_video", {{"path", recipe}, {"chosen", (moved / parts[0].filename()).string()}})["error"],
            video_not_chosen_text);
  commands.assets().note_chosen(moved / parts[0].filename());
  const auto found = commands.call("find_video", {{"path", recipe}, {"chosen", (moved / parts[0].filename()).string()}});
  ASSERT_FALSE(found.contains("error")) << found;
  EXPECT_EQ(found["path"], (moved / parts[0].filename()).string());
  routes = commands.call("your_routes");
  EXPECT_EQ(routes[0]["status"]["is"], "draft");
  EXPECT_EQ(routes[0]["footage"], found["path"]);
  EXPECT_EQ(routes[0]["footage_url"], found["url"]);

  const auto check = commands.call("process_check", {{"recipe", hashed}, {"reading", reading}});
  ASSERT_FALSE(check.contains("error")) << check;
  EXPECT_EQ(check["rows"].size(), 6u);
  EXPECT_TRUE(fs::exists(data.path() / "bake-runner.json"));

  // The upload stops at a refused piece and resumes where it stopped.
  stand_ins.fault("filmed-1/1/3", "refuse", 403);
  EXPECT_EQ(commands.call("upload_route_footage", {{"path", recipe}})["error"],
            "Uploading is unavailable right now. It carries on later.");
  const auto halfway = commands.call("footage_upload_progress", {{"path", recipe}});
  EXPECT_EQ(halfway["uploaded"], false);
  EXPECT_EQ(halfway["route_id"], "filmed-1");
  const auto stored_halfway = stand_ins.stored().size();
  stand_ins.fault("filmed-1/1/3", "none");
  const auto uploaded = commands.call("upload_route_footage", {{"path", recipe}});
  ASSERT_FALSE(uploaded.contains("error")) << uploaded;
  EXPECT_EQ(uploaded["uploaded"], true);
  EXPECT_EQ(uploaded["done_bytes"], uploaded["total_bytes"]);
  EXPECT_GE(count(commands.events(), "event: footage-upload-progress"), 2u);
  std::set<std::string> sent;
  for (const auto& piece : stand_ins.stored()) EXPECT_TRUE(sent.insert(piece["path"].get<std::string>()).second);
  EXPECT_GT(sent.size(), stored_halfway);

  const auto server = commands.call("server_route", {{"route_id", "filmed-1"}, {"path", nullptr}});
  EXPECT_EQ(server["status"]["is"], "ready_to_process") << server;
  EXPECT_EQ(server["path"], nullptr);
  const auto list = commands.call("server_routes");
  ASSERT_EQ(list["routes"].size(), 1u) << list;
  EXPECT_EQ(list["routes"][0]["path"], recipe);
  const auto processing = commands.call("server_route_action", {{"route_id", "filmed-1"}, {"action", "process"}});
  EXPECT_EQ(processing["status"]["is"], "processing") << processing;
  const auto updated = commands.call("update_server_route", {{"path", recipe}});
  EXPECT_EQ(updated["route_id"], "filmed-1") << updated;
  EXPECT_EQ(updated["path"], recipe);

  const auto finish = commands.call("finish_state", {{"path", recipe}});
  ASSERT_FALSE(finish.contains("error")) << finish;
  EXPECT_EQ(finish["summary"]["distance_m"], nullptr);
  EXPECT_EQ(finish["summary"]["segments"], 0);

  // Once the route step has kept the server's package of the route, the
  // finish state is read from it: its figures, and its package current
  // while it names the recipe as it stands.
  const fs::path kept = data.path() / "server-packages" / "filmed-1" / "v1";
  fs::create_directories(kept);
  const std::string digest = digest::sha256_hex(quillmost::testing::read_text(recipe));
  quillmost::testing::write_text(kept / "camera.json", "{}");
  quillmost::testing::write_text(kept / "ride.json", R"({"segments": [1]})");
  quillmost::testing::write_text(kept / "light.json",
                                 footage::testing::edited_document(footage::testing::minimal_light_report,
                                                                   "/inputs/recipe_sha256", "\"" + digest + "\""));
  const auto served = commands.call("finish_state", {{"path", recipe}});
  ASSERT_FALSE(served.contains("error")) << served;
  EXPECT_EQ(served["summary"]["distance_m"], 1200.5);
  EXPECT_EQ(served["summary"]["segments"], 1);
  EXPECT_EQ(served["freshness"]["state"], "up_to_date");
  EXPECT_EQ(served["summary"]["rows"][4]["check"], "package");
  EXPECT_EQ(served["summary"]["rows"][4]["verdict"], "ok") << served["summary"]["rows"][4];
}

}  // namespace
}  // namespace quillmost::publishing
