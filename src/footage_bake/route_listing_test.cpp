#include "footage_bake/route_listing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "footage/bake/bake_settings.hpp"
#include "footage/bake/heavy_key.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

footage::Recipe two_part_recipe(std::string name = "") {
  footage::Recipe r = testing::two_part_recipe("GX010042.MP4", "GX020042.MP4");
  r.name = std::move(name);
  return r;
}

class RouteListing : public ::testing::Test {
 protected:
  fs::path routes() const { return dir_.path() / "routes"; }
  fs::path add_route(const std::string& folder, const footage::Recipe& recipe) {
    const fs::path file = routes() / folder / (folder + ".recipe.json");
    put(file, footage::write_recipe(recipe));
    return file;
  }
  // Both camera files of two_part_recipe in a folder of their own; the first.
  fs::path camera() const {
    put(dir_.path() / "camera" / "GX010042.MP4", "one");
    put(dir_.path() / "camera" / "GX020042.MP4", "two");
    return dir_.path() / "camera" / "GX010042.MP4";
  }

  quillmost::testing::TempDir dir_{"route-listing"};
};

TEST_F(RouteListing, FoldersWithTheirOwnRecipeInByteOrder) {
  EXPECT_TRUE(list_route_folders(routes(), {}).empty());  // no routes folder at all

  for (const char* folder : {"b", "apple", "Zed", "a"}) add_route(folder, two_part_recipe());
  put(routes() / "manifest.json", R"({"worlds": []})");
  put(routes() / "odd" / "other.recipe.json", footage::write_recipe(two_part_recipe()));  // not named after its folder
  fs::create_directories(routes() / "lone.recipe.json" / "lone.recipe.json");          // a folder, not a file
  std::vector<std::string> names;
  for (const auto& route : list_route_folders(routes(), {})) names.push_back(route.route);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "a", "apple", "b"}));
}

