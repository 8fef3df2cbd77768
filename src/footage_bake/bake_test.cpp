#include "footage_bake/bake.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/process.hpp"
#include "common/state_file.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage_bake/command.hpp"
#include "footage_bake/testing/sshd_fixture.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;
using footage::BakeStage;
using footage::BakeStatus;
using testing::BakeFolder;
using testing::QuickBakeClock;

// Reads the state back from disk, so a test sees what was written and not just what run_bake
// returned. It uses EXPECT because gtest's ASSERT needs a void function, and falls back to empty
// values to let the test carry on.
footage::BakeState state_beside(const BakeFolder& folder) {
  auto paths = recipe_paths(folder.recipe);
  auto text = read_file_text(bake_state_path(*paths));
  EXPECT_TRUE(text.has_value());
  auto state = footage::read_bake_state(text.value_or(""));
  EXPECT_TRUE(state.has_value());
  return state.value_or(footage::BakeState{});
}

// Callers pass the kind with a trailing space, as in "fuse ", so that only runs with exactly that
// first word are counted.
std::size_t count_of(const std::vector<std::string>& runs, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(runs.begin(), runs.end(), [&](const std::string& r) { return r.starts_with(prefix); }));
}

// gtest builds a new fixture for each test, so folder, clock and log start fresh. Several bakes
// within one test share them, and their log lines add up.
class BakeTest : public ::testing::Test {
 protected:
  std::expected<BakeStatus, FootageBakeError> bake(const BakeArgs& args) { return run_bake(args, clock_, log_); }

  quillmost::testing::TempDir dir_{"bake"};
  QuickBakeClock clock_;
  std::ostringstream log_;
};

TEST_F(BakeTest, BakesEveryStageOnBothExecutorsAndRecordsTheLightRun) {
  BakeFolder folder(dir_.path());
  auto status = bake(folder.args());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, BakeStatus{BakeStatus::Done{}}) << log_.str();

  const auto state = state_beside(folder);
  for (BakeStage stage : footage::bake_stages) {
    EXPECT_TRUE(std::holds_alternative<footage::StageDone>(footage::stage_state(state, stage).state))
        << footage::stage_json_name(stage);
  }
  // Two reconstruct units and two executors: each executor should get one. The names are sorted
  // because either unit may finish first.
  std::vector<std::string> reconstructed_on;
  for (const auto& r : state.unit_records) {
    if (r.kind == BakeStage::Reconstruct) reconstructed_on.push_back(r.executor);
  }
  std::sort(reconstructed_on.begin(), reconstructed_on.end());
  EXPECT_EQ(reconstructed_on, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(state.unit_records.size(), 8u);  // six heavy units, the package and the review sheet
  // ASSERT, since the next line reads through both optionals.
  ASSERT_TRUE(state.light && state.light->inputs);
  EXPECT_EQ(state.light->inputs->heavy_key, state.heavy_key);
  // The lock goes when run_bake returns, while the state and the review stay beside the recipe.
  EXPECT_FALSE(fs::exists(folder.root / "route" / "hill.bake.lock"));
  EXPECT_TRUE(fs::exists(folder.root / "route" / "hill.review" / "review.json"));
  EXPECT_NE(log_.str().find("bake runner: reconstruct section 1 on first"), std::string::npos) << log_.str();
}

TEST_F(BakeTest, AUnitThatFailsTwiceRunsAgainUntilItSucceeds) {
  // The switch makes the fuse unit fail twice and the last argument allows two retries, so the
  // third run succeeds: 1 + 2 = 3 fuse runs in the count below.
  BakeFolder folder(dir_.path(), {"--fail-unit", "fuse:2"}, 2);
  auto status = bake(folder.args());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, BakeStatus{BakeStatus::Done{}}) << log_.str();
  EXPECT_EQ(count_of(folder.runs(), "fuse "), 3u);
  const std::string log = log_.str();
  const std::string again = "ran out of memory; running it again";
  const auto first = log.find(again);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching on from one past the first hit finds the second notice, so each of the two failures
  // must have been logged.
  EXPECT_NE(log.find(again, first + 1), std::string::npos) << log;
}

