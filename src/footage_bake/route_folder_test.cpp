/*
 * Exercises the route folder functions against real files in temporary folders: making a route
 * from a camera video, hashing its footage, reading and saving its recipe, and finding a moved
 * video. The fixture keeps the camera files and the data folder apart, and most tests begin with a
 * generated ride turned into a route. A new route has parts without digests and a hashing record
 * beside its recipe; hash_route_job fills in the digests and removes the record. Later steps in a
 * test build on the state the earlier ones left on disk, so their order matters.
 */
#include "footage_bake/route_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "footage/testing/fixtures.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using quillmost::testing::read_text;

struct Events {
  std::vector<std::string> payloads;
  // The callback holds a pointer to this object, so the Events must outlive every job it is handed
  // to.
  RouteEvents sink() {
    return [this](std::string_view event, const std::string& payload) {
      EXPECT_EQ(event, "new-route-progress");
      payloads.push_back(payload);
    };
  }
};

class RouteFolder : public ::testing::Test {
 protected:
  // A two-chapter ride GX010042.MP4, GX020042.MP4 in a folder of its own.
  std::vector<fs::path> ride(int chapters = 2) {
    return footage::testing::write_ride(camera_, footage::testing::RideScenario{.duration_s = 20}, chapters, 10);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the
  // caller goes on with an empty NewRoute, whose path and name are blank.
  NewRoute make_route(const std::vector<fs::path>& files) {
    auto route = create_route_from_video(routes(), files.front(), "2025-03-07", 0);
    EXPECT_TRUE(route) << route.error().message();
    return route ? *route : NewRoute{};
  }
  // Nothing in the fixture creates this folder; it appears with the first route, which is what
  // lets a test check that a refused video left nothing behind.
  fs::path routes() const { return data_.path() / "routes"; }

  footage::testing::TempFolder camera_;
  footage::testing::TempFolder data_;
};

TEST_F(RouteFolder, ANewRouteTakesTheFirstFreeNameAndWritesItsThreeFiles) {
  const auto files = ride();
  const NewRoute first = make_route(files);
  EXPECT_EQ(first.route, "gx010042-2025-03-07");
  const fs::path folder = routes() / first.route;
  EXPECT_EQ(first.path, (folder / "gx010042-2025-03-07.recipe.json").string());
  EXPECT_EQ(read_text(folder / "manifest.json"), catalogue_stub);
  EXPECT_EQ(catalogue_stub.size(), 41u);
  auto paths = recipe_paths(first.path);
  EXPECT_EQ(read_hashing_record(*paths), (HashingRecord{{files[0].string(), files[1].string()}}));
  EXPECT_EQ(first.recipe.footage.parts.size(), 2u);
  // Digests stay empty until hash_route_job runs; the paths to hash are kept in the record
  // instead.
  EXPECT_EQ(first.recipe.footage.parts[0].sha256, "");

  // The same video and date give the same base name. The base is taken, so the second route gets
  // -2; with -3 held by a plain file, the third lands on -4.
  EXPECT_EQ(make_route(files).route, "gx010042-2025-03-07-2");
  std::ofstream(routes() / "gx010042-2025-03-07-3") << "a plain file takes the name too";
  EXPECT_EQ(make_route(files).route, "gx010042-2025-03-07-4");
}

TEST_F(RouteFolder, ARefusedVideoMakesNoFolder) {
  // The name is a proper camera name, so the refusal has to come from the two bytes of content.
  const fs::path junk = camera_.write("GX010042.MP4", footage::testing::Bytes{'n', 'o'});
  auto route = create_route_from_video(routes(), junk, "2025-03-07", 0);
  ASSERT_FALSE(route);
  EXPECT_FALSE(route.error().message().empty());
  // Not even the parent folder is there, so the video must be read before anything is created.
  EXPECT_FALSE(fs::exists(routes()));
}

TEST_F(RouteFolder, HashingWritesTheDigestsAndRemovesTheRecord) {
  const auto files = ride();
  const NewRoute route = make_route(files);
  auto unhashed = read_route_recipe(route.path);
  ASSERT_TRUE(unhashed) << unhashed.error().message();
  EXPECT_TRUE(unhashed->hashing);

  Events events;
  std::uint64_t last = 0;
  auto hashed = hash_route_job(route.path, last, events.sink());
  ASSERT_TRUE(hashed) << hashed.error().message();
  EXPECT_EQ(hashed->first_part, files[0]);
  EXPECT_EQ(hashed->recipe.footage.parts[0].sha256, digest::sha256_hex(read_text(files[0])));
  EXPECT_EQ(hashed->recipe.footage.parts[1].sha256, digest::sha256_hex(read_text(files[1])));
  const auto total = fs::file_size(files[0]) + fs::file_size(files[1]);
  // The count runs over both chapters together. They stay under the 64 MiB step, so the single
  // event is the closing one, with done equal to total.
  EXPECT_EQ(events.payloads, std::vector<std::string>{"{\"done_bytes\":" + std::to_string(total) +
                                                      ",\"total_bytes\":" + std::to_string(total) + "}"});
  EXPECT_FALSE(fs::exists(fs::path(route.path).parent_path() / (route.route + ".hashing.json")));
  auto stored = read_route_recipe(route.path);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->recipe, hashed->recipe);
  EXPECT_FALSE(stored->hashing);

