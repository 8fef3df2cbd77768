// A route author's road through the program as the page drives it, over its
// real HTTP bridge, signed in with the right to make filmed routes: a camera
// video becomes a route, is hashed, relinked after a move, edited, checked,
// baked by `footage-bake` with the heavy tool's stand-in, ridden through its
// route step, and its footage uploaded in pieces to the storage stand-in,
// with the program killed halfway and the upload resumed after a restart.

#include "app/testing/signed_in_program.hpp"
#include "common/process.hpp"
#include "footage/testing/fixtures.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/testing/bake.hpp"
#include "publishing/upload_state.hpp"
#include "shell/asset_scope.hpp"
#include "transport/testing/stand_in_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::events_named;
using testing::Page;
using testing::SignedInProgram;

std::string args(const nlohmann::json& object) { return object.dump(); }

// The pieces the upload state has finished, as the storage names them
// ("<route>/<part>/<n>").
std::set<std::string> finished_pieces(const fs::path& recipe) {
  std::set<std::string> done;
  const auto state = publishing::read_upload_state(publishing::upload_state_file(recipe));
  if (!state) return done;
  for (const auto& part : state->parts) {
    for (const auto piece : part.done) done.insert(fmt::format("{}/{}/{}", state->route_id, part.part, piece));
  }
  return done;
}

std::map<std::string, int> times_stored(const nlohmann::json& stored) {
  std::map<std::string, int> times;
  for (const auto& piece : stored) ++times[piece["path"].get<std::string>()];
  return times;
}