// A failed stage is still a status, not an error: each case expects run_bake to return a value,
// with the stage and reason in it and the same reason in the state file.
TEST_F(BakeTest, FailuresEndInTheStageTheyHappenedIn) {
  struct Case {
    std::vector<std::string> switches;
    BakeStage stage;
    std::string reason;  // a prefix of it when `prefix`
    bool prefix = false;
  };
  // Reasons that go on with a unit key or a parser's message are compared by prefix, the others
  // whole. The fuse:2 case is the switch of the test above without its retry count, and here it
  // ends the bake.
  const std::vector<Case> cases = {
      {{"--fail-plan"}, BakeStage::Plan, "reelsmith plan failed (exit code: 1): the footage could not be planned: no frames"},
      {{"--garbage-plan"}, BakeStage::Plan, "reelsmith plan: not readable as JSON of this shape: ", true},
      {{"--fail-unit", "fuse:2"}, BakeStage::Fuse,
       "reelsmith fuse the fused track failed (exit code: 1): fuse fuse-", true},
      {{"--refuse", "privacy"}, BakeStage::Privacy,
       "reelsmith privacy the blurs refused: the footage shows faces this tool may not blur"},
      {{"--deadlock"}, BakeStage::Encode, "1 units wait on units that never finished"},
      {{"--repeat-key"}, BakeStage::Plan, "reelsmith plan: the unit key \"reconstruct-1-", true},
      {{"--light-report", "version"}, BakeStage::Light,
       "the light report: format version 5 is not the one this build reads (4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.front());
    // A folder for each case: in a shared one, units finished by an earlier case could be found in
    // the store, and its state would be taken as the previous one.
    quillmost::testing::TempDir dir("bake-case");
    BakeFolder folder(dir.path(), c.switches);
    auto status = bake(folder.args());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    const auto* failed = std::get_if<BakeStatus::Failed>(&status->value);
    ASSERT_NE(failed, nullptr) << log_.str();
    EXPECT_EQ(failed->stage, c.stage);
    if (c.prefix) {
      EXPECT_TRUE(failed->reason.starts_with(c.reason)) << failed->reason;
    } else {
      EXPECT_EQ(failed->reason, c.reason);
    }
    // Stages are stored by ordinal, and the whole progress value is compared, so the stage must be
    // failed with exactly the returned reason.
    EXPECT_EQ(state_beside(folder).stages[footage::ordinal(c.stage)].state,
              footage::StageProgress{footage::StageFailed{failed->reason}});
  }
}

TEST_F(BakeTest, APlanOfAnotherHeavyKeyFailsTheKeyCheck) {
  BakeFolder folder(dir_.path(), {"--wrong-key"});
  auto status = bake(folder.args());
  ASSERT_TRUE(status.has_value());
  const auto* failed = std::get_if<BakeStatus::Failed>(&status->value);
  ASSERT_NE(failed, nullptr);
  const std::string key = state_beside(folder).heavy_key;
  EXPECT_EQ(failed->reason, "the reelsmith keys these heavy outputs " + std::string(key.size(), '0') +
                                ", and this build " + key + ": they disagree about what the heavy key is");
}

// The reason is checked at both ends only: the report's path in front and the runner's explanation
// behind, with the system's reading error, which may vary, between them.
TEST_F(BakeTest, AMissingLightReportFailsTheLightStageWithTheReadingError) {
  BakeFolder folder(dir_.path(), {"--light-report", "missing"});
  auto status = bake(folder.args());
  ASSERT_TRUE(status.has_value());
  const auto* failed = std::get_if<BakeStatus::Failed>(&status->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->stage, BakeStage::Light);
  EXPECT_TRUE(failed->reason.starts_with((folder.root / "route" / "hill.light.json").string() + ": "));
  EXPECT_TRUE(failed->reason.ends_with("; the light stage has not made the package yet"));
  const auto state = state_beside(folder);
  ASSERT_TRUE(state.light);
  // The light record keeps the refusal as well, in the same words as the failed stage.
  EXPECT_EQ(state.light->refused, failed->reason);
}

// Output bytes that cannot be decoded must not turn a unit's success into a failure, so the
// expected status is plainly Done.
TEST_F(BakeTest, OutputThatIsNotUtf8DoesNotFailAUnit) {
  BakeFolder folder(dir_.path(), {"--invalid-utf8"});
  auto status = bake(folder.args());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, BakeStatus{BakeStatus::Done{}});
}

