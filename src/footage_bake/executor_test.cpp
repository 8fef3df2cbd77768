/*
 * Checks how the heavy tool's command lines are built, how a finished child's exit status and
 * output become a unit outcome, and how its pipe is read. The pure functions are driven by tables
 * of cases. The executor tests go through the whole path instead: a shell script stands in for the
 * tool, `start` launches it as a real child, and `wait_for` polls until it has ended. They
 * therefore need a POSIX system with `/bin/sh`.
 */
#include "footage_bake/executor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/testing/temp_dir.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

using Kind = UnitOutcome::Kind;

TEST(UnitOutcome, LastLinesRefusalsAndStatuses) {
  struct Case {
    std::uint32_t code;
    std::string out, err;
    Kind kind;
    std::string text;
  };
  // The prefix is dropped only as the exact text "refused: " at the very start: "refused:x" lacks
  // the space and " refused: a" starts with one, so both are kept whole. Standard error is used
  // only when standard output holds nothing but white space, which is why "last" beats "later
  // error" while "\n\n" gives way to "boom". The "\r" of "tail\r" stays because no "\n" follows
  // it.
  const std::vector<Case> cases = {
      {0, "anything", "", Kind::Done, ""},
      {3, "", "", Kind::Failed, "L failed (exit code: 3): "},
      {2, "refused: no GPU here\n", "", Kind::Refused, "L refused: no GPU here"},
      {2, "refused:x\n", "", Kind::Refused, "L refused: refused:x"},
      {2, "short\n", "", Kind::Refused, "L refused: short"},
      {2, "refused: ", "", Kind::Refused, "L refused: "},
      {2, " refused: a\n", "", Kind::Refused, "L refused:  refused: a"},
      {1, "first\nlast\r\n  \n\t\n", "later error\n", Kind::Failed, "L failed (exit code: 1): last"},
      {1, "\n\n", "boom\n", Kind::Failed, "L failed (exit code: 1): boom"},
      {1, "tail\r", "", Kind::Failed, "L failed (exit code: 1): tail\r"},
      {0x80000003u, "", "crash", Kind::Failed, "L failed (exit code: 0x80000003): crash"},
  };
  for (const auto& c : cases) {
    auto o = unit_outcome("L", c.code, exit_code_text(c.code), c.out, c.err);
    EXPECT_EQ(o.kind, c.kind) << c.out;
    EXPECT_EQ(o.text, c.text) << c.out;
  }
}

TEST(HeavyToolCommand, ArgumentsInOrderAndNoShell) {
  HeavyTool tool{{"python3", "-m", "reelsmith"}, "/work"};
  // The recipe value holds shell syntax on purpose: it must arrive as one unchanged argument,
  // which it would not if a shell split the line.
  auto c = heavy_tool_command(tool, "plan", {"--recipe", "r; rm -rf /"});
  EXPECT_EQ(c.program, "python3");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-m", "reelsmith", "plan", "--recipe", "r; rm -rf /"}));
  EXPECT_EQ(c.working_folder, "/work");
  // The flag is written even when there are no parts, so the tool sees an empty list rather than a
  // missing option.
  EXPECT_EQ(footage_args({}), (std::vector<std::string>{"--footage"}));

  LocalExecutorSettings s{.name = "here", .takes = {BakeStage::Light, BakeStage::Fuse}, .tool = {{"rs"}, {}},
                          .store = "/store", .footage = {"a.mp4", "b.mp4"}, .heavy_args = {"--h"},
                          .light_args = {"--l"}, .cpus = 4};
  LocalExecutor executor(s);
  WorkUnit light{.kind = BakeStage::Light, .key = "k", .what = "w", .manifest = "units/k.json"};
  auto lc = executor.unit_command(light);
  // The command here is the single word "rs", which becomes the program, so the arguments begin
  // directly with the sub-command.
  EXPECT_EQ(lc.args, (std::vector<std::string>{"unit", "/store/units/k.json", "--store", "/store", "--footage", "a.mp4",
                                               "b.mp4", "--l"}));
  EXPECT_EQ(lc.environment, (std::vector<std::pair<std::string, std::string>>{{"REELSMITH_CPUS", "4"}}));
  WorkUnit fuse = light;
  fuse.kind = BakeStage::Fuse;
  // Only the kind differs from the light unit, so this shows that the kind picks between the light
  // and heavy extra arguments.
  EXPECT_EQ(executor.unit_command(fuse).args.back(), "--h");
  EXPECT_FALSE(executor.takes(BakeStage::Encode));
}

