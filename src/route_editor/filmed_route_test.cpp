#include "route_editor/filmed_route.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/testing/bake_fixtures.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/testing/route_fixture.hpp"
#include "route_editor/testing/video_host.hpp"

#include <gtest/gtest.h>

namespace quillmost::route_editor {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The ordered JSON type keeps keys as they were inserted, so comparing this list pins the order of
// the keys in an answer as well as their names.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(VideoUrlAnswer, TakesAnHttpsAddressAndAWholeExpiry) {
  struct Case {
    const char* answer;
    const char* refusal;  // empty: read
  };
  const Case cases[] = {
      {R"({"url": "https://h/p", "expires_at_s": 1700000000, "other": 1})", ""},
      {R"({"url": "https://", "expires_at_s": 0})", ""},
      {R"({"url": "http://h/p", "expires_at_s": 1})", "the directory's answer named no video"},
      {R"({"url": "https:/", "expires_at_s": 1})", "the directory's answer named no video"},
      {R"({"url": 5, "expires_at_s": 1})", "the directory's answer named no video"},
      {R"({"expires_at_s": 1})", "the directory's answer named no video"},
      {R"({"url": "https://h/p", "expires_at_s": 1.5})", "the directory's answer said no expiry"},
      {R"({"url": "https://h/p", "expires_at_s": -1})", "the directory's answer said no expiry"},
      {R"({"url": "https://h/p", "expires_at_s": "1"})", "the directory's answer said no expiry"},
      {R"({"url": "https://h/p"})", "the directory's answer said no expiry"},
      {R"([1])", "the directory's answer named no video"},
  };
  for (const auto& c : cases) {
    auto read = parse_video_url_answer(nlohmann::json::parse(c.answer));
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(read) << c.answer;
    } else {
      // This has to end the test when it fails, since the next line reads an error that is there
      // only for a refused answer.
      ASSERT_FALSE(read) << c.answer;
      EXPECT_EQ(read.error().message(), c.refusal) << c.answer;
    }
  }
}

TEST(RenewalTime, FiveMinutesEarlyHalfWayUnderTenNeverUnderFive) {
  struct Case {
    std::uint64_t left_s;
    std::uint64_t renew_s;
  };
  // From 600 s up the wait is the time left less 300: 3600 gives 3300 and 601 gives 301. Below
  // that it is half the time left in whole seconds, so 12 gives 6 and 11 gives 5, and it never
  // falls under 5, as 1 and 0 show.
  const Case cases[] = {{3600, 3300}, {601, 301}, {600, 300}, {12, 6}, {11, 5}, {1, 5}, {0, 5}};
  constexpr std::uint64_t now = 1'800'000'000;
  for (const auto& c : cases) EXPECT_EQ(renew_in_s(now + c.left_s, now), c.renew_s) << c.left_s;
  // The times are unsigned, so subtracting now from this expiry would wrap round to an enormous
  // wait; the answer has to be the 5 s floor instead.
  EXPECT_EQ(renew_in_s(now - 100, now), 5u);  // already expired
}

// `dir_` has to stay the first member: the two paths below are built from it, and members are
// initialised in the order they are declared.
class FilmedRoutes : public ::testing::Test {
 protected:
  quillmost::testing::TempDir dir_{"filmed-route"};
  fs::path data_ = dir_ / "data";
  fs::path folder_ = dir_ / "route";
};

TEST_F(FilmedRoutes, TheBakedOutputsBesideTheRecipeOrInTheKeptPackage) {
  const auto recipe = testing::write_recipe_only(folder_, "hill");
  // The names expected here come from the recipe's own name with the `.recipe.json` ending
  // replaced.
  const footage_bake::BakedOutputPaths local{folder_ / "hill.camera.json", folder_ / "hill.light.json",
                                             folder_ / "hill.ride.json"};
  auto same = [](const footage_bake::BakedOutputPaths& a, const footage_bake::BakedOutputPaths& b) {
    return a.camera == b.camera && a.light == b.light && a.ride == b.ride;
  };
  EXPECT_TRUE(same(locate_baked_outputs(data_, recipe.string()).value(), local));
  EXPECT_EQ(unbaked_upload_route_id(recipe.string()), std::nullopt);

  // Once an upload state names a route, its id is reported, but the id alone does not move the
  // paths. They change only when a package for it lies in the data folder.
  testing::write_upload_state(recipe, "r1");
  EXPECT_EQ(unbaked_upload_route_id(recipe.string()), "r1");
  EXPECT_TRUE(same(locate_baked_outputs(data_, recipe.string()).value(), local));  // no package kept
  const fs::path kept = data_ / "server-packages" / "r1" / "v1";
  // Bare `{}` contents are enough for the package to be chosen, although `{}` is not a valid
  // camera track, so choosing the location does not depend on reading the track.
  for (const char* name : {"camera.json", "light.json", "ride.json"}) write_file(kept / name, "{}");
  EXPECT_TRUE(same(locate_baked_outputs(data_, recipe.string()).value(),
                   {kept / "camera.json", kept / "light.json", kept / "ride.json"}));
  // The folders are looked at afresh on each call: with the package gone, the same question gives
  // the paths beside the recipe again.
  fs::remove_all(kept);
  EXPECT_TRUE(same(locate_baked_outputs(data_, recipe.string()).value(), local));

  testing::write_baked_route(folder_, "hill");  // a camera track beside it wins over the upload
  EXPECT_EQ(unbaked_upload_route_id(recipe.string()), std::nullopt);
  // The ending is compared with case, so `.Recipe.json` is refused, and the message quotes the
  // whole path as it was given.
  EXPECT_EQ(locate_baked_outputs(data_, (folder_ / "hill.Recipe.json").string()).error().message(),
            "\"" + (folder_ / "hill.Recipe.json").string() + "\" is not a recipe: a recipe file's name ends in .recipe.json");
}

TEST_F(FilmedRoutes, ALocalRouteStepWithAndWithoutItsVideo) {
  const auto recipe = testing::write_baked_route(folder_, "hill");
  auto step = local_route_step(recipe.string(), nullptr);
  ASSERT_TRUE(step) << step.error().message();
  auto json = route_step_answer_json(*step);
  // A route without video still has the `filmed` key, holding null, and a local step has no
  // `renew_in_s` key at all.
  EXPECT_EQ(keys(json), (std::vector<std::string>{"axis", "filmed"}));
  EXPECT_TRUE(json["filmed"].is_null());
  EXPECT_EQ(keys(json["axis"]), (std::vector<std::string>{"length_m", "bands", "lane", "lighting", "draw_range",
                                                          "profile_edits", "profile", "segments", "height_fixes"}));

  footage::BakeState state = footage::testing::sample_bake_state(1'800'000'000);
  // The video is looked for in the `video` folder under this root, which the bake state names, and
  // not directly beside the recipe.
  state.heavy_root = (folder_ / "heavy").string();
  write_file(folder_ / "hill.bake.json", footage::write_bake_state(state));
  // The playlist lists the smaller picture first. The levels expected further down are the heights
  // alone, largest first: 1080, then 720.
  write_file(folder_ / "heavy" / "video" / "master.m3u8", "#X:RESOLUTION=1280x720\n#X:RESOLUTION=1920x1080\n");
  // An incomplete video is not an error: the step still succeeds and only its filmed part is left
  // out.
  step = local_route_step(recipe.string(), nullptr);
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->filmed.has_value());  // the layers video is missing

  write_file(folder_ / "heavy" / "video" / "layers.mp4", "m");
  std::vector<fs::path> granted;
  // The callback is given the folder that holds the video, not the single files, and the check on
  // `granted` also shows that it is called exactly once.
  step = local_route_step(recipe.string(), [&](const fs::path& folder) -> std::expected<void, RouteEditorError> {
    granted.push_back(folder);
    return {};
  });
  ASSERT_TRUE(step);
  ASSERT_TRUE(step->filmed.has_value());
  EXPECT_EQ(granted, std::vector<fs::path>{folder_ / "heavy" / "video"});
  json = route_step_answer_json(*step);
  EXPECT_EQ(keys(json["filmed"]), (std::vector<std::string>{"route_id", "camera_track", "video_url", "layers_url", "levels"}));
  EXPECT_EQ(json["filmed"]["route_id"], "hill");
  EXPECT_EQ(json["filmed"]["video_url"], asset_url(folder_ / "heavy" / "video" / "master.m3u8"));
  EXPECT_EQ(json["filmed"]["levels"], nlohmann::ordered_json::parse("[1080, 720]"));

  // A missing light file fails the whole step, unlike a missing video. Only the end of the message
  // is compared, so the part before the semicolon is left open.
  fs::remove(folder_ / "hill.light.json");
  EXPECT_TRUE(local_route_step(recipe.string(), nullptr).error().message().ends_with(
      "; the light stage has not made the package yet"));
}

// `host_` has to be declared before `fetch_`, which is made from it during construction.
class ServerFilmedRoutes : public FilmedRoutes {
 protected:
  testing::VideoHostStandIn host_;
  VideoHostFetch fetch_ = host_.fetch();
};

TEST_F(ServerFilmedRoutes, ARideGetsTheCameraTrackLevelsAndRenewal) {
  host_.put_package("r1", "v1");
  const auto answer = host_.sign("/package/r1/v1/hls/master.m3u8", 3600);
  // Passing the expiry less 3600 as the current time leaves exactly 3600 s on the address,
  // whatever the host's clock says. The renewal is then 3600 - 300 = 3300 s.
  auto ride = server_filmed_route("r1", answer, answer.expires_at_s - 3600, fetch_);
  ASSERT_TRUE(ride) << ride.error().message();
  auto json = server_filmed_route_json(*ride);
  EXPECT_EQ(keys(json),
            (std::vector<std::string>{"route_id", "camera_track", "video_url", "layers_url", "levels", "renew_in_s"}));
  EXPECT_EQ(json["route_id"], "filmed/r1");
  EXPECT_EQ(json["layers_url"], sibling_url(answer.url, "layers.mp4"));
  EXPECT_EQ(json["levels"], nlohmann::ordered_json::parse("[1080, 720]"));
  EXPECT_EQ(json["renew_in_s"], 3300);

  // Without its playlist the ride is still answered, just with no levels to choose from.
  fs::remove(host_.files() / "package/r1/v1/hls/master.m3u8");
  EXPECT_TRUE(server_filmed_route("r1", answer, answer.expires_at_s, fetch_)->route.levels.empty());
  // This is valid JSON but no camera track, so the refusal is about the content. The next case
  // fails earlier: the byte 0xff can't occur in UTF-8 text, so it gets a message of its own.
  host_.put("package/r1/v1/camera.json", "{}");
  EXPECT_EQ(server_filmed_route("r1", answer, 0, fetch_).error().message(), "the route's camera track is not one");
  host_.put("package/r1/v1/camera.json", "\xff");
  EXPECT_EQ(server_filmed_route("r1", answer, 0, fetch_).error().message(), "the video host's answer is not text");
}

TEST_F(ServerFilmedRoutes, TheRouteStepOfAnUploadedRouteComesFromItsPackage) {
  host_.put_package("r1", "v1");
  const auto recipe = testing::write_recipe_only(folder_, "hill");
  testing::write_upload_state(recipe, "r1");
  const auto answer = host_.sign("/package/r1/v1/hls/master.m3u8", 3600);
  std::vector<std::string> asked;
  // The source notes each id it is asked for, so the test can show that one preparation asks once,
  // and with the upload's id rather than the recipe's name.
  const VideoUrlSource source = [&](const std::string& id) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    asked.push_back(id);
    return answer;
  };
  auto step = prepare_server_filmed_route(data_, recipe.string(), "r1", source, answer.expires_at_s - 3600, fetch_);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(asked, std::vector<std::string>{"r1"});
  auto json = route_step_answer_json(*step);
  // In a route step `renew_in_s` stands beside `filmed`, whereas the server ride's JSON above
  // carries it among the route's own keys.
  EXPECT_EQ(keys(json), (std::vector<std::string>{"axis", "filmed", "renew_in_s"}));
  EXPECT_EQ(json["renew_in_s"], 3300);
  // The step keeps the recipe's name as the route id, where the server ride uses `filmed/r1`.
  EXPECT_EQ(json["filmed"]["route_id"], "hill");
  // Preparing the step leaves the package in the data folder, in the same place where
  // `locate_baked_outputs` looks for a kept one.
  EXPECT_TRUE(has_package(data_ / "server-packages" / "r1" / "v1"));

  // The package of r1 is already kept by now, yet a refused address still fails the step, and the
  // source's error text comes through unchanged.
  const VideoUrlSource refused = [](const std::string&) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    return editor_failure("unknown_route");
  };
  EXPECT_EQ(prepare_server_filmed_route(data_, recipe.string(), "r1", refused, 0, fetch_).error().message(),
            "unknown_route");
  // This address is signed by the host but leads to r2's package while r1 was asked for, so the
  // step is refused rather than showing another route's video.
  const VideoUrlSource elsewhere = [&](const std::string&) -> std::expected<VideoUrlAnswer, RouteEditorError> {
    return host_.sign("/package/r2/v1/hls/master.m3u8", 3600);
  };
  EXPECT_EQ(prepare_server_filmed_route(data_, recipe.string(), "r1", elsewhere, 0, fetch_).error().message(),
            "preview_unavailable");
}

}  // namespace
}  // namespace quillmost::route_editor
