/*
 * Checks the building blocks of the SSH executor one at a time, without connecting to a host. The
 * first tests compare the quoted words, remote paths and ssh arguments as text, and feed quoted
 * text to a local shell. The next ones cover how probe output and exit statuses are read, and how
 * a step waits for its child processes until they end, a stop flag is set or they fall silent. The
 * last two run the upload script and the placing of fetched files on real files in a temporary
 * folder.
 */
#include "footage_bake/ssh.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

TEST(SshWords, QuotingAndHomePaths) {
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // is added and the word is opened again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(remote_home_path("~"), "\"$HOME\"");
  EXPECT_EQ(remote_home_path("~/bake/store"), "\"$HOME\"'/bake/store'");
  // Only `~` alone or before a slash stands for the home folder. Another user's `~other` is quoted
  // whole and stays a literal name.
  EXPECT_EQ(remote_home_path("~other/x"), "'~other/x'");
  EXPECT_EQ(remote_home_path("/srv/bake"), "'/srv/bake'");
  EXPECT_EQ(remote_home_path(""), "''");
  const std::vector<std::string> paths = {"/a", "~/b", "c'd"};
  // The second argument is the number of the first path, so three paths from 5 answer with 5, 6
  // and 7. A path that does not exist prints nothing.
  EXPECT_EQ(probe_script(paths, 5),
            "if [ -e '/a' ]; then echo 5; fi\nif [ -e \"$HOME\"'/b' ]; then echo 6; fi\n"
            "if [ -e 'c'\\''d' ]; then echo 7; fi\n");
  EXPECT_EQ(probe_script({}, 0), "");
}

// The quoted words reach a real shell unchanged, whatever they hold.
TEST(SshWords, AHostileWordStaysOneWordInARealShell) {
  // Holds both kinds of quotes, two forms of command substitution, separators, a backslash, a
  // newline and a glob. Were the word split, printf would repeat its format for each piece and the
  // spaces between them would be lost from the output.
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
  // ssh uses the first value it is given for an option, so a configured one wins over the fixed
  // ones behind it. The script is quoted once more as a whole, because the login shell on the far
  // side parses the command before `sh -c` sees it.
  EXPECT_EQ(c->args, (std::vector<std::string>{"-p", "2222", "-i", "my key", "-o", "BatchMode=yes", "-o",
                                               "ConnectTimeout=15", "-o", "ServerAliveInterval=15", "-o",
                                               "ServerAliveCountMax=4", "rider@box", "exec sh -c 'echo it'\\''s'"}));
  // A leading dash would be read by ssh as an option, and the others are no single host word:
  // empty, with a space, with a newline.
  for (const char* host : {"-oProxyCommand=touch /tmp/x", "", "box name", "box\n"}) {
    s.host = host;
    auto refused = ssh_command(s, "true");
    EXPECT_FALSE(refused) << host;
  }
  const std::string digest(64, 'a');
  // The host is still the refused one from the loop, so the path does not depend on it. The digest
  // must be 64 lower-case hex digits and the name a single path component; otherwise no path is
  // returned.
  EXPECT_EQ(remote_footage_path(s, digest, "GX010001.MP4"), "~/bake/footage/" + digest + "/GX010001.MP4");
  EXPECT_FALSE(remote_footage_path(s, digest, "../x"));
  EXPECT_FALSE(remote_footage_path(s, digest, "a/b"));
  EXPECT_FALSE(remote_footage_path(s, "ABC", "x.mp4"));
  EXPECT_FALSE(remote_footage_path(s, "", "x.mp4"));
}

