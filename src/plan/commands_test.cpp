/*
 * Drives the workout import commands through a real registry, command table and dispatcher, so
 * argument names and bindings are tested along with the functions. A small harness owns the
 * runtime, the app and the dispatcher, and gives access to the asset scope so that a test can play
 * the file dialog. The test first sets a good import as the reference, then runs the refusals one
 * after another in the same folder, and ends with the cases just inside the rules.
 */
#include "plan/commands.hpp"

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "plan/workouts.hpp"
#include "shell/events.hpp"
#include "shell/testing/call_command.hpp"
#include "workout/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace quillmost::plan {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::write_text;

// The escaped ampersand in the name makes the text pass through real XML decoding.
constexpr std::string_view zwo =
    "<workout_file><name>Short &amp; sharp</name><sportType>bike</sportType><workout>"
    "<SteadyState Duration=\"300\" Power=\"0.75\"/></workout></workout_file>";

// The plan's commands behind the dispatcher as the bridge calls them, with
// the asset scope the program's file dialog notes its choices in.
class PlanCommands {
 public:
  // Of the states that the plan's commands ask for, only the workouts folder is managed, which is
  // enough for the import commands.
  explicit PlanCommands(const fs::path& workouts) {
    shell::Registry registry;
    register_commands(registry);
    shell::CommandTable table;
    for (const auto& [name, declared] : registry.declarations()) table.add(declared.command);
    app_.states().manage(std::make_shared<workout::WorkoutsFolder>(workout::WorkoutsFolder{workouts}));
    // Built last, when the table is complete; that is why the member is optional.
    dispatcher_.emplace(std::move(table), app_);
  }
  shell::AssetScope& assets() { return app_.assets(); }
  // The answer, or the error text as {"error": text}.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    auto outcome = shell::testing::call_command(*dispatcher_, name, args.dump());
    if (!outcome) return {{"error", outcome.error().message()}};
    return shell::json_of(*outcome);
  }

 private:
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  shell::EventHub hub_;
  // Takes the hub and the runtime's executor, so both are declared above it. Members are destroyed
  // in reverse, which ends the dispatcher first and the runtime last.
  shell::AppHandle app_{hub_, runtime_.executor()};
  std::optional<shell::Dispatcher> dispatcher_;
};

// A workout file chosen in the file dialog imports as its text does; the
// page naming any other path reads nothing and stores nothing.
TEST(ImportWorkoutFile, OnlyAFileChosenInTheDialogIsReadAndItAnswersAsItsText) {
  quillmost::testing::TempDir dir;
  const fs::path workouts = dir.path() / "workouts";
  const fs::path chosen = dir.path() / "short.zwo";
  write_text(chosen, zwo);
  PlanCommands plan(workouts);
  plan.assets().note_chosen(chosen);

  const auto from_file = plan.call("import_workout_file", {{"path", chosen.string()}});
  ASSERT_TRUE(from_file.contains("summary")) << from_file.dump();
  // Imports the same text a second time; the count of stored files further down shows that this
  // adds no second file.
  EXPECT_EQ(from_file, plan.call("import_workout", {{"xml", zwo}}));

  struct Case {
    std::string what;
    std::function<fs::path()> make;  // the path the page names
    std::string error;
  };
  const auto large = dir.path() / "large.zwo";
  const std::vector<Case> cases = {
      {"a file never chosen",
       [&] {
         const auto other = dir.path() / "other.zwo";
         write_text(other, zwo);
         return other;
       },
       std::string(workout_not_chosen_text)},
      {"a file outside the rider's choice named through .. from a chosen folder",
       [&] {
         // Choosing the folder must not open up the files in it. The other.zwo named here was
         // written by the case before, so the order of the cases matters.
         plan.assets().note_chosen(dir.path());
         return dir.path() / "sub" / ".." / "other.zwo";
       },
       std::string(workout_not_chosen_text)},
      {"a link put in place of the chosen file after the choice",
       [&] {
         const auto swapped = dir.path() / "swapped.zwo";
         write_text(swapped, zwo);
         plan.assets().note_chosen(swapped);
         // The path still reads the same as the one chosen, but it now leads elsewhere, so
         // comparing the names alone would let it through.
         fs::remove(swapped);
         fs::create_symlink("/etc/passwd", swapped);
         return swapped;
       },
       std::string(workout_not_chosen_text)},
      {"a chosen folder",
       [&] {
         plan.assets().note_chosen(dir.path());
         return dir.path();
       },
       std::string(workout_not_a_file_text)},
      {"a chosen FIFO, never waited on",
       [&] {
         // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did
         // not look at the file's type first would hang the test here.
         const auto fifo = dir.path() / "pipe.zwo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         plan.assets().note_chosen(fifo);
         return fifo;
       },
       std::string(workout_not_a_file_text)},
      {"a chosen file over 1 MiB",
       [&] {
         // The full limit in spaces on top of the workout puts the file over by exactly the length
         // of zwo.
         write_text(large, std::string(zwo) + std::string(workout_file_max_bytes, ' '));
         plan.assets().note_chosen(large);
         return large;
       },
       std::string(workout_too_large_text)},
  };
  for (const auto& c : cases) {
    // Called right before the command and not when the table is built, since each case changes the
    // files and the choices.
    const auto path = c.make();
    EXPECT_EQ(plan.call("import_workout_file", {{"path", path.string()}}), nlohmann::json({{"error", c.error}}))
        << c.what;
  }
  // Only the one import was stored.
  std::size_t stored = 0;
  // Counted before the successful imports below: two good imports of one text and six refusals
  // leave a single file.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(workouts)) ++stored;
  EXPECT_EQ(stored, 1u);

  // At the limit it is still read; a link the rider chose is followed to
  // the file it names.
  write_text(large, std::string(zwo) + std::string(workout_file_max_bytes - zwo.size(), ' '));
  // The padding brings the file to exactly workout_file_max_bytes. The path needs no new choice,
  // as the last case already noted it.
  EXPECT_TRUE(plan.call("import_workout_file", {{"path", large.string()}}).contains("summary"));
  const auto link = dir.path() / "link.zwo";
  fs::create_symlink(chosen, link);
  plan.assets().note_chosen(link);
  EXPECT_EQ(plan.call("import_workout_file", {{"path", link.string()}}), from_file);
}

}  // namespace
}  // namespace quillmost::plan