TEST_F(BakeTest, ConfigurationFaultsFailThePlanAfterAFreshState) {
  BakeFolder folder(dir_.path());
  auto args = folder.args();
  // The path names no file, so the configuration cannot be read. A status still comes back,
  // because a full bake records this fault in a fresh state.
  args.config = folder.root / "missing.json";
  auto status = bake(args);
  ASSERT_TRUE(status.has_value());
  const auto* failed = std::get_if<BakeStatus::Failed>(&status->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->stage, BakeStage::Plan);
  EXPECT_TRUE(failed->reason.starts_with("the bake runner's configuration " + args.config.string() + ": "));
  // No settings could be loaded, so the state carries the preset that run_bake starts from.
  EXPECT_EQ(state_beside(folder).settings, footage::quality_preset());

  // The second fault is a readable configuration with an empty command. It runs in the same
  // folder, so this bake also finds the state of the failed one before it.
  std::ofstream(folder.config, std::ios::trunc) << R"({"reelsmith": [], "out": "store"})";
  status = bake(folder.args());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (BakeStatus{BakeStatus::Failed{BakeStage::Plan,
                                                    "the bake runner's configuration names no reelsmith command"}}));
}

TEST_F(BakeTest, TheLockKeepsASecondBakeOffOnlyWhileItsProcessRuns) {
  BakeFolder folder(dir_.path());
  const fs::path lock = folder.root / "route" / "hill.bake.lock";
  // Our parent runs as long as we do.
  std::ofstream(lock) << ::getppid();
  auto held = bake(folder.args());
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message(), "a bake of hill is already running (process " + std::to_string(::getppid()) + ")");
  // The refusal comes before the state is written, so a bake kept off by the lock leaves no state
  // file.
  EXPECT_FALSE(fs::exists(folder.root / "route" / "hill.bake.json"));

  // Two holders that must not keep a bake off: an id with no running process behind it, and this
  // process's own id. Both locks are taken over, and both are gone once the bake is done.
  for (const std::string& holder : {std::string("2147483646"), std::to_string(::getpid())}) {
    std::ofstream(lock, std::ios::trunc) << holder;
    auto status = bake(folder.args());
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(*status, BakeStatus{BakeStatus::Done{}});
    EXPECT_FALSE(fs::exists(lock));
  }
}

// Many bakes (processes of their own) finding one stale lock at once: one
// takes it and the others find it held; the bake state's temporary file is
// left alone throughout.
TEST(BakeLockTakeover, OfManyBakesTakingOverOneStaleLockOnlyOneGoesOn) {
  quillmost::testing::TempDir dir{"bake-lock"};
  // The paths are put together by hand and no recipe file is written: taking the lock works from
  // the paths alone.
  const RecipePaths paths{dir / "hill.recipe.json", dir.path(), "hill"};
  const fs::path writing = dir / "hill.bake.json.writing";
  // A race may not show at the first try, so it is run five times. Each round puts the stale lock
  // back, over the one the last round's winner left.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::ofstream(bake_lock_path(paths), std::ios::trunc) << "2147483646";  // a process that has ended
    std::ofstream(writing, std::ios::trunc) << "the bake state half written";
    // Two pipes: `go` holds the children at the start line, and `told` carries one answer byte
    // from each of them back to the parent.
    int go[2], told[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    constexpr int bakes = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < bakes; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child first closes its own copy of the pipe's write end. Its read returns only when no
      // process holds a copy any more, so an open one of its own would make it wait for ever.
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // all start together once the parent closes its end
        // Taken in the forked child, so that each attempt has a process id of its own, which is
        // what the lock file tells bakes apart by.
        auto lock = BakeLock::take(paths);
        const char answer = lock ? 'y' : 'n';
        (void)::write(told[1], &answer, 1);
        ::usleep(300'000);  // alive, holding it, while the others try
        ::_exit(0);         // without letting the lock go: the test reads who took it
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(told[1]);
    ::close(go[1]);
    // The loop ends when the last child has closed its write end by exiting, which is why the
    // parent closed its own copy first.
    std::string answers;
    char c;
    while (::read(told[0], &c, 1) == 1) answers += c;
    ::close(told[0]);
    // The children are reaped before the next round, so none of them is left over as a process
    // while the next stale lock is contested.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    // Six bytes show that every child came back with an answer; the next check wants one y among
    // them, leaving five n.
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(bakes));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'y'), 1) << answers;
    EXPECT_EQ(quillmost::testing::read_text(writing), "the bake state half written");
    // The claims are gone although the children leave through _exit, because take removes its
    // claim before it returns, whether it got the lock or not.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().string().ends_with(".claim")) << entry.path();
    }
  }
}

