#include "publishing/filmed_calls.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "online/calls.hpp"
#include "publishing/testing/filmed_stand_ins.hpp"
#include "route_editor/filmed_route.hpp"

namespace quillmost::publishing {
namespace {

namespace fs = std::filesystem;

nlohmann::json parsed(std::string_view text) { return nlohmann::json::parse(text); }

// Runs an answer through reading and writing in one go, so the tests compare the text the
// interface would get rather than the structs between.
std::string list_of(std::string_view answer, const LocalRouteMap& local = {}) {
  return server_route_list_json(read_server_route_list(parsed(answer), local)).dump();
}

TEST(FilmedCalls, DirectoryFailuresBecomeShortCodes) {
  EXPECT_EQ(online::DirectoryError::sign_in().code(), "sign_in");
  // The detail text does not reach the code, while a refusal's code is its first argument, here
  // "submitting".
  EXPECT_EQ(online::DirectoryError::unreachable("timed out").code(), "unreachable");
  EXPECT_EQ(online::DirectoryError::refused("submitting", "Wait.", "").code(), "submitting");
}

TEST(FilmedCalls, QuotaAndQueueAreReadWhenWellFormedAndOtherwiseNull) {
  struct Case {
    const char* answer;
    const char* quota;
    const char* wait;
  };
  // Gigabytes are cut down to a tenth, not rounded: 1999999999 bytes give 1.9 and 99999999 give
  // 0.0. A fractional or negative byte count, or a missing limit, drops the whole quota. The queue
  // wait may be negative or fractional, and an integer is written as a double, so -3 becomes -3.0.
  // An answer that is not an object still gives an empty list.
  const Case cases[] = {
      {R"({"quota":{"used_bytes":1999999999,"limit_bytes":50000000000}})", R"({"used_gb":1.9,"limit_gb":50.0})", "null"},
      {R"({"quota":{"used_bytes":99999999,"limit_bytes":0}})", R"({"used_gb":0.0,"limit_gb":0.0})", "null"},
      {R"({"quota":{"used_bytes":1.5e9,"limit_bytes":50000000000}})", "null", "null"},
      {R"({"quota":{"used_bytes":-1,"limit_bytes":50000000000}})", "null", "null"},
      {R"({"quota":{"used_bytes":1}})", "null", "null"},
      {R"({"queue":{"wait_s":-3}})", "null", "-3.0"},
      {R"({"queue":{"wait_s":90.5}})", "null", "90.5"},
      {R"({"queue":{"wait_s":"soon"}})", "null", "null"},
      {R"([1,2])", "null", "null"},
  };
  for (const auto& c : cases) {
    // Parsed as ordered_json because the dumps below compare text: plain json sorts its keys and
    // would put limit_gb before used_gb.
    const auto list = nlohmann::ordered_json::parse(list_of(c.answer));
    EXPECT_EQ(list["routes"], nlohmann::json::array()) << c.answer;
    EXPECT_EQ(list["quota"].dump(), c.quota) << c.answer;
    EXPECT_EQ(list["queue_wait_s"].dump(), c.wait) << c.answer;
  }
}

TEST(FilmedCalls, ListedRoutesKeepTheirOrderLoseTheUnreadableAndFindTheirFolders) {
  // The second record has a bare string as its status and the third a number as its id, so both
  // are dropped without failing the list. Those left are b, then a.
  const auto list = parsed(list_of(R"({"routes":[
      {"route_id":"b","status":{"is":"submitted"}},
      {"route_id":"x","status":"submitted"},
      {"route_id":5,"status":{"is":"expired"}},
      {"route_id":"a","status":{"is":"ready_to_finish"}}]})",
                                   {{"a", "/routes/a/a.recipe.json"}}));
  // Stops the test here on a wrong count, since indexing a const array past its end is undefined.
  ASSERT_EQ(list["routes"].size(), 2u);
  EXPECT_EQ(list["routes"][0]["route_id"], "b");
  // Only route a is in the local map, so b is still listed but with a null path.
  EXPECT_EQ(list["routes"][0]["path"], nullptr);
  EXPECT_EQ(list["routes"][1]["path"], "/routes/a/a.recipe.json");
}

