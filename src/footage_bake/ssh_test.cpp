#include "footage_bake/ssh.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::footage_bake {
namespace {

TEST(SshWords, QuotingAndHomePaths) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(remote_home_path("~"), "\"$HOME\"");
  EXPECT_EQ(remote_home_path("~/bake/store"), "\"$HOME\"'/bake/store'");
  EXPECT_EQ(remote_home_path("~other/x"), "'~other/x'");
  EXPECT_EQ(remote_home_path("/srv/bake"), "'/srv/bake'");
  EXPECT_EQ(remote_home_path(""), "''");
  const std::vector<std::string> paths = {"/a", "~/b", "c'd"};
  EXPECT_EQ(probe_script(paths, 5),
            "if [ -e '/a' ]; then echo 5; fi\nif [ -e \"$HOME\"'/b' ]; then echo 6; fi\n"
            "if [ -e 'c'\\''d' ]; then echo 7; fi\n");
  EXPECT_EQ(probe_script({}, 0), "");
}

// The quoted words reach a real shell unchanged, whatever they hold.
TEST(SshWords, AHostileWordStaysOneWordInARealShell) {
  const std::string hostile = "a'b\"c $(touch /tmp/never) `x` ; | & \\ \n*";
  auto run = process::run({.program = "/bin/sh", .args = {"-c", "printf '%s' " + shell_quote(hostile)}},
                          std::chrono::seconds(10));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, hostile);
}

TEST(SshCommand, FixedOptionsAfterTheConfiguredOnesAndHostsThatLookLikeOptionsRefused) {
  SshConfig s;
  s.name = "far";
  s.host = "rider@box";
  s.ssh_options = {"-p", "2222", "-i", "my key"};
  s.work = "~/bake//";
  auto c = ssh_command(s, "echo it's");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->program, "ssh");
  EXPECT_EQ(c->args, (std::vector<std::string>{"-p", "2222", "-i", "my key", "-o", "BatchMode=yes", "-o",
                                               "ConnectTimeout=15", "-o", "ServerAliveInterval=15", "-o",
                                               "ServerAliveCountMax=4", "rider@box", "exec sh -c 'echo it'\\''s'"}));
  for (const char* host : {"-oProxyCommand=touch /tmp/x", "", "box name", "box\n"}) {
    s.host = host;
    auto refused = ssh_command(s, "true");
    EXPECT_FALSE(refused) << host;
  }
  const std::string digest(64, 'a');
  EXPECT_EQ(remote_footage_path(s, digest, "GX010001.MP4"), "~/bake/footage/" + digest + "/GX010001.MP4");
  EXPECT_FALSE(remote_footage_path(s, digest, "../x"));
  EXPECT_FALSE(remote_footage_path(s, digest, "a/b"));
  EXPECT_FALSE(remote_footage_path(s, "ABC", "x.mp4"));
  EXPECT_FALSE(remote_footage_path(s, "", "x.mp4"));
}

TEST(SshLayout, TheWorkFolderLosesItsTrailingSlashes) {
  SshConfig s;
  const std::vector<std::pair<std::string, std::string>> stores = {
      {"~/bake/", "~/bake/store"}, {"/", "/store"}, {"bake", "bake/store"}, {"x//", "x/store"}};
  for (const auto& [work, store] : stores) {
    s.work = work;
    EXPECT_EQ(remote_store(s), store) << work;
  }
  s.work = "/w";
  EXPECT_EQ(remote_store_path(s, "units/k.json"), "/w/store/units/k.json");
  EXPECT_EQ(remote_pid_file(s, "k", "4711-0"), "/w/running/k-4711-0.pid");
  EXPECT_EQ(remote_footage_path(s, std::string(64, 'b'), "a.mp4"), "/w/footage/" + std::string(64, 'b') + "/a.mp4");
}

TEST(SshSettings, WhatRemoteToolsWouldReadAsAnOptionIsRefused) {
  SshConfig s;
  s.host = "box";
  s.work = "/srv/bake";
  EXPECT_TRUE(check_ssh_settings(s));
  s.work = "-rf";
  EXPECT_FALSE(check_ssh_settings(s));
  s.work = "bake";
  s.workdir = "--help";
  EXPECT_FALSE(check_ssh_settings(s));
  s.workdir = "w";
  s.host = "-oProxyCommand=x";
  EXPECT_FALSE(check_ssh_settings(s));
}