TEST(SshLayout, TheWorkFolderLosesItsTrailingSlashes) {
  SshConfig s;
  // `/` loses its only slash and still becomes /store, because the slash before "store" is added
  // after the trimming. A relative folder stays relative.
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
  // Starts from settings that are accepted and then spoils one field at a time, restoring the one
  // before, so each refusal has a single cause.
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
  // Indexes may come in any order, and spaces or a plus sign around a number are accepted. A
  // negative number, an index beyond the 3 paths such as 7, trailing letters and a number too
  // large to hold are skipped without spoiling the answer.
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
  // A wait status holds the exit code in its second byte, so code 3 is 3 << 8 = 768. A bare low
  // number is the signal that ended the process, as with the 9 below.
  const auto code = [](int c) { return process::ExitStatus::from_wait_status(c << 8); };
  // The lines after "last" hold only white space and are passed over, and the carriage return is
  // trimmed from the line that is used.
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
  // The blocks share this flag: the first one sets it, the second relies on finding it set, and it
  // is cleared before the third.
  std::atomic<bool> stop{false};
  {
    // Ended children are finished even with the stop flag set.
    auto a = spawn_sh("exit 0");
    auto b = spawn_sh("exit 4");
    // Waits for both children first, so that they have surely ended when the flag is set. The
    // statuses come back in the order of the children.
    a.wait();
    b.wait();
    stop = true;
    process::Child* both[] = {&a, &b};
    auto statuses = wait_for_step(900, stop, both, nullptr);
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)[1].code(), 4);
  }
  {
    // `exec` puts sleep in the shell's place, so the child that gets stopped is the sleeper itself
    // and no process is left behind it.
    auto a = spawn_sh("exec sleep 30");
    process::Child* one[] = {&a};
    auto statuses = wait_for_step(900, stop, one, nullptr);
    // false says that the flag ended the wait and true, further down, that silence did. The child
    // is ended and can be collected at once, not after its 30 seconds.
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
    // The child is silent for 0.4 s, four times the limit, and is still allowed to finish, because
    // no clock was passed.
    process::Child* other[] = {&b};
    EXPECT_TRUE(wait_for_step(0.1, stop, other, nullptr));
  }
}

