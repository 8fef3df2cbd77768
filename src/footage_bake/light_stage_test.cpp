/*
 * Exercises packaging a finished bake and running the light stage alone. The package tests build a
 * fake route folder and heavy folder from tiny files, list them through `package_bake`, then copy
 * them with a link operation passed in, so both the linked and the copied route can be forced. The
 * refusal tests check the returned error and also that the folders which would have been cleared
 * still hold their files. The light stage tests first run a whole bake, load the state and
 * configuration it used, and call the stage again on those, counting the extra tool runs.
 */
#include "footage_bake/light_stage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because an ofstream does not create them and would fail
// silently. The one-byte default is enough where only names and places matter.
void put(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A complete package's sources plus two decoys. The video files are made out of path order (b
// before a, 2.ts before 1.ts), so a listing that kept creation order could show up as a wrong
// result.
class PackageTest : public ::testing::Test {
 protected:
  PackageTest() {
    for (std::string kind : {"ride.json", "light.json", "camera.json", "bake.json", "blurs.json", "line.json", "still.jpg"}) {
      put(dir_ / "route" / ("hill." + kind));
    }
    // `video/stray.txt` lies outside a rung folder and `video/c/deeper/x.ts` one level too deep;
    // neither may reach the package.
    for (const char* file : {"video/master.m3u8", "video/layers.mp4", "video/stray.txt", "video/b/2.ts",
                             "video/b/1.ts", "video/a/0.ts", "video/c/0.ts", "video/c/deeper/x.ts"}) {
      put(heavy_ / file);
    }
  }
  // Must stay declared before `paths_` and `heavy_`: members are initialised in declaration order
  // and both are built from it.
  quillmost::testing::TempDir dir_{"package"};
  RecipePaths paths_{dir_ / "route" / "hill.recipe.json", dir_ / "route", "hill"};
  fs::path heavy_ = dir_ / "store" / "heavy" / "k";
};

// Expects 13 names: seven light files, the master, four segments from the rungs a, b and c, and
// the layers video.
TEST_F(PackageTest, LightFilesThenTheVideoInPathOrder) {
  auto files = package_bake(paths_, heavy_);
  ASSERT_TRUE(files.has_value()) << files.error().message();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"hill.ride.json", "hill.light.json", "hill.camera.json", "hill.bake.json",
                                             "hill.blurs.json", "hill.line.json", "hill.still.jpg",
                                             "hill/hls/master.m3u8", "hill/hls/a/0.ts", "hill/hls/b/1.ts",
                                             "hill/hls/b/2.ts", "hill/hls/c/0.ts", "hill/layers.mp4"}));
  // The layers video lies in the heavy `video` folder but is packaged beside `hls`, not in it, so
  // name and source differ in shape.
  EXPECT_EQ(files->back().source, heavy_ / "video" / "layers.mp4");

  // One missing light file fails the whole package, and the error names its full path.
  fs::remove(dir_ / "route" / "hill.blurs.json");
  EXPECT_EQ(package_bake(paths_, heavy_).error().message(),
            "the package has no " + (dir_ / "route" / "hill.blurs.json").string() + ": the bake is not done");
  // `hill.blurs.json` is still missing here, so this also expects the heavy video folder to be
  // reported ahead of the light files.
  EXPECT_TRUE(package_bake(paths_, dir_ / "nowhere").error().message().starts_with("the heavy outputs' video "));
}

TEST_F(PackageTest, CopyClearsTheOldCopyAndLinksOrCopiesTheVideo) {
  const fs::path to = dir_ / "out";
  put(to / "hill" / "old.txt");
  put(to / "beside.txt");
  std::vector<fs::path> linked;
  // Records each source it is offered and then fails, as a link between two file systems would,
  // which forces the fallback to copying.
  auto link_fails = [&](const fs::path& source, const fs::path&) -> std::expected<void, FootageBakeError> {
    linked.push_back(source);
    return bake_failure("Invalid cross-device link");
  };
  auto names = copy_package_tree(paths_, heavy_, to, link_fails);
  ASSERT_TRUE(names.has_value()) << names.error().message();
  EXPECT_EQ(names->size(), 13u);
  // Only `out/hill` is cleared; what lies beside it in the destination stays.
  EXPECT_FALSE(fs::exists(to / "hill" / "old.txt"));
  EXPECT_TRUE(fs::exists(to / "beside.txt"));
  // The first `hill` is the package folder, the second is the stem that begins the video names
  // inside the package.
  EXPECT_TRUE(fs::is_regular_file(to / "hill" / "hill" / "hls" / "b" / "2.ts"));
  // 13 packaged files less the seven light ones leaves six that were offered for linking.
  EXPECT_EQ(linked.size(), 6u);  // the heavy outputs only, each copied once its link failed

  // Runs over the package just made, so it also covers replacing an existing one. The count of 2
  // is the heavy file's own name plus the package's; the earlier copy added none.
  ASSERT_TRUE(copy_package_tree(paths_, heavy_, to, hard_link));
  EXPECT_EQ(fs::hard_link_count(heavy_ / "video" / "layers.mp4"), 2u);
}