// A heavy tool made of a shell script, for the tests only: "$1" is "unit".
LocalExecutor scripted(const std::string& script) {
  // `sh -c` takes the word after the script as `$0`. The extra "sh" fills that place; without it
  // "unit" would be taken as `$0` and be missing from `$*`.
  return LocalExecutor({.name = "here", .takes = {BakeStage::Fuse}, .tool = {{"/bin/sh", "-c", script, "sh"}, {}},
                        .store = "/store"});
}

// Polls every 5 ms for at most 2000 rounds, about 10 seconds, then answers a default outcome so
// that a stuck child cannot hang the test run.
UnitOutcome wait_for(RunningUnit& unit) {
  for (int i = 0; i < 2000; ++i) {
    auto o = unit.poll();
    if (o.kind != Kind::Running) return o;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

TEST(LocalExecutor, RunsAChildAndReadsItsOutcome) {
  WorkUnit unit{.kind = BakeStage::Fuse, .key = "k", .what = "part 1", .manifest = "units/k.json"};
  {
    auto running = scripted("echo \"args: $*\"; echo 'refused: not today' >&2; exit 2").start(unit);
    ASSERT_TRUE(running);
    auto o = wait_for(**running);
    EXPECT_EQ(o.kind, Kind::Refused);
    // Standard output's last line wins over standard error's.
    EXPECT_EQ(o.text, "reelsmith fuse part 1 refused: args: unit /store/units/k.json --store /store --footage");
  }
  {
    auto running = scripted("printf 'ok\\n'; exit 0").start(unit);
    ASSERT_TRUE(running);
    EXPECT_EQ(wait_for(**running).kind, Kind::Done);
  }
  {
    // `exec` turns the shell itself into the sleep, so the kill reaches the sleeping process and
    // leaves no grandchild holding the output pipe open.
    auto running = scripted("exec sleep 30").start(unit);
    ASSERT_TRUE(running);
    EXPECT_EQ((*running)->poll().kind, Kind::Running);
    (*running)->stop();
    // A single poll right after `stop` must already tell the end; signal 9 shows that the child
    // was killed, not asked to leave.
    auto o = (*running)->poll();
    EXPECT_EQ(o.kind, Kind::Failed);
    EXPECT_EQ(o.text, "reelsmith fuse part 1 failed (signal: 9): ");
  }
  // A program that cannot be run is an error of `start` itself, so there is no unit to poll.
  auto missing = LocalExecutor({.name = "x", .tool = {{"/nonexistent/reelsmith"}, {}}}).start(unit);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("could not start reelsmith fuse part 1: "))
      << missing.error().message();
}

// A unit whose end cannot be asked for (SIGCHLD ignored, the child reaped
// unseen) fails instead of being polled as running for good.
TEST(LocalExecutor, AUnitWhoseEndCannotBeToldFails) {
  // Has to be in place before the child starts: with SIGCHLD ignored the system reaps the child
  // itself, and its real exit code 0 is lost.
  testing::IgnoredChildSignals ignored;
  WorkUnit unit{.kind = BakeStage::Fuse, .key = "k", .what = "part 1", .manifest = "units/k.json"};
  auto running = scripted("exit 0").start(unit);
  ASSERT_TRUE(running);
  auto o = wait_for(**running);
  EXPECT_EQ(o.kind, Kind::Failed);
  EXPECT_EQ(o.text, "reelsmith fuse part 1 failed (exit code: 127): ");
}

TEST(ChildOutput, LinesCarriageReturnsAndInvalidText) {
  struct Case {
    std::string written;
    std::string captured;
  };
  // The 9000-character line is longer than the 8 KiB read buffer, so it must be joined from more
  // than one read. The invalid byte drops its own line and all after it, "later" included.
  const std::vector<Case> cases = {
      {"a\nb", "a\nb\n"},
      {"a\r\nb\rc\n", "a\nb\rc\n"},
      {"good\nbad\xff\nlater\n", "good\n"},
      {std::string(9000, 'x') + "\n", std::string(9000, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Writing from a second thread keeps the test independent of the pipe's capacity, and closing
    // the write end is what lets the reader reach its end.
    std::thread writer([&] {
      (void)!::write(fds[1], c.written.data(), c.written.size());
      ::close(fds[1]);
    });
    LastOutputClock clock;
    const auto before = clock.at;
    EXPECT_EQ(read_child_output(fds[0], "ssh-box: ", &clock), c.captured);
    // Equality is allowed because two readings of the steady clock may coincide.
    EXPECT_GE(clock.at, before);
    writer.join();
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace quillmost::footage_bake