TEST(RouteAuthor, FromACameraVideoToTheServerOverTheBridge) {
  transport::testing::StandInProcess storage(STORAGE_STAND_IN_PATH, "storage");
  footage::testing::TempFolder camera;
  const auto parts = footage::testing::write_ride(camera, footage::testing::RideScenario{.duration_s = 20}, 2, 10);
  auto started = SignedInProgram::start(testing::SignedInOptions{
      .directory_args = {"--route-maker", "--storage", storage.base_url(), "--piece-bytes", "512"},
      .environment = {{"QUILLMOST_FILE_DIALOG_ANSWER", parts[0].string()}},
      .authorities = {storage.ca_pem()}});
  ASSERT_TRUE(started) << started.error();
  SignedInProgram& program = **started;
  ASSERT_EQ(program.page().answer("route_editor_available", "{}"), true) << program.logs();
  Page* page = &program.page();

  // The camera video: chosen in the file dialog, read, its parts listed and
  // readable by the page.
  // A path never chosen opens nothing to the page, before or after a call
  // that names it.
  EXPECT_EQ(page->get(shell::asset_url("/etc/passwd")).status, 403);
  EXPECT_TRUE(page->failure("video_parts", args({{"path", "/etc/passwd"}})).has_value());
  EXPECT_TRUE(page->failure("video_parts", args({{"path", parts[0].string()}})).has_value());
  EXPECT_TRUE(page->failure("read_video", args({{"path", parts[0].string()}})).has_value());
  EXPECT_EQ(page->get(shell::asset_url("/etc/passwd")).status, 403);
  EXPECT_EQ(page->get(shell::asset_url(parts[0])).status, 403);
  ASSERT_EQ(page->operation("dialog:open", "{}"), parts[0].string()) << program.logs();
  const auto reading = page->answer("read_video", args({{"path", parts[0].string()}}));
  ASSERT_TRUE(reading && reading->is_object()) << program.logs();
  const auto listed = page->answer("video_parts", args({{"path", parts[0].string()}}));
  ASSERT_TRUE(listed && listed->size() == 2) << (listed ? listed->dump() : program.logs());
  const auto first_part = page->get((*listed)[0]["url"].get<std::string>(), {{"Range", "bytes=0-7"}});
  EXPECT_EQ(first_part.status, 206);
  EXPECT_EQ(first_part.type, "video/mp4");
  EXPECT_EQ(first_part.body.size(), 8u);
  EXPECT_EQ(page->get(shell::asset_url(program.data() / "route-editor.json")).status, 403);

  // A new route, hashed with progress events.
  const auto made = page->answer("new_route", args({{"path", parts[0].string()}}));
  ASSERT_TRUE(made && made->contains("path")) << (made ? made->dump() : program.logs());
  const fs::path recipe = (*made)["path"].get<std::string>();
  std::future<std::optional<nlohmann::json>> hashing;
  const auto stream = page->events_until(
      [](const std::string& text) { return text.find("event: new-route-progress") != std::string::npos; }, 60s,
      [&] {
        hashing = std::async(std::launch::async, [&] { return page->answer("hash_route", args({{"path", recipe}})); });
      });
  ASSERT_TRUE(hashing.valid());
  const auto hashed = hashing.get();
  ASSERT_TRUE(hashed && hashed->contains("footage")) << program.logs();
  EXPECT_FALSE(events_named(stream, "new-route-progress").empty()) << stream;

  // The video moves; the route says so until it is found again, where the
  // rider chooses it in the file dialog (which answers the first place).
  const fs::path moved = camera.path() / "moved";
  fs::create_directory(moved);
  for (const auto& part : parts) fs::rename(part, moved / part.filename());
  auto routes = page->answer("your_routes", "{}");
  ASSERT_TRUE(routes && routes->size() == 1) << program.logs();
  EXPECT_EQ((*routes)[0]["status"]["is"], "video_missing");
  EXPECT_TRUE(
      page->failure("find_video", args({{"path", recipe}, {"chosen", (moved / parts[0].filename()).string()}})));
  for (const auto& part : parts) fs::rename(moved / part.filename(), part);
  ASSERT_EQ(page->operation("dialog:open", "{}"), parts[0].string()) << program.logs();
  const auto found = page->answer("find_video", args({{"path", recipe}, {"chosen", parts[0].string()}}));
  ASSERT_TRUE(found) << program.logs();
  EXPECT_EQ((*found)["path"], parts[0].string());

  // A recipe drafted from the reading, edited, saved and loaded again.
  const auto drafted = page->answer("draft_recipe", args({{"reading", *reading}}));
  ASSERT_TRUE(drafted && drafted->contains("keep")) << program.logs();
  const auto loaded_before = page->answer("load_recipe", args({{"path", recipe}}));
  ASSERT_TRUE(loaded_before) << program.logs();
  const auto edited = page->answer(
      "edit_recipe", args({{"recipe", (*loaded_before)["recipe"]}, {"edit", {{"edit", "trim"}, {"from_s", 2}, {"to_s", 3}}}}));
  ASSERT_TRUE(edited && edited->contains("keep")) << program.logs();
  const auto saved = page->answer("save_recipe", args({{"path", recipe}, {"recipe", *edited}}));
  ASSERT_TRUE(saved) << program.logs();
  const auto loaded = page->answer("load_recipe", args({{"path", recipe}}));
  ASSERT_TRUE(loaded) << program.logs();
  EXPECT_EQ((*loaded)["recipe"]["keep"], (*edited)["keep"]);
  ASSERT_TRUE((*loaded)["footage"].is_object()) << loaded->dump();
  EXPECT_EQ(page->get((*loaded)["footage"]["url"].get<std::string>(), {{"Range", "bytes=0-0"}}).status, 206);

  const auto check = page->answer("process_check", args({{"recipe", (*loaded)["recipe"]}, {"reading", *reading}}));
  ASSERT_TRUE(check && check->contains("rows")) << program.logs();

  // The bake, on this machine, through the program's own footage-bake with
  // the heavy tool's stand-in.
  footage_bake::BakeConfig bake;
  bake.reelsmith = {footage_bake::testing::BakeFolder::heavy_stand_in()};
  bake.out = program.folder() / "store";
  const fs::path config = program.folder() / "bake.json";
  {
    auto text = footage_bake::bake_config_to_json(bake);
    ASSERT_TRUE(text) << text.error().message();
    std::ofstream(config) << *text;
  }
  auto baked = process::run(process::Command{.program = QUILLMOST_PROGRAM_PATH,
                                             .args = {"footage-bake", "--recipe", recipe.string(), "--config",
                                                      config.string(), "--footage", parts[0].string()}},
                            120s);
  ASSERT_TRUE(baked);
  ASSERT_TRUE(baked->status.success()) << baked->status.text() << "\n" << baked->err;

  // The baked road as the ride screen gets it, and its playlist readable.
  const auto step = page->answer("route_step", args({{"path", recipe}}));
  ASSERT_TRUE(step && step->contains("axis"))
      << page->failure("route_step", args({{"path", recipe}})).value_or(nullptr).dump();
  ASSERT_TRUE((*step)["filmed"].is_object()) << step->dump().substr(0, 400);
  const auto playlist = page->get((*step)["filmed"]["video_url"].get<std::string>());
  EXPECT_EQ(playlist.status, 200);
  EXPECT_EQ(playlist.type, "application/vnd.apple.mpegurl");
  EXPECT_TRUE(playlist.body.starts_with("#EXTM3U")) << playlist.body.substr(0, 80);
  const auto finish = page->answer("finish_state", args({{"path", recipe}}));
  ASSERT_TRUE(finish && finish->contains("summary")) << program.logs();
  EXPECT_NE((*finish)["summary"]["distance_m"], nullptr);

  // The upload: one piece hangs, the others finish, and the program is
  // killed while it waits.
  storage.post_text("/stand-in/fault",
                    nlohmann::json{{"piece", "filmed-1/1/3"}, {"kind", "slow"}, {"status", 200}, {"delay_ms", 30000}}.dump());
  auto uploading = std::async(std::launch::async, [page, &recipe] {
    return page->answer("upload_route_footage", args({{"path", recipe.string()}}));
  });
  std::set<std::string> done_at_kill;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       finished_pieces(recipe).size() < 8 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);  // polling a file, with the deadline above as the net
  }
  ASSERT_GE(finished_pieces(recipe).size(), 8u) << program.logs();
  program.kill(SIGKILL);
  EXPECT_FALSE(uploading.get().has_value());  // the call died with the program
  auto restarted = program.restart();
  done_at_kill = finished_pieces(recipe);
  ASSERT_FALSE(done_at_kill.contains("filmed-1/1/3"));
  ASSERT_FALSE(restarted) << *restarted;
  storage.post_text("/stand-in/fault", nlohmann::json{{"piece", "filmed-1/1/3"}, {"kind", "none"}}.dump());
  const auto stored_at_kill = times_stored(storage.get_json("/stand-in/pieces"));

  page = &program.page();
  ASSERT_EQ(page->answer("route_editor_available", "{}"), true) << program.logs();
  const auto halfway = page->answer("footage_upload_progress", args({{"path", recipe}}));
  ASSERT_TRUE(halfway) << program.logs();
  EXPECT_EQ((*halfway)["uploaded"], false);
  const auto uploaded = page->answer("upload_route_footage", args({{"path", recipe}}));
  ASSERT_TRUE(uploaded) << program.logs();
  EXPECT_EQ((*uploaded)["uploaded"], true);
  EXPECT_EQ((*uploaded)["done_bytes"], (*uploaded)["total_bytes"]);
  const auto stored = times_stored(storage.get_json("/stand-in/pieces"));
  for (const auto& piece : done_at_kill) {
    EXPECT_EQ(stored_at_kill.at(piece), 1) << piece;
    EXPECT_EQ(stored.at(piece), 1) << piece << " was sent again after the restart";
  }
  EXPECT_GT(stored.size(), done_at_kill.size());
  EXPECT_EQ(finished_pieces(recipe).size(), stored.size());

  // The server's view of the route.
  const auto server = page->answer("server_route", args({{"route_id", "filmed-1"}, {"path", nullptr}}));
  ASSERT_TRUE(server) << program.logs();
  EXPECT_EQ((*server)["status"]["is"], "ready_to_process") << server->dump();
}

}  // namespace
}  // namespace quillmost::app
