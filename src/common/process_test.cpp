/*
 * Starts real programs such as sh, cat, wc and sleep, so the checks rest on what the system does
 * with actual processes. Tests that need just the result go through finish(), which runs a command
 * to its end and hands back its status and captured output; those that act on a running child call
 * Child::spawn and hold the Child themselves. Piped output is then read through a LineReader, line
 * by line up to a deadline. Environment variables and signal handling belong to the whole test
 * process, so a test that changes them undoes that before it ends.
 */
#include "common/process.hpp"

#include "common/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmost::process {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Command sh(std::string script) { return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

// A command that cannot be run fails the test here but still yields a value, so callers read its
// fields without a check. The wait status 0xff00 carries exit code 255, which does not pass for a
// success.
Finished finish(Command command) {
  auto done = run(std::move(command), 10s);
  EXPECT_TRUE(done) << done.error().message();
  return done ? *done : Finished{ExitStatus::from_wait_status(0xff00), "", ""};
}

TEST(ProcessExitStatus, SaysHowTheChildEnded) {
  struct Case {
    std::string script;
    std::string text;
    bool success;
  };
  // $$ is the shell's own pid, so the shell itself dies by the signal: 9 for KILL, 15 for TERM.
  // 255 is the largest exit code a wait status carries.
  for (const Case& c : std::vector<Case>{{"exit 0", "exit status: 0", true},
                                         {"exit 1", "exit status: 1", false},
                                         {"exit 255", "exit status: 255", false},
                                         {"kill -9 $$", "signal: 9", false},
                                         {"kill -TERM $$", "signal: 15", false}}) {
    const Finished done = finish(sh(c.script));
    EXPECT_EQ(done.status.text(), c.text) << c.script;
    EXPECT_EQ(done.status.success(), c.success) << c.script;
  }
}

TEST(ProcessRun, KeepsOutputAndErrorApart) {
  // The error line falls between two output lines, so a merged stream would show up in either
  // text.
  const Finished done = finish(sh("echo out; echo err >&2; echo more"));
  EXPECT_EQ(done.out, "out\nmore\n");
  EXPECT_EQ(done.err, "err\n");
  EXPECT_EQ(done.status.code(), 0);
}

TEST(ProcessRun, PassesArgumentsAsTheyStandWithoutAShell) {
  // printf repeats its format until the arguments run out: six arguments after the format give six
  // bars, and the empty last one shows as the doubled bar at the end. A shell in between would
  // have expanded $HOME, the star and the backquotes.
  const std::vector<std::string> args{"%s|", "$HOME", "a b", ";", "*", "`id`", ""};
  const Finished done = finish(Command{.program = "printf", .args = args});
  EXPECT_EQ(done.out, "$HOME|a b|;|*|`id`||");
}

TEST(ProcessRun, StartsInTheWorkingFolderWithTheAddedEnvironment) {
  const TempDir folder("quillmost-process");
  ::setenv("QUILLMOST_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("QUILLMOST_PROCESS_TEST_REPLACED", "old", 1);
  Command command = sh("pwd; echo $QUILLMOST_PROCESS_TEST_KEPT $QUILLMOST_PROCESS_TEST_REPLACED $QUILLMOST_PROCESS_TEST_NEW");
  command.working_folder = folder.path();
  // Together with KEPT this covers three cases: a variable inherited untouched, one inherited but
  // overridden, and one the parent does not have.
  command.environment = {{"QUILLMOST_PROCESS_TEST_REPLACED", "new"}, {"QUILLMOST_PROCESS_TEST_NEW", "added"}};
  const Finished done = finish(command);
  // The temporary folder may lie behind a symbolic link; canonical() resolves it to match the
  // physical path the shell reports.
  EXPECT_EQ(done.out, std::filesystem::canonical(folder.path()).string() + "\nkept new added\n");
  ::unsetenv("QUILLMOST_PROCESS_TEST_KEPT");
  ::unsetenv("QUILLMOST_PROCESS_TEST_REPLACED");
}

TEST(ProcessSpawn, SaysWhyAProgramDoesNotStart) {
  struct Case {
    Command command;
    std::string message;
  };
  // /bin/sh exists, so the missing folder alone makes this start fail, though the message names
  // the program.
  Command in_missing_folder = sh("exit 0");
  in_missing_folder.working_folder = "/nonexistent/folder";
  Command unwritable_output = sh("exit 0");
  unwritable_output.stdout_to = Output::file("/nonexistent/folder/out.log");
  const std::vector<Case> cases{
      {Command{.program = "/nonexistent/quillmost-x"}, "could not start /nonexistent/quillmost-x: No such file or directory"},
      {Command{.program = "quillmost-no-such-program"},
       "could not start quillmost-no-such-program: No such file or directory"},
      {Command{.program = "/etc/passwd"}, "could not start /etc/passwd: Permission denied"},
      {Command{.program = ""}, "could not start : No such file or directory"},
      {in_missing_folder, "could not start /bin/sh: No such file or directory"},
      {unwritable_output, "could not set up the output of /bin/sh: No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto child = Child::spawn(c.command);
    // A child that did start has no error to read, so the test must stop before error() is called.
    ASSERT_FALSE(child) << c.message;
    EXPECT_EQ(child.error().message(), c.message);
  }
}

TEST(ProcessSpawn, FindsABareNameInThePath) {
  const Finished done = finish(Command{.program = "sh", .args = {"-c", "echo found"}});
  EXPECT_EQ(done.out, "found\n");
  EXPECT_EQ(find_in_path("sh").value_or("").filename(), "sh");
  EXPECT_EQ(find_in_path("quillmost-no-such-program"), std::nullopt);
  EXPECT_EQ(find_in_path("/bin/sh"), std::nullopt);  // a path is not a name to look up
  // The parent's PATH still leads to sh. The failure shows that a bare name is looked up in the
  // PATH the command sets for its child.
  Command elsewhere{.program = "sh", .args = {"-c", "exit 0"}, .environment = {{"PATH", "/nonexistent"}}};
  EXPECT_FALSE(Child::spawn(elsewhere));
}

TEST(ProcessSpawn, PassesOnlyTheDescriptorsItIsToldTo) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // without close-on-exec, as a careless library would
  // Descriptors 0 to 2 are the standard streams, which the child has in any case, so the probe
  // would prove nothing with them.
  ASSERT_GE(leaky, 3);
  // The test exits with 0 when that descriptor is open in the child and with 1 when it is not.
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaky) + " ]";
  EXPECT_EQ(finish(sh(probe)).status.code(), 1);
  Command keeping = sh(probe);
  keeping.keep_fds = {leaky};
  EXPECT_EQ(finish(keeping).status.code(), 0);
  ::close(leaky);
}

