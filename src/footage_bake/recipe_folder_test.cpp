/*
 * Checks the naming of files beside a recipe, the bake lock, the atomic writes and the store's
 * path rules against real temporary folders. Lock texts are written by hand and read back through
 * `read_bake_lock`, using this test's own process as the live holder. The write tests look at the
 * folder afterwards as well as at the result, since a leftover temporary file or a followed link
 * would not show in the return value.
 */
#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/route_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::footage_bake {
namespace {

TEST(RecipeFolder, RecipePathsAndTheFilesBesideIt) {
  auto bare = recipe_paths("ride.recipe.json");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->folder, ".");
  EXPECT_EQ(bare->stem, "ride");
  // The "." folder appears in the built path, so a bare recipe name gives `./ride.bake.json`.
  EXPECT_EQ(bake_state_path(*bare), "./ride.bake.json");
  auto deep = recipe_paths("routes/alps/alps.recipe.json");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->folder, "routes/alps");
  EXPECT_EQ(baked_output_paths(*deep).camera, "routes/alps/alps.camera.json");
  EXPECT_EQ(hashing_record_path(*deep), "routes/alps/alps.hashing.json");
  // Accepted at this level; `copy_package_tree` is where an empty stem is refused.
  auto empty_stem = recipe_paths("a/.recipe.json");
  ASSERT_TRUE(empty_stem);
  EXPECT_EQ(empty_stem->stem, "");
  // Wrong case, missing `.recipe`, a folder path with no file name, and nothing at all.
  for (const char* refused : {"a/ride.Recipe.json", "ride.json", "a/", ""}) {
    auto r = recipe_paths(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().message(),
              "\"" + std::string(refused) + "\" is not a recipe: a recipe file's name ends in .recipe.json");
  }
}

TEST(RecipeFolder, BakeLockHoldsOnlyWhileItsProcessRuns) {
  quillmost::testing::TempDir dir;
  auto paths = *recipe_paths(dir.path() / "r.recipe.json");
  EXPECT_FALSE(read_bake_lock(paths)) << "no lock file";
  auto write_lock = [&](const std::string& text) { std::ofstream(bake_lock_path(paths)) << text; };
  // White space around the id is allowed, so a lock written with a newline still holds.
  write_lock(" " + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(read_bake_lock(paths), ::getpid());
  // A process that has ended and been collected.
  auto child = process::Child::spawn({.program = "true"});
  ASSERT_TRUE(child);
  const pid_t gone = child->pid();
  // Until it is waited for, an ended child still occupies its process id; waiting makes the id
  // name no process.
  child->wait();
  write_lock(std::to_string(gone));
  EXPECT_FALSE(read_bake_lock(paths));
  // The long number does not fit 32 bits, whose largest value is 4294967295, so it fails as an
  // overflow and is not cut down to some other id.
  for (const char* bad : {"abc", "-1", "+5", "0", "99999999999", ""}) {
    write_lock(bad);
    EXPECT_FALSE(read_bake_lock(paths)) << bad;
  }
}

// Links another local process planted beside a recipe, at the temporary
// names of its atomic writes, to a file outside: the writes make files of
// their own and the outside file stays as it was. A FIFO at a recipe's name
// is refused, not waited on.
TEST(RecipeFolder, WritesNeverGoThroughAPlantedLinkAndReadsNeverWaitOnAFifo) {
  namespace fs = std::filesystem;
  quillmost::testing::TempDir dir;
  const fs::path outside = dir.path() / "outside.txt";
  quillmost::testing::write_text(outside, "precious");
  const fs::path folder = dir.path() / "route";
  fs::create_directories(folder);
  // `planted` has to be the very temporary name the write uses. If that name changes and this does
  // not, the case still passes but no longer tests anything.
  struct Case {
    const char* what;
    fs::path planted;
    fs::path target;
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"a recipe's atomic write", folder / "ride.bake.json.writing", folder / "ride.bake.json",
       [&] { return write_json_atomically(folder / "ride.bake.json", "{}").has_value(); }},
      {"the route folder's catalogue", folder / "manifest.json.tmp", folder / "manifest.json",
       [&] { return write_catalogue_stub(folder).has_value(); }},
  };
  for (const auto& c : cases) {
    fs::create_symlink(outside, c.planted);
    EXPECT_TRUE(c.write()) << c.what;
    // A write that followed the link would have replaced this text.
    EXPECT_EQ(quillmost::testing::read_text(outside), "precious") << c.what;
    // Renaming a link moves the link itself, so a target that is a link would mean the planted one
    // had been used as the temporary file.
    EXPECT_FALSE(fs::is_symlink(c.target)) << c.what;
    EXPECT_TRUE(fs::is_regular_file(c.target)) << c.what;
  }
  // The FIFO has no writer, so a plain blocking open for reading would hang the test here instead
  // of failing it.
  ASSERT_EQ(::mkfifo((folder / "hill.recipe.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_file_text(folder / "hill.recipe.json"));
}

TEST(RecipeFolder, AtomicWritesLeaveNoTemporaryFile) {
  quillmost::testing::TempDir dir;
  const auto target = dir.path() / "ride.bake.json";
  ASSERT_TRUE(write_json_atomically(target, "{}"));
  EXPECT_EQ(*read_file_text(target), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ride.bake.json.writing"));
  // `write_json_atomically` does not create folders, so it fails at the writing step and names the
  // temporary file. `UnitStore::write` below does create `records`.
  auto refused = write_json_atomically(dir.path() / "missing" / "x.json", "{}");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("writing " + (dir.path() / "missing" / "x.json.writing").string() + ": "));

  UnitStore store(dir.path() / "store");
  ASSERT_TRUE(store.write("records/k.json", "{\"a\":1}"));
  EXPECT_TRUE(store.exists("records/k.json"));
  // Exactly one entry means the temporary file, which carries the process id in its name, is gone
  // without the test having to spell that name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "store" / "records"), {}), 1);
  const std::vector<std::string> outputs = {"records/k.json"};
  EXPECT_TRUE(store.has_outputs(outputs));
  EXPECT_FALSE(store.has_outputs({}));
  store.remove("records/k.json");
  // Removing a file that is already gone is ignored, so the second call must pass quietly.
  store.remove("records/k.json");
  EXPECT_FALSE(store.has_outputs(outputs));
}

TEST(RecipeFolder, StorePathsStayInsideTheStore) {
  // The folder need not exist: paths are judged by their text, and a refused one is turned down
  // before `exists` or `write` reaches the disk.
  UnitStore store("/store");
  EXPECT_EQ(store.path_of("units/a.json"), std::filesystem::path("/store/units/a.json"));
  // Covers climbing out, absolute paths, empty names in the middle and at the end, the empty path,
  // a leading "." and backslashes.
  for (const char* outside : {"../x", "units/../../x", "/etc/passwd", "units//x", "units/", "", "./x", "a\\..\\b"}) {
    EXPECT_FALSE(store.path_of(outside)) << outside;
    EXPECT_FALSE(store.exists(outside)) << outside;
    EXPECT_FALSE(store.write(outside, "x")) << outside;
  }
}

}  // namespace
}  // namespace quillmost::footage_bake