  // Nothing left to hash: the stored recipe, no events, no first part.
  auto again = hash_route_job(route.path, last, events.sink());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->recipe, hashed->recipe);
  EXPECT_FALSE(again->first_part);
  // Still the one event from the first run: the second call hashed nothing.
  EXPECT_EQ(events.payloads.size(), 1u);

  // The moved video is taken back only when its parts hash the same.
  footage::testing::TempFolder moved;
  for (const auto& f : files) fs::copy_file(f, moved.path() / f.filename());
  // The second chapter is chosen and the first comes back, so the rider may pick either file of
  // the ride.
  EXPECT_EQ(read_video_job(hashed->recipe, moved.path() / files[1].filename(), nullptr), moved.path() / files[0].filename());
  // One byte added to the second chapter is enough to refuse the video, although the untouched
  // first chapter is the one chosen below.
  std::ofstream(moved.path() / files[1].filename(), std::ios::app) << "x";
  EXPECT_EQ(read_video_job(hashed->recipe, moved.path() / files[0].filename(), nullptr),
            bake_failure("That's a different video."));
  // These are the very files the route was made from, but the recipe read before hashing has empty
  // digests, which match nothing.
  EXPECT_EQ(read_video_job(unhashed->recipe, files[0], nullptr), bake_failure("That's a different video."));
}

TEST_F(RouteFolder, ARecordNamingOtherFilesLeavesTheRecipeAsItWas) {
  const auto files = ride();
  const NewRoute route = make_route(files);
  auto paths = recipe_paths(route.path);
  const fs::path record = hashing_record_path(*paths);
  // The same two files in reverse order. Parts are matched by position, so a swap must be refused
  // or each digest would land on the wrong chapter.
  ASSERT_TRUE(write_json_atomically(record, *hashing_record_json({{files[1].string(), files[0].string()}})));
  const std::string before = read_text(route.path);
  std::uint64_t last = 0;
  auto hashed = hash_route_job(route.path, last, nullptr);
  EXPECT_EQ(hashed, bake_failure(route.path + " names other footage than the video hashed for it (GX020042.MP4, "
                                              "GX010042.MP4)"));
  EXPECT_EQ(read_text(route.path), before);
  // With the record kept, the recipe without digests remains readable.
  EXPECT_TRUE(fs::exists(record));
}

TEST_F(RouteFolder, ProgressComesEvery64MiBAndAtTheEnd) {
  const auto files = ride(1);
  const NewRoute route = make_route(files);
  // The camera file grown to 100 MiB (its name is all the recipe knows).
  fs::resize_file(files[0], 100ull * 1024 * 1024);
  Events events;
  std::uint64_t last = 0;
  ASSERT_TRUE(hash_route_job(route.path, last, events.sink()));
  const std::string total = std::to_string(100ull * 1024 * 1024);
  // 100 MiB is 104857600 bytes. The first event comes at 67108864, which is 64 MiB; the next step
  // would be at 128 MiB, past the end, so the second event is the closing one.
  EXPECT_EQ(events.payloads, (std::vector<std::string>{"{\"done_bytes\":67108864,\"total_bytes\":" + total + "}",
                                                       "{\"done_bytes\":" + total + ",\"total_bytes\":" + total + "}"}));
}

TEST_F(RouteFolder, ReadingAndSavingTheRecipe) {
  const auto files = ride();
  const NewRoute route = make_route(files);
  // Neither file exists, yet the messages differ: the first path is refused for its name, the
  // second has a proper name and fails only when it is read.
  EXPECT_THAT(read_route_recipe(data_.path() / "x.json").error().message(), HasSubstr("is not a recipe"));
  EXPECT_THAT(read_route_recipe(routes() / "gone" / "gone.recipe.json").error().message(), HasSubstr("reading "));

  nlohmann::json edited = nlohmann::json::parse(footage::serialize_recipe(route.recipe));
  edited["name"] = "Col du Test";
  // The parts still lack digests here; the save is accepted because the hashing record lies beside
  // the recipe.
  auto saved = save_route_recipe(route.path, edited);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->name, "Col du Test");
  EXPECT_EQ(read_route_recipe(route.path)->recipe.name, "Col du Test");

  // Without its hashing record an unhashed recipe no longer reads.
  fs::remove(fs::path(route.path).parent_path() / (route.route + ".hashing.json"));
  EXPECT_FALSE(read_route_recipe(route.path));
  // A recipe saved where none was stored is checked on its own.
  const fs::path fresh = routes() / route.route / "other.recipe.json";
  // The edited recipe has parts without digests and no hashing record is left in the folder, so it
  // is refused and no file is written.
  EXPECT_FALSE(save_route_recipe(fresh, edited));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(RouteFolderStub, WrittenWholeOverAnExistingFile) {
  footage::testing::TempFolder dir;
  // Longer than the 41 bytes of the stub, so an overwrite that did not truncate would leave a tail
  // of x behind.
  std::ofstream(dir.path() / "manifest.json") << std::string(100, 'x');
  ASSERT_TRUE(write_catalogue_stub(dir.path()));
  EXPECT_EQ(read_text(dir.path() / "manifest.json"), catalogue_stub);
  EXPECT_EQ(
      write_catalogue_stub(dir.path() / "missing"),
      bake_failure("writing the catalogue in " + (dir.path() / "missing").string() + ": No such file or directory"));
  // Checks the shape only, since the day changes from run to run.
  EXPECT_THAT(utc_date_today(), ::testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]"));
}

}  // namespace
}  // namespace quillmost::footage_bake