TEST(ProcessSpawn, StartsWithDefaultSignalHandling) {
  // An ignored SIGPIPE in the parent must not make the child ignore it too.
  struct sigaction ignore {}, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  // An ignored signal stays ignored across exec. Without a reset the kill would do nothing and the
  // shell would go on to exit 0.
  const Finished done = finish(sh("kill -PIPE $$; exit 0"));
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(done.status.text(), "signal: 13");
}

TEST(ProcessChild, TalksThroughItsPipes) {
  Command cat{.program = "cat", .stdin_from = Input::Pipe, .stdout_to = Output::pipe()};
  auto child = Child::spawn(cat);
  ASSERT_TRUE(child) << child.error().message();
  const std::string text = "one\ntwo\n";
  // Eight bytes fit in the pipe's buffer, so one write takes them all.
  ASSERT_EQ(::write(child->stdin_fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // cat reads to the end of its input; left open, it would keep cat running, and neither Closed
  // nor the exit status would come.
  child->close_stdin();
  LineReader lines(child->stdout_fd());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  EXPECT_EQ(lines.next(deadline), "one");
  EXPECT_EQ(lines.next(deadline), "two");
  EXPECT_EQ(lines.next(deadline), std::unexpected(LineReader::End::Closed));
  EXPECT_EQ(child->wait().text(), "exit status: 0");
}

// The first child's output feeds the second's input; once we close our end
// of it, the second reads to the first's end and the first is the only writer.
TEST(ProcessChild, OneChildReadsAnothersOutputOrAFile) {
  Command first = sh("printf 'a\\nb\\n'");
  first.stdout_to = Output::pipe();
  auto writer = Child::spawn(first);
  ASSERT_TRUE(writer) << writer.error().message();
  Command second{.program = "wc", .args = {"-l"}, .stdin_from = Input::Descriptor,
                 .stdin_descriptor = writer->stdout_fd(), .stdout_to = Output::pipe()};
  auto reader = Child::spawn(second);
  ASSERT_TRUE(reader) << reader.error().message();
  writer->close_stdout();
  EXPECT_EQ(writer->stdout_fd(), -1);
  LineReader lines(reader->stdout_fd());
  EXPECT_EQ(lines.next(std::chrono::steady_clock::now() + 10s), "2");
  EXPECT_TRUE(writer->wait().success());
  EXPECT_TRUE(reader->wait().success());

  // The running test binary is sure to be there and not empty, so it serves as a regular file for
  // input.
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  Command count{.program = "wc", .args = {"-c"}, .stdin_from = Input::Descriptor, .stdin_descriptor = file};
  const auto counted = finish(count);
  ::close(file);
  EXPECT_GT(std::atoll(counted.out.c_str()), 0);
  // Input::Descriptor without a descriptor is refused at the start.
  Command missing{.program = "wc", .stdin_from = Input::Descriptor};
  EXPECT_FALSE(Child::spawn(missing));
}

TEST(ProcessChild, WaitsKillsAndTerminates) {
  auto sleeper = Child::spawn(Command{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper) << sleeper.error().message();
  // Neither a poll nor a wait that runs out ends the child.
  EXPECT_EQ(sleeper->try_wait(), std::nullopt);
  EXPECT_EQ(sleeper->wait_for(30ms), std::nullopt);
  EXPECT_TRUE(is_alive(sleeper->pid()));
  sleeper->kill(SIGKILL);
  EXPECT_EQ(sleeper->wait().text(), "signal: 9");
  // The kernel hands out a collected child's status once, yet asking again must give the same
  // answer.
  EXPECT_EQ(sleeper->try_wait()->text(), "signal: 9");
  EXPECT_FALSE(is_alive(sleeper->pid()));

  auto polite = Child::spawn(Command{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(polite);
  // sleep dies of SIGTERM at once, so 15 rather than 9 shows that the grace was enough.
  EXPECT_EQ(polite->terminate(5s).text(), "signal: 15");

  // A child that ignores SIGTERM is killed once the grace is over.
  Command stubborn = sh("trap '' TERM; echo ready; while :; do sleep 1; done");
  stubborn.stdout_to = Output::pipe();
  auto deaf = Child::spawn(stubborn);
  ASSERT_TRUE(deaf);
  LineReader lines(deaf->stdout_fd());
  // The trap is in place once "ready" arrives. A SIGTERM sent earlier could end the shell with
  // signal 15.
  ASSERT_EQ(lines.next(std::chrono::steady_clock::now() + 10s), "ready");
  EXPECT_EQ(deaf->terminate(100ms).text(), "signal: 9");
  EXPECT_EQ(deaf->terminate(100ms).text(), "signal: 9");  // asking again answers the same ending
}

// With SIGCHLD ignored the child is reaped unseen: its end is reported as a
// failure, as wait() reports it, never as a child still running.
TEST(ProcessChild, AChildThatCannotBeAskedAboutHasEndedAsAFailure) {
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  auto child = Child::spawn(Command{.program = "true"});
  std::optional<ExitStatus> status;
  // No assertion may return from the test before SIGCHLD is restored, or later tests would run
  // with it ignored.
  if (child) status = child->wait_for(5s);
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(status) << "still running by its account";
  EXPECT_EQ(status->text(), "exit status: 127");
  EXPECT_EQ(child->try_wait(), status);
}

TEST(ProcessChild, ADroppedChildDoesNotOutliveItsOwner) {
  pid_t pid = -1;
  {
    auto sleeper = Child::spawn(Command{.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(sleeper);
    pid = sleeper->pid();
    // Declared later, `moved` is destroyed first, and the sleep must end with it instead of
    // running its 30 seconds.
    Child moved = std::move(*sleeper);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_FALSE(is_alive(pid));  // killed and collected: not even a zombie
}

TEST(ProcessRun, KillsAChildThatOutlivesTheLimit) {
  // exec puts sleep in the shell's place, so the kill reaches the sleep itself and no grandchild
  // is left holding the output open.
  const auto done = run(sh("echo started; exec sleep 30"), 200ms);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "/bin/sh did not end: still running after 200 ms");
}

TEST(ProcessLineReader, SaysWhyThereIsNoLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader lines(fds[0], 8);
  // The write end is still open and nothing was written, so this is a timeout and not a close.
  EXPECT_EQ(lines.next(std::chrono::steady_clock::now() + 20ms), std::unexpected(LineReader::End::TimedOut));
  ASSERT_EQ(::write(fds[1], "short\npart", 10), 10);
  EXPECT_EQ(lines.next(std::chrono::steady_clock::now() + 1s), "short");
  // "part" is left over from the first write; with these 12 bytes the unfinished line has 16, past
  // the limit of 8.
  ASSERT_EQ(::write(fds[1], "way too long", 12), 12);
  EXPECT_EQ(lines.next(std::chrono::steady_clock::now() + 1s), std::unexpected(LineReader::End::TooLong));
  ::close(fds[1]);
  LineReader ended(fds[0]);
  EXPECT_EQ(ended.next(std::chrono::steady_clock::now() + 1s), std::unexpected(LineReader::End::Closed));
  ::close(fds[0]);
}

TEST(ProcessIsAlive, KnowsOursAndNoOne) {
  EXPECT_TRUE(is_alive(::getpid()));
  EXPECT_TRUE(is_alive(1));  // not ours to signal, but there
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a bare
  // probe could succeed though neither names a process.
  EXPECT_FALSE(is_alive(0));
  EXPECT_FALSE(is_alive(-1));
}

}  // namespace
}  // namespace quillmost::process
