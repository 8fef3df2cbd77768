/*
 * Checks the scheduler with scripted executors, a virtual clock and a recording book, while the
 * unit store works in a temporary folder. Tests register executors, script how the runs of a key
 * end, call schedule, then compare the order of starts, stops and book events. The book, script
 * log and run table belong to the fixture, so what one scenario leaves there is seen by the next
 * in the same test unless it is reset. The last test covers the frame-count parser alone.
 */
#include "footage_bake/scheduler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

using footage_bake::testing::RecordingBook;
using footage_bake::testing::ScriptedExecutor;
using footage_bake::testing::ScriptedRun;
using footage_bake::testing::ScriptLog;
using footage_bake::testing::VirtualBakeClock;
using Kind = UnitOutcome::Kind;

constexpr BakeStage R = BakeStage::Reconstruct;
constexpr BakeStage F = BakeStage::Fuse;
const std::vector<BakeStage> heavy = {R, F, BakeStage::Layers, BakeStage::Privacy, BakeStage::Encode};

// The description is built before the key is moved away, so those two lines must keep their order.
// With no outputs given, the unit is never found made and has to run.
WorkUnit unit(std::string key, BakeStage kind, std::vector<std::string> outputs = {}, std::vector<std::string> needs = {}) {
  WorkUnit u;
  u.what = "part " + key;
  u.key = std::move(key);
  u.kind = kind;
  u.outputs = std::move(outputs);
  u.needs = std::move(needs);
  return u;
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() : store_(std::make_unique<UnitStore>(folder_.path())) {}

  // The order of these calls is the executors' order in the request, and so their priority for
  // work. Each gets a pointer to runs_, so a test may fill in the runs after creating the
  // executor.
  ScriptedExecutor& executor(std::string name, std::vector<BakeStage> takes) {
    executors_.push_back(std::make_unique<ScriptedExecutor>(std::move(name), std::move(takes), clock_, script_, &runs_));
    return *executors_.back();
  }

  // Rebuilds the pointer list on each call, because tests add and clear executors in between. The
  // request only views units, stages and pointers, which all outlive the blocking call.
  std::expected<void, SchedulerError> schedule(const std::vector<WorkUnit>& units,
                                               const std::vector<BakeStage>& stages = heavy, std::uint32_t retries = 1) {
    pointers_.clear();
    for (auto& e : executors_) pointers_.push_back(e.get());
    ScheduleRequest request{stages, units, pointers_, store_.get(), retries};
    return schedule_units(book_, request, clock_, log_);
  }

  void put(const std::string& relative, const std::string& text = "x") { ASSERT_TRUE(store_->write(relative, text)); }

  quillmost::testing::TempDir folder_{"scheduler"};
  std::unique_ptr<UnitStore> store_;
  VirtualBakeClock clock_;
  ScriptLog script_;
  std::map<std::string, std::vector<ScriptedRun>> runs_;
  std::vector<std::unique_ptr<ScriptedExecutor>> executors_;
  std::vector<Executor*> pointers_;
  RecordingBook book_;
  std::ostringstream log_;
};

// Both units are found made and the other three stages have no units, so all five close during
// preparation, before the loop could sleep.
TEST_F(SchedulerTest, EverythingInTheStoreMarksEveryStageDoneWithoutSleeping) {
  put("a.out");
  put("b.out");
  executor("here", heavy);
  ASSERT_TRUE(schedule({unit("a", R, {"a.out"}), unit("b", F, {"b.out"})}));
  EXPECT_EQ(clock_.sleeps(), 0u);
  EXPECT_TRUE(script_.starts.empty());
  EXPECT_EQ(book_.events, (std::vector<std::string>{"done reconstruct []", "done fuse []", "done layers []",
                                                    "done privacy []", "done encode []"}));
}