TEST_F(PackageTest, NeitherAFolderOtherThanThePackagesNorALinkOutOfItsFolder) {
  const fs::path to = dir_ / "out";
  put(to / "keep.txt");
  // With an empty stem `<destination>/<stem>` is the destination itself, so clearing it would take
  // `keep.txt` along.
  RecipePaths empty_stem{dir_ / "route" / ".recipe.json", dir_ / "route", ""};
  auto refused = copy_package_tree(empty_stem, heavy_, to, hard_link);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(fs::exists(to / "keep.txt"));

  put(dir_ / "secret.txt", "not the package's");
  // The regular file has to go first, since a symlink cannot be created over an existing name.
  fs::remove(dir_ / "route" / "hill.line.json");
  fs::create_symlink(dir_ / "secret.txt", dir_ / "route" / "hill.line.json");
  auto linked_out = copy_package_tree(paths_, heavy_, to, hard_link);
  ASSERT_FALSE(linked_out.has_value());
  EXPECT_NE(linked_out.error().message().find("a link that leads out of its folder"), std::string::npos)
      << linked_out.error().message();
  // The refused link must not leave the outside file's text in the package under the light file's
  // name.
  EXPECT_FALSE(fs::exists(to / "hill" / "hill.line.json"));
}

// Route folders are named after their recipe, so a package sent to the
// routes folder (or to ".." from inside the route) names the route itself;
// clearing it would delete the recipe, the bake state and the light outputs.
TEST_F(PackageTest, RefusesAFolderThatIsHoldsOrLiesInsideWhatItPackages) {
  const fs::path routes = dir_ / "routes";
  fs::create_directories(routes);
  // Without the recursive option this copies just the files directly in the folder, which is all
  // the fixture's route has.
  fs::copy(dir_ / "route", routes / "hill");
  // The fixture makes no recipe file, so one is added here for the checks below to find.
  put(routes / "hill" / "hill.recipe.json");
  const RecipePaths named_route{routes / "hill" / "hill.recipe.json", routes / "hill", "hill"};
  // Leads to the same folder under another spelling, so comparing the paths as text would not
  // catch it.
  fs::create_directory_symlink(routes, dir_ / "alias");
  // This is where a package sent to `heavy_ / "video"` would go, so clearing it would show in the
  // last check of the loop.
  fs::create_directories(heavy_ / "video" / "hill");
  struct Case {
    const char* what;
    fs::path destination;
    fs::path heavy;
    const char* folder;
  };
  // The stem is `hill` throughout, so the folder at stake is `destination / "hill"`. Sent to
  // `store`, for instance, it is `store/hill`, which holds the heavy folder `store/hill/k`.
  const Case cases[] = {
      {"the routes folder", routes, heavy_, "the recipe folder"},
      {"up from the route", routes / "hill" / "..", heavy_, "the recipe folder"},
      {"a link to the routes folder", dir_ / "alias", heavy_, "the recipe folder"},
      {"the route itself", routes / "hill", heavy_, "the recipe folder"},
      {"inside the heavy outputs", heavy_ / "video", heavy_, "the heavy outputs' folder"},
      {"holding the heavy outputs", dir_ / "store", dir_ / "store" / "hill" / "k", "the heavy outputs' folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Applies to the last case, whose heavy folder is a full copy, so there is a layers video
    // whose survival can be checked.
    if (c.heavy != heavy_ && !fs::exists(c.heavy)) {
      fs::create_directories(c.heavy);
      fs::copy(heavy_, c.heavy, fs::copy_options::recursive);
    }
    auto refused = copy_package_tree(named_route, c.heavy, c.destination, hard_link);
    ASSERT_FALSE(refused.has_value());
    // The message shows the destination as the caller wrote it, with `..` or the link's name still
    // in it.
    EXPECT_TRUE(refused.error().message().starts_with("the package cannot go to " +
                                                      (c.destination / "hill").string() + ": "))
        << refused.error().message();
    EXPECT_NE(refused.error().message().find(c.folder), std::string::npos) << refused.error().message();
    EXPECT_TRUE(fs::exists(routes / "hill" / "hill.recipe.json"));
    EXPECT_TRUE(fs::exists(routes / "hill" / "hill.bake.json"));
    EXPECT_TRUE(fs::exists(c.heavy / "video" / "layers.mp4"));
    EXPECT_TRUE(fs::exists(heavy_ / "video" / "hill"));
  }
  // Beside the route, in a folder of its own, it goes.
  EXPECT_TRUE(copy_package_tree(named_route, heavy_, dir_ / "packages", hard_link).has_value());
}

// Each unit's key is its stage's name, so the result reads as the list of stages kept. Of the five
// given, light and plan drop out and the other three keep their order.
TEST(HeavyUnits, OnlyTheFiveHeavyStagesInPlanOrder) {
  using footage::BakeStage;
  std::vector<footage::WorkUnit> plan;
  for (BakeStage s : {BakeStage::Light, BakeStage::Fuse, BakeStage::Plan, BakeStage::Reconstruct, BakeStage::Encode}) {
    plan.push_back({.kind = s, .key = std::string(footage::stage_json_name(s))});
  }
  std::vector<std::string> keys;
  for (const auto& u : collect_heavy_units(plan)) keys.push_back(u.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fuse", "reconstruct", "encode"}));
}

// The light stage on its own, after a whole bake of the folder: the runs it
// makes, what it records, and that only the recipe or the units fail it.
class LightStageTest : public ::testing::Test {
 protected:
  // The state is read back from the file the bake wrote, so the stage starts from what a later run
  // would load. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    auto baked = run_bake(folder_.args(), clock_, log_);
    ASSERT_TRUE(baked.has_value()) << baked.error().message();
    ASSERT_EQ(*baked, footage::BakeStatus{footage::BakeStatus::Done{}}) << log_.str();
    auto text = read_file_text(bake_state_path(paths_));
    ASSERT_TRUE(text.has_value());
    auto state = footage::read_bake_state(*text);
    ASSERT_TRUE(state.has_value());
    state_ = std::move(*state);
    auto config = read_bake_config(folder_.config);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    config_ = std::move(*config);
  }
  footage::BakeStatus light(const RecipePaths& paths) {
    return run_light_stage(state_, paths, config_, state_.heavy_root.value_or(""), {folder_.camera}, clock_, log_);
  }
  // The first word of each tool run recorded since `before`, a count the caller takes just ahead
  // of the call it wants to watch. A run without a space is kept whole.
  std::vector<std::string> runs_after(std::size_t before) const {
    const auto runs = folder_.runs();
    std::vector<std::string> kinds;
    for (std::size_t i = before; i < runs.size(); ++i) kinds.push_back(runs[i].substr(0, runs[i].find(' ')));
    return kinds;
  }

  // The order of these members matters: the bake folder is made inside `dir_`, and `paths_` is
  // taken from the bake folder's recipe.
  quillmost::testing::TempDir dir_{"light-stage"};
  testing::BakeFolder folder_{dir_.path()};
  RecipePaths paths_{folder_.recipe, folder_.recipe.parent_path(), "hill"};
  testing::QuickBakeClock clock_;
  std::ostringstream log_;
  footage::BakeState state_;
  BakeConfig config_;
};

TEST_F(LightStageTest, TheReviewSheetOnlyWhenTheConfigurationAsksForIt) {
  std::size_t before = folder_.runs().size();
  EXPECT_EQ(light(paths_), footage::BakeStatus{footage::BakeStatus::Done{}}) << log_.str();
  EXPECT_EQ(runs_after(before), (std::vector<std::string>{"light", "review"}));

  // The state carries over from the first call, so the count is taken again to keep the earlier
  // light and review runs out of the comparison.
  config_.review = false;
  before = folder_.runs().size();
  EXPECT_EQ(light(paths_), footage::BakeStatus{footage::BakeStatus::Done{}}) << log_.str();
  EXPECT_EQ(runs_after(before), (std::vector<std::string>{"light"}));
  // Both optionals have to be set before the next line reads through them.
  ASSERT_TRUE(state_.light && state_.light->inputs);
  EXPECT_EQ(state_.light->inputs->heavy_key, state_.heavy_key);
  EXPECT_FALSE(state_.light->refused);
}

TEST_F(LightStageTest, AnUnreadableRecipeFailsTheStageBeforeAnyUnitRuns) {
  const std::size_t before = folder_.runs().size();
  RecipePaths gone = paths_;
  // Only the recipe's path changes. Folder and stem stay, so the bake state path is the same as
  // before.
  gone.file = paths_.folder / "gone.recipe.json";
  const auto status = light(gone);
  const auto* failed = std::get_if<footage::BakeStatus::Failed>(&status.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->stage, footage::BakeStage::Light);
  EXPECT_TRUE(failed->reason.starts_with("reading " + gone.file.string() + ": ")) << failed->reason;
  EXPECT_EQ(runs_after(before), std::vector<std::string>{});
  ASSERT_TRUE(state_.light);
  // The same text is returned in the status and kept in the state, while the inputs are empty
  // because nothing was made.
  EXPECT_EQ(state_.light->refused, failed->reason);
  EXPECT_FALSE(state_.light->inputs);
}

TEST_F(LightStageTest, AStateThatCannotBeWrittenAfterwardsLeavesItDone) {
  fs::remove(bake_state_path(paths_));
  // A folder with something in it now occupies the state file's path, so the state cannot be
  // written there. The outputs are made all the same, and the failure appears in the log alone.
  fs::create_directories(bake_state_path(paths_) / "in-the-way");
  EXPECT_EQ(light(paths_), footage::BakeStatus{footage::BakeStatus::Done{}}) << log_.str();
  EXPECT_NE(log_.str().find("bake runner: "), std::string::npos) << log_.str();
}

}  // namespace
}  // namespace quillmost::footage_bake