// A step whose children cannot be waited for (SIGCHLD ignored) ends as a
// failure; before, it waited until stopped, here after a few seconds.
TEST(SshSteps, ChildrenWhoseEndCannotBeToldFailTheStep) {
  // While SIGCHLD is ignored the kernel collects ended children itself, so waiting for one fails
  // and its exit code is lost.
  testing::IgnoredChildSignals ignored;
  std::atomic<bool> stop{false};
  auto a = spawn_sh("exit 0");
  // Keeps the test from hanging: after 100 x 50 ms = 5 seconds it sets the flag. When the wait
  // ends earlier, the jthread's destructor asks it to stop and joins it, before `stop` is
  // destroyed.
  std::jthread stopper([&](std::stop_token token) {
    for (int i = 0; i < 100 && !token.stop_requested(); ++i) std::this_thread::sleep_for(50ms);
    stop = true;
  });
  process::Child* one[] = {&a};
  auto statuses = wait_for_step(900, stop, one, nullptr);
  ASSERT_TRUE(statuses) << "waited until stopped";
  // The child did exit with 0, but that cannot be known, so the step reports code 127 and not a
  // success.
  EXPECT_FALSE(statuses->front().success());
  EXPECT_EQ(step_failure_text("L", "sending the inputs", statuses->front(), ""),
            "L: sending the inputs failed (exit code: 127): ");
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
  // The script is told how many bytes to expect, which is how it can tell a whole stream from one
  // that ended early.
  const auto script = [&](std::size_t size) { return footage_upload_script(final_name, "1-0", size); };
  std::ofstream(dir / "part") << "12345";
  const auto run = [&](std::size_t size) {
    // Opened anew for each run, so that the second one reads from the first byte again. The parent
    // closes its own copy once the child has been started.
    const int fd = ::open((dir / "part").c_str(), O_RDONLY | O_CLOEXEC);
    process::Command c{.program = "/bin/sh", .args = {"-c", script(size)}, .stdin_from = process::Input::Descriptor,
                       .stdin_descriptor = fd};
    auto child = process::Child::spawn(c);
    ::close(fd);
    return child->wait().success();
  };
  // The part has 5 bytes. Told to expect 10, the script must fail; told 5, it succeeds, even with
  // the same token as the failed run before it.
  EXPECT_FALSE(run(10));
  EXPECT_FALSE(std::filesystem::exists(final_name));
  EXPECT_TRUE(run(5));
  EXPECT_TRUE(std::filesystem::exists(final_name));
  // The folder holds one entry, the final file, so the failed run's temporary is gone too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(final_name).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A peer's tar stream unpacked as the fetch unpacks it (real tar both
// ways), then placed: links, as the file or as a folder on its way, hard
// links and other kinds never reach the store, and a stream with one of
// them places nothing at all.
TEST(SshFetch, OnlyPlainFilesOfTheUnpackFolderArePlaced) {
  namespace fs = std::filesystem;
  quillmost::testing::TempDir dir;
  const fs::path home = dir / "home";  // the user's own files, outside the store
  fs::create_directories(home / "docs");
  std::ofstream(home / "docs" / "secret.txt") << "mine";
  // An ASSERT inside a lambda leaves only the lambda, so a failed tar marks the test as failed
  // while the loop goes on.
  const auto tar = [](std::vector<std::string> args) {
    auto run = process::run({.program = "tar", .args = std::move(args)}, std::chrono::seconds(20));
    ASSERT_TRUE(run.has_value() && run->status.success()) << (run ? run->err : run.error().message());
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& peer)> make;
    std::vector<std::string> fetched;
    std::string refusal;  // empty: placed
  };
  // The other cases build on this tree too, so that a file fit to be placed is there whenever the
  // stream is refused.
  const auto good = [](const fs::path& peer) {
    fs::create_directories(peer / "out");
    std::ofstream(peer / "out" / "good.bin") << "made far";
  };
  // In the hard link case the file is regular, but its link count is 2, which gives it away. The
  // last path would lead back to good.bin inside the store and is refused all the same, for the
  // `..` in it.
  const std::vector<Case> cases = {
      {"plain files", good, {"out/good.bin"}, ""},
      {"the output a link to a file of the user",
       [&](const fs::path& peer) {
         good(peer);
         fs::create_symlink(home / "docs" / "secret.txt", peer / "out" / "a.bin");
       },
       {"out/good.bin", "out/a.bin"},
       "out/a.bin came back as a link, not a plain file of its own, and was not placed"},
      {"a folder on the way a link to a folder of the user",
       [&](const fs::path& peer) {
         good(peer);
         fs::create_directory_symlink(home / "docs", peer / "in");
       },
       {"out/good.bin", "in/secret.txt"},
       "in/secret.txt came back as a file inside a link, not a plain file of its own, and was not placed"},
      {"a hard link",
       [&](const fs::path& peer) {
         good(peer);
         fs::create_hard_link(peer / "out" / "good.bin", peer / "out" / "twice.bin");
       },
       {"out/twice.bin"},
       "out/twice.bin came back as a file with other names (a hard link), not a plain file of its own, and was not "
       "placed"},
      {"a named pipe",
       [&](const fs::path& peer) {
         good(peer);
         ASSERT_EQ(::mkfifo((peer / "out" / "pipe.bin").c_str(), 0600), 0);
       },
       {"out/good.bin", "out/pipe.bin"},
       "out/pipe.bin came back as something that is not a regular file, not a plain file of its own, and was not "
       "placed"},
      {"a path that climbs out", good, {"out/../out/good.bin"},
       "out/../out/good.bin came back as a path outside the store, not a plain file of its own, and was not placed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir / std::to_string(&c - cases.data());
    const fs::path peer = at / "peer", unpacked = at / "unpacked", store = at / "store";
    for (const auto& f : {peer, unpacked, store}) fs::create_directories(f);
    c.make(peer);
    std::vector<std::string> names;
    // Packing the top-level names, and not `.`, gives members like out/good.bin without a leading
    // `./`.
    for (const auto& e : fs::directory_iterator(peer)) names.push_back(e.path().filename().string());
    std::vector<std::string> pack = {"-cf", (at / "stream.tar").string(), "-C", peer.string()};
    pack.insert(pack.end(), names.begin(), names.end());
    tar(pack);
    tar({"-xf", (at / "stream.tar").string(), "-C", unpacked.string()});

    auto placed = place_fetched_outputs("far", unpacked, store, c.fetched);
    if (c.refusal.empty()) {
      ASSERT_TRUE(placed.has_value());
      // symlink_status does not follow links, so a link to a regular file would not pass here.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store / "out" / "good.bin")));
      continue;
    }
    ASSERT_FALSE(placed.has_value());
    ASSERT_TRUE(std::holds_alternative<FootageBakeError>(placed.error()));
    EXPECT_EQ(std::get<FootageBakeError>(placed.error()).message(), "far: " + c.refusal);
    // Not even the folder `out` may have been made, so the whole list has to be checked before the
    // first file is placed.
    EXPECT_TRUE(fs::is_empty(store)) << "nothing of a hostile stream is placed";
    EXPECT_TRUE(fs::exists(home / "docs" / "secret.txt"));
  }
}

}  // namespace
}  // namespace quillmost::footage_bake