TEST(SshProbe, AnswersFromTheIndexesItReads) {
  const std::vector<std::pair<std::string, std::vector<bool>>> cases = {
      {"2\n0\n", {true, false, true}},
      {" 1 \n", {false, true, false}},
      {"+1\n", {false, true, false}},
      {"-1\nx\n7\n+\n-\n\n1x\n99999999999999999999999\n", {false, false, false}},
      {"", {false, false, false}},
  };
  for (const auto& [out, answer] : cases) EXPECT_EQ(probe_answer(out, 3), answer) << out;
}

TEST(SshSteps, FailureTextsNameTheStepStatusAndLastErrorLine) {
  const auto code = [](int c) { return process::ExitStatus::from_wait_status(c << 8); };
  EXPECT_EQ(step_failure_text("L", "sending the inputs", code(3), "first\nlast\r\n \n\n"),
            "L: sending the inputs failed (exit code: 3): last");
  EXPECT_EQ(step_failure_text("L", "looking for what is there", code(255), ""),
            "L: looking for what is there failed (exit code: 255): ");
  EXPECT_EQ(exit_status_text(process::ExitStatus::from_wait_status(9)), "signal: 9");
}

using namespace std::chrono_literals;

process::Child spawn_sh(const std::string& script) {
  auto child = process::Child::spawn({.program = "/bin/sh", .args = {"-c", script}});
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

TEST(SshSteps, WaitingEndsOnTheChildrenTheStopFlagOrSilence) {
  std::atomic<bool> stop{false};
  {
    // Ended children are finished even with the stop flag set.
    auto a = spawn_sh("exit 0");
    auto b = spawn_sh("exit 4");
    a.wait();
    b.wait();
    stop = true;
    process::Child* both[] = {&a, &b};
    auto statuses = wait_for_step(900, stop, both, nullptr);
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)[1].code(), 4);
  }
  {
    auto a = spawn_sh("exec sleep 30");
    process::Child* one[] = {&a};
    auto statuses = wait_for_step(900, stop, one, nullptr);
    EXPECT_EQ(statuses, std::unexpected(Stopped{false}));
    EXPECT_TRUE(a.try_wait());
  }
  stop = false;
  {
    auto a = spawn_sh("exec sleep 30");
    LastOutputClock clock;
    process::Child* one[] = {&a};
    auto statuses = wait_for_step(0.2, stop, one, &clock);
    EXPECT_EQ(statuses, std::unexpected(Stopped{true}));
    // Without a clock there is no silence watch.
    auto b = spawn_sh("exec sleep 0.4");
    process::Child* other[] = {&b};
    EXPECT_TRUE(wait_for_step(0.1, stop, other, nullptr));
  }
}

// The footage script itself, run by a local shell: a short stream never
// reaches the final name, a whole one does, and no temporary is left.
TEST(SshScripts, AFootageUploadCutShortNeverTakesTheFinalName) {
  quillmost::testing::TempDir dir;
  SshConfig s;
  s.name = "far";
  s.host = "box";
  s.work = (dir / "w").string();
  const std::string digest(64, 'c');
  const auto final_name = *remote_footage_path(s, digest, "GX010001.MP4");
  const auto script = [&](std::size_t size) { return footage_upload_script(final_name, "1-0", size); };
  std::ofstream(dir / "part") << "12345";
  const auto run = [&](std::size_t size) {
    const int fd = ::open((dir / "part").c_str(), O_RDONLY | O_CLOEXEC);
    process::Command c{.program = "/bin/sh", .args = {"-c", script(size)}, .stdin_from = process::Input::Descriptor,
                       .stdin_descriptor = fd};
    auto child = process::Child::spawn(c);
    ::close(fd);
    return child->wait().success();
  };
  EXPECT_FALSE(run(10));
  EXPECT_FALSE(std::filesystem::exists(final_name));
  EXPECT_TRUE(run(5));
  EXPECT_TRUE(std::filesystem::exists(final_name));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(final_name).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace quillmost::footage_bake
