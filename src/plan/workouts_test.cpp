/*
 * Exercises the workout store through the functions its interface calls: import, list, remove, and
 * the ride report's lookup by name. Each test runs against a fresh temporary directory whose
 * workouts folder does not exist at first, so import has to create it. Texts go in through
 * import_workout_body or are written straight into the folder, and the tests then compare ids,
 * file contents, file counts and logged warnings. Content ids tie the steps together, because an
 * imported workout is removed by the id that also names its file.
 */
#include "plan/workouts.hpp"

#include "common/log.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "workout/library.hpp"
#include "workout/road.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace quillmost::plan {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The name carries an escaped ampersand, so a test that expects "Short & sharp" also shows that
// the reader decodes entities. Its one block of 300 seconds is what the report library test looks
// for.
constexpr std::string_view zwo =
    "<workout_file><name>Short &amp; sharp</name><sportType>bike</sportType><workout>"
    "<SteadyState Duration=\"300\" Power=\"0.75\"/></workout></workout_file>";

class WorkoutsTest : public ::testing::Test {
 protected:
  // Just builds the path. The refusal test relies on nothing being created here, since it checks
  // that the folder is still absent.
  fs::path folder() const { return dir.path() / "data" / "workouts"; }
  // The directory iterator throws when the folder is missing, so call this after an import or
  // after creating the folder.
  std::size_t files() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++n;
    return n;
  }
  testing::TempDir dir;
};

TEST_F(WorkoutsTest, ImportStoresTheTextOnceUnderItsContentIdAndListsItAfterTheLibrary) {
  auto first = import_workout_body(folder(), zwo);
  ASSERT_TRUE(first) << first.error().message();
  const std::string id = (*first)["summary"]["id"];
  ASSERT_TRUE(id.starts_with("imported:"));
  EXPECT_EQ((*first)["summary"]["name"], "Short & sharp");
  EXPECT_EQ((*first)["warnings"], nlohmann::ordered_json::array());
  // The prefix "imported:" is nine characters, so substr(9) leaves the bare content id that the
  // file is named after.
  const fs::path file = folder() / (id.substr(9) + ".zwo");
  EXPECT_EQ(read_text(file), zwo);

  // The write time tells "left alone" from "written again with the same bytes", which the content
  // and the file count could not.
  const auto written = fs::last_write_time(file);
  auto second = import_workout_body(folder(), zwo);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(files(), 1u);

  // A trailing newline is another text, another id, another file.
  auto other = import_workout_body(folder(), std::string(zwo) + "\n");
  ASSERT_TRUE(other);
  EXPECT_NE((*other)["summary"]["id"], id);
  EXPECT_EQ(files(), 2u);

  const auto list = list_workouts_body(folder());
  const auto builtin = workout::builtin_workouts().size();
  ASSERT_EQ(list.size(), builtin + 2);
  EXPECT_TRUE(list[0]["id"].get<std::string>().starts_with("builtin:"));
  // Built-in entries take the indexes 0 to builtin - 1, so list[builtin] is the first imported
  // one.
  EXPECT_TRUE(list[builtin]["id"].get<std::string>().starts_with("imported:"));

  ASSERT_TRUE(remove_imported_workout(folder(), id));
  EXPECT_EQ(list_workouts_body(folder()).size(), builtin + 1);
}