// A remembered location the path check refuses (a NUL before which the
// camera file lies, a relative path) is never looked at: the route is listed
// as missing its footage, as when the video has gone.
TEST_F(RouteListing, ALocationThePathCheckRefusesIsNeverLookedAt) {
  add_route("hill", two_part_recipe());
  const fs::path video = camera();
  for (const std::string& kept : {video.string() + std::string(1, '\0') + ".txt", fs::relative(video).string()}) {
    SCOPED_TRACE(kept);
    auto listed = list_route_folders(routes(), {{std::string(64, 'a'), fs::path(kept)}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().status, RouteBakeState{RouteBakeState::FootageMissing{}});
    EXPECT_FALSE(listed.front().footage);
  }
}

TEST_F(RouteListing, ADraftWithItsVideoFoundThroughTheFootageLocations) {
  const fs::path recipe = add_route("hill", two_part_recipe("Col du Test"));
  put(routes() / "hill" / "hill.still.jpg", "jpg");
  const fs::path video = camera();

  auto listed = list_route_folders(routes(), {{std::string(64, 'a'), video}});
  ASSERT_EQ(listed.size(), 1u);
  const ordered_json expected = {{"route", "hill"},
                                 {"path", recipe.string()},
                                 {"name", "Col du Test"},
                                 {"duration_s", 15.0},
                                 {"video", "GX010042.MP4"},
                                 {"status", {{"is", "draft"}}},
                                 {"progress", nullptr},
                                 {"still", (routes() / "hill" / "hill.still.jpg").string()},
                                 {"footage", video.string()},
                                 {"refused", nullptr}};
  EXPECT_EQ(local_route_json(listed.front()), expected);

  // Without the second part beside the first the video is missing, and so
  // is its path in the list.
  fs::remove(dir_.path() / "camera" / "GX020042.MP4");
  listed = list_route_folders(routes(), {{std::string(64, 'a'), video}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().status, RouteBakeState{RouteBakeState::FootageMissing{}});
  EXPECT_FALSE(listed.front().footage);
  // No known location at all: missing too.
  EXPECT_EQ(list_route_folders(routes(), {}).front().status, RouteBakeState{RouteBakeState::FootageMissing{}});
}

TEST_F(RouteListing, TheHashingRecordTheCatalogueAndADamagedRecipe) {
  const fs::path video = camera();
  // Still being hashed: the record's first file is the video, whatever the
  // footage locations say; once it is gone the video is missing.
  footage::Recipe unhashed = two_part_recipe("   ");
  for (auto& part : unhashed.footage.parts) part.sha256.clear();
  const fs::path recipe = add_route("fresh", unhashed);
  const std::string gone = (dir_.path() / "gone" / "GX010042.MP4").string();
  put(routes() / "fresh" / "fresh.hashing.json", R"({"parts": [")" + gone + R"("]})");
  auto listed = list_route_folders(routes(), {{std::string(64, 'a'), video}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().name, "fresh");  // a blank name is the folder's
  EXPECT_EQ(listed.front().status, RouteBakeState{RouteBakeState::FootageMissing{}});
  EXPECT_FALSE(listed.front().footage);

  // In the routes folder's catalogue: submitted, even with its video gone.
  put(routes() / "manifest.json", R"({"worlds": [{"route_id": 7}, {"route_id": "fresh"}]})");
  EXPECT_EQ(list_route_folders(routes(), {}).front().status, RouteBakeState{RouteBakeState::InCatalogue{}});
  put(routes() / "manifest.json", R"({"worlds": {"route_id": "fresh"}})");
  EXPECT_EQ(list_route_folders(routes(), {}).front().status, RouteBakeState{RouteBakeState::FootageMissing{}});

  put(recipe, "{ not a recipe");
  listed = list_route_folders(routes(), {});
  ASSERT_EQ(listed.size(), 1u);
  const ordered_json row = local_route_json(listed.front());
  EXPECT_EQ(row["name"], "fresh");
  EXPECT_EQ(row["duration_s"], 0.0);
  EXPECT_EQ(row["video"], "");
  for (const char* absent : {"status", "progress", "footage", "still"}) EXPECT_TRUE(row[absent].is_null()) << absent;
  EXPECT_TRUE(row["refused"].is_string());
  EXPECT_FALSE(row["refused"].get<std::string>().empty());
}

// A route baked for real with the heavy stand-in, then moved into the
// routes folder: ready to finish while its recipe gives the bake's heavy
// key, to be processed again once an edit changes it.
TEST_F(RouteListing, ABakedRouteIsReadyUntilItsRecipeChanges) {
  testing::BakeFolder folder(dir_.path() / "bake");
  testing::QuickBakeClock clock;
  std::ostringstream log;
  auto baked = run_bake(folder.args(), clock, log);
  ASSERT_TRUE(baked.has_value()) << baked.error().message();
  ASSERT_EQ(*baked, footage::BakeStatus{footage::BakeStatus::Done{}}) << log.str();
  fs::create_directories(routes());
  fs::rename(folder.root / "route", routes() / "hill");
  const FootageLocations locations = {{std::string(64, 'a'), folder.camera}};

  auto listed = list_route_folders(routes(), locations);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(local_route_json(listed.front())["status"], (ordered_json{{"is", "ready_to_finish"}}));
  EXPECT_EQ(listed.front().footage, folder.camera);

  auto recipe = footage::read_recipe_file(*read_file_text(routes() / "hill" / "hill.recipe.json"));
  ASSERT_TRUE(recipe.has_value());
  recipe->keep.back().to_s = 24;
  put(routes() / "hill" / "hill.recipe.json", footage::write_recipe(*recipe));
  EXPECT_EQ(local_route_json(list_route_folders(routes(), locations).front())["status"],
            (ordered_json{{"is", "process_again"}}));
}

// A bake in progress with a fresh heartbeat: "processing" while a live
// process holds the bake lock, "stalled" once no runner holds it.
TEST_F(RouteListing, ARunningBakeIsProcessingWhileItsRunnerHoldsTheLock) {
  const footage::Recipe recipe = two_part_recipe();
  const fs::path file = add_route("hill", recipe);
  const auto paths = recipe_paths(file);
  ASSERT_TRUE(paths.has_value());
  const footage::BakeSettings settings = footage::quality_preset();
  footage::StageDurations expected{};
  expected.fill(600);
  footage::BakeState state = footage::new_bake_state({std::string(64, 'a'), std::string(64, 'b')},
                                                     footage::heavy_key(recipe, settings), settings, expected, nullptr,
                                                     static_cast<std::uint32_t>(::getppid()), unix_now_s());
  footage::start_stage(state, footage::BakeStage::Plan, unix_now_s());
  put(bake_state_path(*paths), footage::write_bake_state(state));
  const FootageLocations locations = {{std::string(64, 'a'), camera()}};

  put(bake_lock_path(*paths), std::to_string(::getppid()));  // our parent runs as long as we do
  EXPECT_EQ(local_route_json(list_route_folders(routes(), locations).front())["status"]["is"], "processing");
  put(bake_lock_path(*paths), "2147483646");  // a runner that was killed
  EXPECT_EQ(local_route_json(list_route_folders(routes(), locations).front())["status"]["is"], "stalled");
}

TEST(RouteStatusJson, EveryStateByItsWord) {
  using S = RouteBakeState;
  const std::vector<std::pair<S, ordered_json>> cases = {
      {{S::NotBaked{}}, {{"is", "draft"}}},
      {{S::Baking{0.25, 90}}, {{"is", "processing"}, {"fraction", 0.25}, {"time_left_s", 90.0}, {"taking_longer", false}}},
      {{S::BakeStalled{footage::BakeStage::Fuse}}, {{"is", "stalled"}, {"stage", "fuse"}}},
      {{S::BakeFailed{footage::BakeStage::Light, "no report"}},
       {{"is", "failed"}, {"stage", "light"}, {"reason", "no report"}}},
      {{S::Baked{}}, {{"is", "ready_to_finish"}}},
      {{S::OutOfDate{}}, {{"is", "process_again"}}},
      {{S::InCatalogue{}}, {{"is", "submitted"}}},
      {{S::FootageMissing{}}, {{"is", "video_missing"}}},
  };
  for (const auto& [state, json] : cases) EXPECT_EQ(route_status_json(state), json) << json.dump();
}

}  // namespace
}  // namespace quillmost::footage_bake
