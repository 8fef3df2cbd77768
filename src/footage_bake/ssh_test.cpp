#include "footage_bake/ssh.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"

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
  ASSERT_TRUE(c) << c.error();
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

}  // namespace
}  // namespace quillmost::footage_bake