TEST(FilmedCalls, TheLocalMapNamesEachRouteByTheLaterFolder) {
  quillmost::testing::TempDir data;
  // Two route folders (no readable recipe needed for the map: the listing
  // names every folder with a recipe file) recording one route id.
  for (const char* folder : {"a-2026", "b-2026", "c-2026"}) {
    const fs::path dir = data.path() / "routes" / folder;
    fs::create_directories(dir);
    quillmost::testing::write_text(dir / (std::string(folder) + ".recipe.json"), "{}");
  }
  // Builds the smallest upload state the test needs; the route id is the only part that differs
  // between folders.
  const auto state = [](const char* id) { return std::string(R"({"route_id":")") + id + R"(","piece_bytes":1,"parts":[]})"; };
  quillmost::testing::write_text(data.path() / "routes/a-2026/a-2026.upload.json", state("r1"));
  quillmost::testing::write_text(data.path() / "routes/b-2026/b-2026.upload.json", state("r1"));
  quillmost::testing::write_text(data.path() / "routes/c-2026/c-2026.upload.json", "damaged");
  const auto map = local_route_map(data.path());
  // One entry proves two things: a-2026 and b-2026 share r1 and merge, and the damaged state of
  // c-2026 is skipped without spoiling the rest.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("r1"), (data.path() / "routes/b-2026/b-2026.recipe.json").string());
}

TEST(FilmedCalls, RoutesAreFetchedSteeredAndListedOverTheDirectory) {
  testing::FilmedStandIns stand_ins(1000);
  auto& identity = stand_ins.identity();
  // A route on the server, made as the upload makes it.
  auto made = online::call_directory_long(identity, stand_ins.base(), "filmed/create",
                                          nlohmann::json{{"name", "Col"}, {"recipe", nlohmann::json::object()},
                                                         {"parts", nlohmann::json::array()}});
  ASSERT_TRUE(made);
  const std::string id = (*made)["route_id"];

  // The local recipe path is not sent back by the server; it is handed in here and must come out
  // unchanged in the view.
  auto view = fetch_server_route(identity, stand_ins.base(), id, std::string("/r/a/a.recipe.json"));
  ASSERT_TRUE(view);
  EXPECT_EQ(server_route_view_json(*view)["status"]["is"], "ready_to_process");
  EXPECT_EQ(view->path, "/r/a/a.recipe.json");

  auto processing = server_route_action_call(identity, stand_ins.base(), RouteAction::Process, id, std::nullopt);
  ASSERT_TRUE(processing);
  EXPECT_EQ(server_route_view_json(*processing)["status"]["is"], "processing");
  // Submitting while the route is still processing is refused, and the server's own code is what
  // message() returns. The same call succeeds further down, once the route is ready.
  auto refused = server_route_action_call(identity, stand_ins.base(), RouteAction::Submit, id, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not_processed");

  // The server's work as the stand-in plays it: stages running, a job that
  // fails with its code and is processed again, then the route ready.
  const auto status_after = [&](const nlohmann::json& move) {
    stand_ins.move(move);
    auto seen = fetch_server_route(identity, stand_ins.base(), id, std::nullopt);
    EXPECT_TRUE(seen) << move.dump();
    return seen ? server_route_view_json(*seen) : nlohmann::ordered_json();
  };
  auto seen = status_after({{"route_id", id}, {"to", "processing"}, {"fraction", 0.5}});
  EXPECT_EQ(seen["status"]["is"], "processing");
  EXPECT_EQ(seen["stages"][3]["state"], "running") << seen.dump();
  EXPECT_EQ(seen["stages"][0]["state"], "done");
  seen = status_after({{"route_id", id}, {"to", "failed"}, {"failure", "stage_failed:fuse"}});
  EXPECT_EQ(seen["status"], (nlohmann::ordered_json{{"is", "job_failed"}, {"failure", "stage_failed:fuse"}}));
  EXPECT_EQ(seen["stages"][2]["state"], "failed");
  auto again = server_route_action_call(identity, stand_ins.base(), RouteAction::Process, id, std::nullopt);
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a
  // result that holds a view.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server_route_view_json(*again)["status"]["is"], "processing");
  seen = status_after({{"route_id", id}, {"to", "ready"}});
  EXPECT_EQ(seen["status"]["is"], "ready_to_finish");
  auto submitted = server_route_action_call(identity, stand_ins.base(), RouteAction::Submit, id, std::nullopt);
  ASSERT_TRUE(submitted) << submitted.error().message();
  EXPECT_EQ(server_route_view_json(*submitted)["status"]["is"], "submitted");
  // Back to processing for the checks below.
  stand_ins.move({{"route_id", id}, {"to", "processing"}, {"fraction", 0.1}});

  // The update's answer names no route: a second call fetches it.
  auto updated = update_server_recipe(identity, stand_ins.base(), id, nlohmann::json{{"name", "Col"}}, std::string("/p"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->path, "/p");
  // The recorded calls show the second request: the last one is filmed/get, although the test
  // itself asked only for an update.
  const auto calls = stand_ins.filmed_calls();
  EXPECT_EQ(calls.back()["path"], "filmed/get");

  auto unknown = fetch_server_route(identity, stand_ins.base(), "nope", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown_route");

  auto video = route_editor::fetch_filmed_video_url(identity, stand_ins.base(), id);
  ASSERT_TRUE(video);
  auto list = list_server_routes(identity, stand_ins.base(), {{id, "/r/a/a.recipe.json"}});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->routes.size(), 1u);
  EXPECT_EQ(list->routes[0].path, "/r/a/a.recipe.json");
  EXPECT_TRUE(list->quota);
  EXPECT_EQ(list->queue_wait_s, 120.0);

  // From here the failure comes from the identity rather than from the directory, and it must
  // surface through the same fetch as a short code.
  identity.fail_with(online::DirectoryError::sign_in());
  EXPECT_EQ(fetch_server_route(identity, stand_ins.base(), id, std::nullopt).error().message(), "sign_in");
}

TEST(FilmedCalls, AnUnavailableDirectoryIsUnreachable) {
  // The fault is set on filmed/get, the path a fetch uses. The result is then "unreachable" and
  // not "unknown_route", though no route "r" was ever made.
  testing::FilmedStandIns stand_ins(1000, {"--fault", "unavailable", "--fault-path", "filmed/get"});
  auto view = fetch_server_route(stand_ins.identity(), stand_ins.base(), "r", std::nullopt);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "unreachable");
}

}  // namespace
}  // namespace quillmost::publishing