TEST_F(BakeTest, LightOnlyNeedsFinishedHeavyStagesAndThenRunsTheLightStageAlone) {
  BakeFolder folder(dir_.path());
  auto args = folder.args();
  args.light_only = true;
  // Nothing has been baked in this folder yet, so the light-only bake finds no earlier state. It
  // is refused with an error, and no state file appears.
  auto refused = bake(args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "hill has not been processed yet, so there is nothing to update: process it first");
  EXPECT_FALSE(fs::exists(folder.root / "route" / "hill.bake.json"));

  // A full bake provides the finished heavy stages. The number of runs so far marks where the
  // light-only bake's own runs begin.
  ASSERT_TRUE(bake(folder.args()).has_value());
  const std::size_t runs = folder.runs().size();
  auto status = bake(args);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, BakeStatus{BakeStatus::Done{}});
  const auto after = folder.runs();
  // Exactly two more runs, the package and the review sheet: no heavy unit ran again.
  ASSERT_EQ(after.size(), runs + 2);
  EXPECT_TRUE(after[runs].starts_with("light ")) << after[runs];
  EXPECT_TRUE(after[runs + 1].starts_with("review ")) << after[runs + 1];

  // Without a tool command there is nothing to run it with: an error, and
  // the state as it was.
  const auto state_before = read_file_text(folder.root / "route" / "hill.bake.json");
  // Keeps the same store and empties only the command, so the missing tool is the one thing left
  // to refuse.
  std::ofstream(folder.config, std::ios::trunc) << R"({"reelsmith": [], "out": ")" << folder.store.string() << R"("})";
  refused = bake(args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the bake runner's configuration names no reelsmith command");
  // The whole text is compared, times included, so even a changed heartbeat would show that the
  // refused bake had written the state.
  EXPECT_EQ(read_file_text(folder.root / "route" / "hill.bake.json"), state_before);
}

TEST(FootageFiles, AFolderHoldsPartsByDigestAndAFileNamesItsNeighbours) {
  footage::Recipe recipe;
  // Strings of 64 equal letters serve as digests, which makes it plain in the results whether a
  // path was built from the digest or from the file name.
  recipe.footage.parts = {{"GX01.MP4", std::string(64, 'a')}, {"GX02.MP4", std::string(64, 'b')}};
  EXPECT_EQ(footage_files({FootageLocation::Kind::Folder, "parts"}, recipe),
            (std::vector<fs::path>{fs::path("parts") / std::string(64, 'a'), fs::path("parts") / std::string(64, 'b')}));
  EXPECT_EQ(footage_files({FootageLocation::Kind::File, "cam/any.mp4"}, recipe),
            (std::vector<fs::path>{fs::path("cam") / "GX01.MP4", fs::path("cam") / "GX02.MP4"}));
  EXPECT_EQ(footage_files({FootageLocation::Kind::File, "any.mp4"}, recipe),
            (std::vector<fs::path>{fs::path(".") / "GX01.MP4", fs::path(".") / "GX02.MP4"}));
  // Down to one part, the given file itself is the answer, although its name any.mp4 is not the
  // part's name GX01.MP4.
  recipe.footage.parts.resize(1);
  EXPECT_EQ(footage_files({FootageLocation::Kind::File, "cam/any.mp4"}, recipe), (std::vector<fs::path>{"cam/any.mp4"}));
  // Back to two parts, so names are looked up beside the file again. The second one climbs out of
  // the folder, and that refuses the whole list, GX01.MP4 included.
  recipe.footage.parts.push_back({"../x.mp4", std::string(64, 'c')});
  EXPECT_FALSE(footage_files({FootageLocation::Kind::File, "cam/any.mp4"}, recipe).has_value());
}

// ---------------------------------------------------------------------------
// The command as a program: `quillmost footage-bake` and its own executable.

struct ProgramRun {
  // Stays -1 when the program could not be run or ended without an exit code, so it cannot be
  // mistaken for the 0, 1 or 2 the tests expect.
  int code = -1;
  std::string err;
};

ProgramRun run_program(const std::vector<std::string>& command) {
  process::Command c{.program = command.front(), .args = {command.begin() + 1, command.end()}};
  // The limit of 60 seconds keeps a hanging program from holding up the test run.
  auto finished = process::run(c, std::chrono::seconds(60));
  if (!finished) return {};
  return {finished->status.code().value_or(-1), finished->err};
}

// Appends the options each bake needs to `entry`, then the extra ones. `entry` is a program with
// or without a subcommand; left empty, the result is just the argument list.
std::vector<std::string> with(std::vector<std::string> entry, const BakeFolder& folder, std::vector<std::string> more) {
  for (std::string a : {std::string("--recipe"), folder.recipe.string(), std::string("--config"),
                        folder.config.string(), std::string("--footage"), folder.camera.string()}) {
    entry.push_back(std::move(a));
  }
  entry.insert(entry.end(), more.begin(), more.end());
  return entry;
}

// Bakes the folder through `entry` with a copy of the package to
// {root}/packages, and checks the copy.
void bakes_to_a_package(const std::vector<std::string>& entry, const BakeFolder& folder) {
  const fs::path to = folder.root / "packages";
  const ProgramRun run = run_program(with(entry, folder, {"--package-to", to.string()}));
  EXPECT_EQ(run.code, 0) << run.err;
  // The count covers the whole package, and the loop below looks for eight of its files by name,
  // among them the playlists, a video segment and the state.
  EXPECT_NE(run.err.find("bake runner: 13 files of the package copied to " + to.string() + "\n"), std::string::npos)
      << run.err;
  for (const char* name : {"hill.ride.json", "hill.light.json", "hill.bake.json", "hill.still.jpg",
                           "hill/hls/master.m3u8", "hill/hls/1080/index.m3u8", "hill/hls/720/segment-0.ts",
                           "hill/layers.mp4"}) {
    EXPECT_TRUE(fs::is_regular_file(to / "hill" / name)) << name;
  }
  // The stand-in's layer video is the generated test road's, which a player can read.
  EXPECT_EQ(quillmost::json::read_whole_file(to / "hill" / "hill" / "layers.mp4"),
            quillmost::json::read_whole_file(QUILLMOST_TEST_ROAD_LAYERS));
}

// For entries that need no special executors: a folder of its own, baked with the default set-up.
void bakes_to_a_package(const std::vector<std::string>& entry) {
  quillmost::testing::TempDir dir("bake-program");
  bakes_to_a_package(entry, BakeFolder(dir.path()));
}

TEST(FootageBakeProgram, BakesToAPackageAsQuillmostFootageBake) { bakes_to_a_package({QUILLMOST_PATH, "footage-bake"}); }
TEST(FootageBakeProgram, BakesToAPackageAsItsOwnExecutable) { bakes_to_a_package({FOOTAGE_BAKE_PATH}); }

// One executor on another machine (a real sshd on loopback, the same heavy
// stand-in there in a remote work folder) and one here: the far one is named
// first, so it gets the first unit of every stage it takes.
TEST(FootageBakeProgram, BakesOnAnSshAndALocalExecutorToAPackage) {
  // The fixture's server must be up before the folder is configured, since the far executor's
  // settings come from it.
  auto sshd = testing::LoopbackSshd::start();
  ASSERT_TRUE(sshd) << sshd.error().message();
  quillmost::testing::TempDir dir("bake-program");
  BakeFolder folder(dir.path());
  SshConfig far = (*sshd)->executor("far", (*sshd)->remote_work().string());
  far.reelsmith = {BakeFolder::heavy_stand_in()};
  // The near executor takes all six kinds listed here, so a stage the far one does not take still
  // has somewhere to run.
  folder.configure_executors({far, LocalConfig{.name = "near", .takes = {BakeStage::Reconstruct, BakeStage::Fuse,
                                                                         BakeStage::Layers, BakeStage::Privacy,
                                                                         BakeStage::Encode, BakeStage::Light}}});
  bakes_to_a_package({QUILLMOST_PATH, "footage-bake"}, folder);

  const auto state = state_beside(folder);
  for (BakeStage stage : footage::bake_stages) {
    EXPECT_TRUE(std::holds_alternative<footage::StageDone>(footage::stage_state(state, stage).state))
        << footage::stage_json_name(stage);
  }
  // Looking up an executor that recorded nothing gives an empty list, so a missing one fails the
  // comparison and does not crash the test.
  std::map<std::string, std::vector<std::string>> ran_on;  // executor -> kinds
  for (const auto& r : state.unit_records) ran_on[r.executor].push_back(std::string(footage::stage_json_name(r.kind)));
  // Far and near add up to the eight records of a full bake, four each. The two reconstruct units
  // are split, and privacy and both light runs stay near.
  EXPECT_EQ(ran_on["far"], (std::vector<std::string>{"reconstruct", "fuse", "layers", "encode"}));
  EXPECT_EQ(ran_on["near"], (std::vector<std::string>{"reconstruct", "privacy", "light", "light"}));
  // What ran far away ran in the remote store, and came back here.
  std::ifstream far_runs((*sshd)->remote_work() / "store" / "stand-in" / "runs.log");
  std::size_t far_count = 0;
  for (std::string line; std::getline(far_runs, line);) ++far_count;
  EXPECT_EQ(far_count, 4u);
  // The local log shows one of the two reconstruct units; the other is among the four lines
  // counted in the remote log.
  EXPECT_EQ(count_of(folder.runs(), "reconstruct "), 1u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(state.heavy_root.value_or("")) / "video" / "720" / "index.m3u8"));
}

