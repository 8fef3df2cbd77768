// The rehearsal's command line, its handling of the session server child, and
// the program itself run briefly on the virtual devices.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/process.hpp"
#include "tools/rehearsal/options.hpp"
#include "tools/rehearsal/server_process.hpp"

namespace quillmost::rehearsal {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Lets the tests write a braced list of strings. The vector lives through the call, and Options
// keeps its own copy of the path.
std::expected<Options, RehearsalError> parse(std::vector<std::string> args) { return parse_options(args); }

TEST(RehearsalOptions, ReadsWhatIsGivenAndKeepsTheDefaults) {
  // Comparing with a plain Options also fails when parse gave an error, so this line needs no
  // separate check.
  EXPECT_EQ(parse({}), Options{});
  // 12 and, below, 3600 are the two ends of the accepted range, and both belong to it.
  const auto both = parse({"--seconds", "12", "--session-server", "/opt/server"});
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->seconds, 12s);
  EXPECT_EQ(both->session_server, "/opt/server");
  EXPECT_EQ(parse({"--seconds", "3600"})->seconds, 3600s);
  EXPECT_TRUE(parse({"--help"})->help);
}

TEST(RehearsalOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages are compared whole, so a change of wording or limits in the parser must be repeated
  // here. 11 and 3601 lie one step outside the range, while the twenty-digit number fails earlier,
  // by overflowing the 64-bit parse. The last case shows that a bare number is not taken as the
  // seconds.
  const std::vector<Case> cases{
      {{"--seconds"}, "--seconds needs a value"},
      {{"--seconds", "11"}, "--seconds needs a whole number from 12 to 3600, not \"11\""},
      {{"--seconds", "3601"}, "--seconds needs a whole number from 12 to 3600, not \"3601\""},
      {{"--seconds", "-20"}, "--seconds needs a whole number from 12 to 3600, not \"-20\""},
      {{"--seconds", "12s"}, "--seconds needs a whole number from 12 to 3600, not \"12s\""},
      {{"--seconds", ""}, "--seconds needs a whole number from 12 to 3600, not \"\""},
      {{"--seconds", "99999999999999999999"},
       "--seconds needs a whole number from 12 to 3600, not \"99999999999999999999\""},
      {{"--session-server"}, "--session-server needs a value"},
      {{"--session-server", ""}, "--session-server needs a path"},
      {{"--fast"}, "unknown option \"--fast\""},
      {{"20"}, "unknown option \"20\""},
  };
  for (const Case& c : cases) {
    const auto got = parse(c.args);
    // Must stop the test here, because reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(got) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(RehearsalServer, ReadsOnlyAWholePortLine) {
  EXPECT_EQ(port_of_line("tcp_port=47878"), 47878);
  EXPECT_EQ(port_of_line("tcp_port=1"), 1);
  // 65536 is one more than 16 bits can hold, and "-1" fails because parsing into an unsigned
  // number takes no minus sign. The leading space in " tcp_port=80" shows that the prefix has to
  // open the line.
  for (const char* line : {"tcp_port=", "tcp_port=0", "tcp_port=65536", "tcp_port=12x", "tls_port=443", "ready",
                           " tcp_port=80", "tcp_port=-1"}) {
    EXPECT_EQ(port_of_line(line), std::nullopt) << line;
  }
}

// Four ways for start to fail: the program cannot be spawned, its output ends early, it says ready
// without a port, or the time runs out. Shell one-liners play the server, so each ending is
// reached on purpose.
TEST(RehearsalServer, SaysWhyTheServerIsNotRunning) {
  const auto missing = ServerProcess::start("/nonexistent/quillmost-session-server", {}, 2000ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "could not start the session server /nonexistent/quillmost-session-server: No such file or directory");

  // A port alone is not enough. The shell exits without printing "ready", so the reader meets the
  // end of the output and the collected status 3 goes into the message.
  const auto exits = ServerProcess::start("/bin/sh", {"-c", "echo tcp_port=5; exit 3"}, 2000ms);
  ASSERT_FALSE(exits);
  EXPECT_EQ(exits.error().message(), "the session server exited before it was ready (exit status: 3)");

  // exec puts sleep in the shell's place under the same pid, so killing the child ends the sleep
  // itself and not just a shell in front of it.
  const auto portless = ServerProcess::start("/bin/sh", {"-c", "echo ready; exec sleep 30"}, 2000ms);
  ASSERT_FALSE(portless);
  EXPECT_EQ(portless.error().message(), "the session server said it was ready without saying its port");

  // A server that never gets ready is not left running.
  const auto silent = ServerProcess::start("/bin/sh", {"-c", "echo tcp_port=5; exec sleep 30"}, 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "the session server was not ready within 300 ms");
}

TEST(RehearsalServer, StartsAndStopsTheStandIn) {
  // Port 0 lets the system pick a free port, so the test cannot collide with a server that is
  // already running; the number chosen comes back in the port line.
  auto server = ServerProcess::start(SESSION_SERVER_PATH, {"--port", "0"}, 10000ms);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_GT(server->port(), 0);
  // Kept before stopping, so that the waitpid below asks about this process whatever pid() answers
  // afterwards.
  const pid_t pid = server->pid();
  // It stops on SIGTERM, by its own handler or (just after start) by the signal.
  const std::string ended = server->stop();
  EXPECT_THAT(ended, ::testing::AnyOf("exit status: 0", "signal: 15"));
  EXPECT_EQ(server->stop(), ended);
  int status = 0;
  // -1 means the pid is no longer a child of this process. 0 would mean it still runs, and the pid
  // itself would mean it had been left uncollected.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // already collected
}

TEST(RehearsalServer, KillsAServerThatIgnoresTheRequestToStop) {
  // An ignored signal stays ignored across exec, so the sleep disregards SIGTERM as the shell did.
  // The trap is set before "ready" is printed, so stop cannot get in ahead of it.
  auto server = ServerProcess::start("/bin/sh", {"-c", "trap '' TERM; echo tcp_port=9; echo ready; exec sleep 30"},
                                     2000ms);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(server->stop(200ms), "signal: 9");
}

// An exit_code of -1 stands for a run that gave no exit code, which no test expects.
struct ProgramRun {
  int exit_code = -1;
  std::string output;  // standard output, then standard error
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the built program and gathers what the tests look at. Passing an environment replaces the
// default one whole, so a test that does so has to set QUILLMOST_BLUETOOTH itself.
ProgramRun run_rehearsal(std::vector<std::string> arguments,
                         Environment environment = {{"QUILLMOST_BLUETOOTH", "virtual"}}) {
  auto finished = process::run(
      process::Command{.program = REHEARSAL_PATH, .args = std::move(arguments), .environment = std::move(environment)},
      60s);
  ProgramRun run;
  if (!finished) {
    // The reason travels as the output, so the tests' failure messages show it beside the exit
    // code of -1.
    run.output = finished.error().message();
    return run;
  }
  run.exit_code = finished->status.code().value_or(-1);
  // The streams are joined one after the other, so the order of lines between the two is lost and
  // tests should not rely on it.
  run.output = finished->out + finished->err;
  return run;
}

TEST(RehearsalProgram, RidesTheVirtualDevicesAndTheSessionServer) {
  // 12 seconds is the shortest run the options accept.
  const ProgramRun run = run_rehearsal({"--seconds", "12"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Each text is searched for on its own, so this shows that every step was reported but not in
  // which order.
  for (const char* expected : {
           "found trainer: Zembrane Virtual Trainer",
           "paired the trainer Zembrane Virtual Trainer",
           "paired the heart-rate strap Zembrane Virtual HRM",
           "paired the shifter Click (right)",
           "trainer: holding 200 W (ERG)",
           "trainer: riding a 4.0 % gradient",
           "shifter: pressed",
           "session: joined as rider",
           "workout: block 1/",
           "ERG target",
           "released the trainer",
           "session server stopped (exit status: 0)",
           "rehearsal finished: every step worked",
       }) {
    EXPECT_THAT(run.output, HasSubstr(expected));
  }
  // Readings and heart rates came in, and the session answered with snapshots.
  EXPECT_THAT(run.output, ::testing::ContainsRegex("trainer: [1-9][0-9]* W, [1-9][0-9]* rpm, [0-9.]+ km/h; heart rate: "
                                                   "[0-9]+ bpm"));
  EXPECT_THAT(run.output, ::testing::ContainsRegex("session: left after [1-9][0-9]* snapshots and [1-9][0-9]* Input"));
}

TEST(RehearsalProgram, FailsWithTheReasonAndStillReleasesTheDevices) {
  // Only the server path is unusable; the default environment still supplies virtual devices, so
  // there is a trainer to release after the failure.
  const ProgramRun run = run_rehearsal({"--seconds", "12", "--session-server", "/nonexistent/server"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("rehearsal failed: could not start the session server /nonexistent/server: No "
                                    "such file or directory"));
  EXPECT_THAT(run.output, HasSubstr("released the trainer"));
}

TEST(RehearsalProgram, WithoutBluetoothSaysHowToRideTheVirtualDevices) {
  // The bus path does not exist, so the outcome is the same on machines with and without a
  // Bluetooth adapter.
  const ProgramRun run =
      run_rehearsal({"--seconds", "12"},
                    {{"QUILLMOST_BLUETOOTH", "bluez"}, {"QUILLMOST_BLUEZ_BUS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("rehearsal failed: could not search for devices: No Bluetooth adapter available "
                                    "(QUILLMOST_BLUETOOTH=virtual rides the virtual devices instead)"));
}

TEST(RehearsalProgram, RefusesAWrongOptionWithTheUsage) {
  const ProgramRun run = run_rehearsal({"--seconds", "ten"});
  // 2 marks a mistake on the command line, apart from the 1 of a rehearsal that started and
  // failed.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.output, HasSubstr("quillmost-rehearsal: --seconds needs a whole number from 12 to 3600, not \"ten\""));
  EXPECT_THAT(run.output, HasSubstr("usage: quillmost-rehearsal"));
}

}  // namespace
}  // namespace quillmost::rehearsal