// While one runs b, c is still blocked, so two passes over it and takes d. Once b is done, c goes
// to one, the first idle executor. Fuse stays open after d because c is waiting, and lists two
// first because d started first.
TEST_F(SchedulerTest, DependenciesOrderTheRunsAndStagesCloseWithTheirExecutors) {
  put("a.out");
  executor("one", heavy);
  executor("two", heavy);
  // b reads a's output (made already), c needs b, d has no outputs so it always runs.
  std::vector<WorkUnit> units = {unit("a", R, {"a.out"}), unit("b", R, {"b.out"}), unit("c", F, {"c.out"}, {"b"}),
                                 unit("d", F)};
  units[1].inputs = {"a.out"};
  ASSERT_TRUE(schedule(units, {R, F}));
  EXPECT_EQ(script_.starts, (std::vector<std::string>{"one b", "two d", "one c"}));
  EXPECT_EQ(book_.events, (std::vector<std::string>{"running reconstruct", "running fuse", "unit b on one",
                                                    "done reconstruct [one]", "unit d on two", "unit c on one",
                                                    "done fuse [two, one]"}));
  EXPECT_NE(log_.str().find("bake runner: fuse part c on one\n"), std::string::npos) << log_.str();
}

TEST_F(SchedulerTest, RetriesPreferAnotherExecutorAndStopAfterTheLastAttempt) {
  executor("one", {R});
  executor("two", {R});
  runs_["a"] = {{1, Kind::Failed, "a failed (exit status: 1): boom"}, {1, Kind::Done, ""}};
  runs_["slow"] = {{5, Kind::Done, ""}};
  // "a" fails on one while two is busy with "slow"; it waits for two although one is free.
  ASSERT_TRUE(schedule({unit("a", R), unit("slow", R)}, {R}));
  EXPECT_EQ(script_.starts, (std::vector<std::string>{"one a", "two slow", "two a"}));
  EXPECT_NE(log_.str().find("bake runner: a failed (exit status: 1): boom; running it again\n"), std::string::npos);
  EXPECT_EQ(std::count(book_.events.begin(), book_.events.end(), "unit a on two"), 1);

  // Alone on one executor, a unit runs again there; with retries 1 the second failure ends the call.
  executors_.clear();
  script_ = {};
  executor("solo", {R});
  // The third run must not be reached: the second failure makes 2, above the 1 retry allowed.
  runs_["b"] = {{1, Kind::Failed, "first"}, {1, Kind::Failed, "second"}, {1, Kind::Done, ""}};
  runs_["c"] = {{100, Kind::Done, ""}};
  executor("other", {F});
  auto failed = schedule({unit("b", R), unit("c", F)}, {R, F}, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (SchedulerError{R, "second"}));
  EXPECT_EQ(script_.starts, (std::vector<std::string>{"solo b", "other c", "solo b"}));
  // b has already left the running list when stop_all runs, so only c is stopped.
  EXPECT_EQ(script_.stops, (std::vector<std::string>{"other c"})) << "the running unit is stopped";
}

// Five retries would allow five more runs, yet a single start is expected, since a refusal skips
// the failure count.
TEST_F(SchedulerTest, RefusalEndsAtOnceEvenWithRetriesLeft) {
  executor("one", {R});
  runs_["a"] = {{1, Kind::Refused, "reelsmith reconstruct part a refused: no GPU"}};
  auto refused = schedule({unit("a", R)}, {R}, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SchedulerError{R, "reelsmith reconstruct part a refused: no GPU"}));
  EXPECT_EQ(script_.starts.size(), 1u);
}

TEST_F(SchedulerTest, FailuresBeforeAnythingRuns) {
  // No executor for a stage.
  executor("one", {R});
  // Reconstruct has an executor, but a is not started either, because preparation checks all
  // waiting units first.
  auto none = schedule({unit("a", R), unit("b", F)});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            (SchedulerError{F, "no executor takes fuse units (part b): name one in the bake runner's configuration"}));
  EXPECT_TRUE(script_.starts.empty());
  // A start that fails stops what runs.
  executor("two", {R, F});
  executors_[1]->refuse_start = {"b"};
  runs_["a"] = {{50, Kind::Done, ""}};
  auto broken = schedule({unit("a", R), unit("b", F)});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (SchedulerError{F, "could not start reelsmith: b is broken"}));
  EXPECT_EQ(script_.stops, (std::vector<std::string>{"one a"}));
}