// Three endings of the program: 1 for a bake that failed, 2 for a command line it cannot use, 0
// for a finished bake. Only the first two print a line with the program's prefix.
TEST(FootageBakeProgram, ExitCodesAndStatusLines) {
  quillmost::testing::TempDir dir("bake-program");
  BakeFolder folder(dir.path(), {"--deadlock"});
  const std::string prefix = "quillmost-footage-bake: ";
  ProgramRun run = run_program(with({FOOTAGE_BAKE_PATH}, folder, {}));
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.ends_with(prefix + "Failed { stage: Encode, reason: \"1 units wait on units that never finished\" }\n"))
      << run.err;

  // No bake starts here: the missing footage option is reported at once. The prefix is the same as
  // that of the separate executable, although this goes through the quillmost command.
  run = run_program({QUILLMOST_PATH, "footage-bake"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, prefix + "one of --footage and --footage-dir is required\n");

  // Takes the deadlock switch away again, so the folder that just failed can now be baked to the
  // end.
  folder.configure({});
  run = run_program(with({QUILLMOST_PATH, "footage-bake"}, folder, {}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find(prefix), std::string::npos) << run.err;

  // A unit that fails twice, with two retries: the bake is done.
  BakeFolder twice(dir.path() / "twice", {"--fail-unit", "fuse:2"}, 2);
  run = run_program(with({QUILLMOST_PATH, "footage-bake"}, twice, {}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find(prefix), std::string::npos) << run.err;
  // The first run and two retries make three, as in the test within this process, now through the
  // program.
  EXPECT_EQ(count_of(twice.runs(), "fuse "), 3u);
}

TEST(FootageBakeProgram, ABakeStoppedMidwayResumesWithItsFinishedUnits) {
  quillmost::testing::TempDir dir("bake-program");
  BakeFolder folder(dir.path(), {"--silent", "fuse"});
  // The entry is empty because the program is named separately, so only the options are wanted
  // from `with`.
  process::Command c{.program = FOOTAGE_BAKE_PATH, .args = with({}, folder, {})};
  c.stderr_to = process::Output::null();
  auto runner = process::Child::spawn(c);
  ASSERT_TRUE(runner.has_value());
  const fs::path silent = folder.store / "stand-in" / "silent.pid";
  // Waits up to 400 times 25 ms, 10 seconds in all, for the fuse unit to begin. The ASSERT that
  // follows tells a timeout from a start.
  for (int i = 0; i < 400 && !fs::exists(silent); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(silent));
  // SIGKILL gives the runner no chance to clean up, so neither the lock's destructor nor a failure
  // record can run. That is why the lock file is still there and Fuse still reads as running
  // further down.
  runner->kill(SIGKILL);
  runner->wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream pid_file(silent);
  pid_t stand_in = 0;
  pid_file >> stand_in;
  ASSERT_GT(stand_in, 0);
  ::kill(stand_in, SIGKILL);

  const auto stopped = state_beside(folder);
  EXPECT_TRUE(std::holds_alternative<footage::StageDone>(footage::stage_state(stopped, BakeStage::Reconstruct).state));
  EXPECT_TRUE(std::holds_alternative<footage::StageRunning>(footage::stage_state(stopped, BakeStage::Fuse).state));
  EXPECT_TRUE(fs::exists(folder.root / "route" / "hill.bake.lock"));

  // The switch is dropped but the store, state and leftover lock stay. The lock names a process
  // that has ended, so the next bake takes it over.
  folder.configure({});
  const ProgramRun resumed = run_program(with({QUILLMOST_PATH, "footage-bake"}, folder, {}));
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  const auto runs = folder.runs();
  // Two in total, both from the stopped bake: the resumed one found the finished reconstruct units
  // and did not run them again.
  EXPECT_EQ(count_of(runs, "reconstruct "), 2u);
  EXPECT_EQ(count_of(runs, "fuse "), 2u);  // the silent run, and the one that finished
}

}  // namespace
}  // namespace quillmost::footage_bake