TEST_F(WorkoutsTest, ARefusedTextWritesNothing) {
  // One text is no XML at all; the other is XML that declares an external entity, which must be
  // refused and not resolved.
  for (std::string_view text : {std::string_view("not xml"),
                                std::string_view("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                                 "<workout_file><name>&e;</name></workout_file>")}) {
    auto refused = import_workout_body(folder(), text);
    ASSERT_FALSE(refused) << text;
    EXPECT_FALSE(refused.error().message().empty());
    EXPECT_FALSE(fs::exists(folder()));
  }
}

TEST_F(WorkoutsTest, RemoveRefusesWhatIsNotAnImportedWorkoutFile) {
  ASSERT_TRUE(import_workout_body(folder(), zwo));
  struct Case {
    std::string_view id;
    std::string_view text;
  };
  // The cases follow the checks in turn: the prefix, then the form of the id, then whether such a
  // file exists. "abcg" fails because g is no hex digit, while "ABCDEF01" passes the form check
  // and is merely unknown.
  const Case cases[] = {
      {"builtin:ramp", "cannot remove workout id \"builtin:ramp\": it is not an imported workout"},
      {"road:r:w", "cannot remove workout id \"road:r:w\": it is not an imported workout"},
      {"imported:", "cannot remove workout id \"imported:\": not a valid content id"},
      {"imported:../x", "cannot remove workout id \"imported:../x\": not a valid content id"},
      {"imported:abcg", "cannot remove workout id \"imported:abcg\": not a valid content id"},
      {"imported:ABCDEF01", "unknown workout id \"imported:ABCDEF01\""},
  };
  for (const auto& c : cases) {
    auto removed = remove_imported_workout(folder(), c.id);
    ASSERT_FALSE(removed) << c.id;
    EXPECT_EQ(removed.error().message(), c.text);
  }
  // The workout imported at the start is still there, so none of the refused ids removed anything.
  EXPECT_EQ(files(), 1u);
}

TEST_F(WorkoutsTest, TheFolderIsListedByContentAndUnreadableFilesAreSkipped) {
  EXPECT_TRUE(read_imported_workouts(folder()).empty());  // no folder yet
  fs::create_directories(folder());
  write_text(folder() / "my-copy.zwo", zwo);
  // The extension is matched by case: this file holds a good workout, yet it yields neither an
  // entry nor a warning. The text file below is passed over in the same way.
  write_text(folder() / "LOUD.ZWO", zwo);
  write_text(folder() / "broken.zwo", "<workout_file>");
  write_text(folder() / "latin1.zwo", "\xff\xfe<workout_file/>");
  write_text(folder() / "notes.txt", "x");
  log::Capture capture;
  const auto entries = read_imported_workouts(folder());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, workout::imported_workout_entry(zwo, {}).id);
  EXPECT_EQ(capture.find(workouts_target, "an imported workout file could not be read; skipping it").size(), 1u);
  EXPECT_EQ(capture.find(workouts_target, "an imported workout file failed to parse; skipping it").size(), 1u);
  // Its file is not named after its id, so removing by the id finds nothing.
  auto removed = remove_imported_workout(folder(), entries[0].id);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("unknown workout id "));
}

TEST_F(WorkoutsTest, EntriesThatAreNotReadableFilesAreSkippedAndTheRestListed) {
  fs::create_directories(folder());
  // Names sort around the good file so a scan that stops early loses it.
  fs::create_symlink(folder() / "gone.zwo", folder() / "a-dangling.zwo");
  fs::create_directories(folder() / "b-folder.zwo");
  // Opening a FIFO for reading blocks until a writer appears, so a scan that opened it plainly
  // would hang this test.
  ASSERT_EQ(::mkfifo((folder() / "c-pipe.zwo").c_str(), 0600), 0);
  write_text(folder() / "d-good.zwo", zwo);
  write_text(folder() / "e-target.txt", zwo);
  fs::create_symlink(folder() / "e-target.txt", folder() / "f-link.zwo");
  log::Capture capture;
  const auto entries = read_imported_workouts(folder());
  // The good file and the link to a good file; the target itself is not a workout name.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, workout::imported_workout_entry(zwo, {}).id);
  EXPECT_EQ(entries[1].id, entries[0].id);
  // The three are the dangling link, the folder and the FIFO; each has a workout's extension, so
  // each is worth a warning.
  EXPECT_EQ(capture.find(workouts_target, "an imported workout entry is not a readable file; skipping it").size(), 3u);
}

TEST(RoadWorkouts, EveryRoadWorkoutIsListedWithItsRoadId) {
  const auto list = road_workout_list();
  ASSERT_EQ(list.size(), workout::all_road_workouts().size());
  for (const auto& outline : list) EXPECT_TRUE(outline["id"].get<std::string>().starts_with("road:"));
}

TEST_F(WorkoutsTest, TheReportLibraryFindsBuiltInWorkoutsFirstThenImportedOnes) {
  const auto builtin = workout::builtin_workouts().front().workout;
  // This import borrows a built-in workout's name but has a single block, so the block count below
  // can show which of the two was found.
  const std::string same_name = "<workout_file><name>" + builtin.name +
                                "</name><sportType>bike</sportType><workout>"
                                "<SteadyState Duration=\"60\" Power=\"0.5\"/></workout></workout_file>";
  ASSERT_TRUE(import_workout_body(folder(), zwo));
  ASSERT_TRUE(import_workout_body(folder(), same_name));
  const auto library = workout_library(folder());

  const auto imported = library("Short & sharp");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->block_duration_s, std::vector<std::uint32_t>{300});
  EXPECT_EQ(imported->plan[0]["duration_s"], 300);

  const auto shadowed = library(builtin.name);
  ASSERT_TRUE(shadowed);
  EXPECT_EQ(shadowed->block_duration_s.size(), builtin.blocks.size());

  EXPECT_FALSE(library("short & sharp"));
  // With an empty folder path the library looks at built-in workouts alone, so the imported name
  // is not found.
  EXPECT_FALSE(workout_library({})("Short & sharp"));
}

}  // namespace
}  // namespace quillmost::plan