// A need that matches no unit's key keeps b's dependency count at 1 for good. The call still runs
// a to its end, then reports the stage of the first unit left waiting.
TEST_F(SchedulerTest, UnitsWaitingOnAKeyNobodyMakesAreADeadlock) {
  executor("one", heavy);
  auto stuck = schedule({unit("a", R), unit("b", F, {}, {"missing"})});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), (SchedulerError{F, "1 units wait on units that never finished"}));
  EXPECT_EQ(script_.starts, (std::vector<std::string>{"one a"}));
  // A cycle never starts at all.
  script_ = {};
  // x and y hold each other's count at 1, so the first pass starts nothing and the call ends
  // without a sleep.
  auto cycle = schedule({unit("x", R, {}, {"y"}), unit("y", R, {}, {"x"})});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), (SchedulerError{R, "2 units wait on units that never finished"}));
}

TEST_F(SchedulerTest, FractionsFromProgressFilesAndAHeartbeatEveryPass) {
  executor("one", {R});
  executor("two", {R});
  runs_["a"] = {{0.5, Kind::Done, ""}};
  runs_["b"] = {{3, Kind::Done, ""}};
  auto b = unit("b", R);
  b.progress = UnitProgress{"progress/b.txt", 200};
  put("progress/b.txt", "frame=10\nframe=50\r\nframe=\nnoise\n");
  ASSERT_TRUE(schedule({unit("a", R), b}, {R}));
  // a done (1) + b at 50 of 200 frames (0.25), over two units.
  ASSERT_FALSE(book_.fractions[R].empty());
  // a is finished by the first poll, which comes before the first heartbeat, so no lower fraction
  // is seen. In the last pass poll closes the stage before heartbeat runs, so no final 1 is seen
  // either.
  for (double f : book_.fractions[R]) EXPECT_DOUBLE_EQ(f, 0.625);
  EXPECT_EQ(book_.heartbeats.size(), clock_.sleeps());
  // A pass sleeps once for poll_interval, 500 ms, and beats once, which gives 0.5 s between beats.
  for (std::size_t i = 1; i < book_.heartbeats.size(); ++i) EXPECT_DOUBLE_EQ(book_.heartbeats[i] - book_.heartbeats[i - 1], 0.5);

  // A single unit without progress keeps the fraction it had.
  book_ = {};
  executors_.clear();
  executor("one", {F});
  runs_["c"] = {{2, Kind::Done, ""}};
  ASSERT_TRUE(schedule({unit("c", F)}, {F}));
  EXPECT_TRUE(book_.fractions[F].empty());
}

TEST_F(SchedulerTest, AFailedStateWriteIsLoggedAndTheBakeGoesOn) {
  executor("one", {R});
  book_.fail_writes = true;
  ASSERT_TRUE(schedule({unit("a", R)}, {R}));
  EXPECT_NE(log_.str().find("bake runner: writing x.bake.json: disk full\n"), std::string::npos);
}

// Both executors are idle and qualify, and the pass goes through them in request order. The unit
// has no outputs, so the record alone does not make it count as made, and starting it removes that
// record.
TEST_F(SchedulerTest, TheEarlierExecutorWinsATieAndOldRecordsAreRemoved) {
  put("records/a.json", "{}");
  executor("first", {R});
  executor("second", {R});
  ASSERT_TRUE(schedule({unit("a", R)}, {R}));
  EXPECT_EQ(script_.starts, (std::vector<std::string>{"first a"}));
  EXPECT_FALSE(store_->exists("records/a.json"));
}

// A line that does not parse is skipped in favour of an earlier one. The largest 64-bit number is
// accepted, while the next one overflows and leaves the 3 before it. Only one plus sign is
// dropped, so ++4 fails, and a space before frame= rules the line out.
TEST(LastFrameCount, Lines) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"", std::nullopt},
      {"frame=12\n", 12},
      {"frame=1\nframe=2", 2},
      {"frame=7\nframe= + \nframe=-\nframe=x\n", 7},
      {"frame=  +9  \r\n", 9},
      {"frame=18446744073709551615", 18446744073709551615ull},
      {"frame=3\nframe=18446744073709551616", 3},
      {"frame=++4", std::nullopt},
      {" frame=4", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(last_frame_count(text), count) << text;
}

}  // namespace
}  // namespace quillmost::footage_bake
