// The SSH executor against a real sshd on loopback: the remote side is this
// machine in another folder, and the heavy tool there is a small script that
// does what the unit's manifest says, line by line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/digest.hpp"
#include "common/testing/files.hpp"
#include "footage_bake/ssh.hpp"
#include "footage_bake/testing/sshd_fixture.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Kind = UnitOutcome::Kind;
using namespace std::chrono_literals;

// unit <manifest> --store <store> (--footage <parts>... | --proxy <path>) [args...]
// proxy <manifest> --store <store> --footage <parts>... [args...]
constexpr std::string_view fake_tool = R"sh(sub=$1; manifest=$2; store=$4; shift 4
case "$sub" in
proxy)
  echo made >> "$store/../proxy-runs"
  if [ -n "$PROXY_SAYS" ]; then echo "$PROXY_SAYS"; exit 0; fi
  mkdir -p "$store/proxy"; echo proxy > "$store/proxy/p.bin"
  echo "proxy/p.bin"; echo ""; exit 0;;
esac
echo "args: $*"
while read -r verb arg; do
  case "$verb" in
    write) mkdir -p "$store/$(dirname "$arg")"; echo "made far" > "$store/$arg";;
    link) mkdir -p "$store/$(dirname "$arg")"; ln -s /etc/hostname "$store/$arg";;
    say) echo "$arg";;
    err) echo "$arg" >&2;;
    sleep) sleep "$arg";;
    exit) exit "$arg";;
    record) mkdir -p "$store/records"; printf '{"start_s": 1, "end_s": 3}' > "$store/records/$arg.json";;
    env) echo "cpus=${REELSMITH_CPUS-unset} pwd=$(pwd)";;
    pid) echo $$ > "$arg";;
  esac
done < "$manifest"
)sh";

// Creates the parent folders first, because an ofstream does not make them itself. The stream is a
// temporary, so the file is flushed and closed before the function returns, and an existing file
// is replaced.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using quillmost::testing::read_text;

// Every leftover temporary name under a folder.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // `.sending-` counts anywhere in a name, so a suffixed one like x.bin.sending-1 is found too,
    // while the other two must begin it. A pid file counts as a leftover as well, so a test whose
    // tool writes tool.pid under the same folder cannot expect an empty list.
    if (name.find(".sending-") != std::string::npos || name.starts_with(".incoming-") ||
        name.starts_with(".fetching-") || entry.path().extension() == ".pid") {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Whether the process ends (or is only a zombie) within a few seconds: an
// orphan's zombie may wait long for a parent to collect it.
bool ends_soon(pid_t pid) {
  // 250 looks, 20 ms apart, make about 5 seconds. A stat file that cannot be read means that the
  // process is gone.
  for (int i = 0; i < 250; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name in the stat line may itself hold spaces and brackets, so the state letter
    // is found from the last closing bracket: in `4711 (sh) Z 1` that is index 8, and the letter
    // is at 10. The size check covers a line that ends too early.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// GoogleTest builds a new fixture for each test, and SetUp gives it a running sshd, an empty local
// store and two footage parts. A test takes settings(), changes what it needs, builds an executor
// from the result and hands it a unit() through run(), or calls start() itself when it needs the
// running unit or the refusal.
class SshUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::LoopbackSshd::start();
    // A failed ASSERT leaves SetUp at once and GoogleTest then skips the test body, so sshd_ is
    // not used when the daemon did not start.
    ASSERT_TRUE(started) << started.error().message();
    sshd_ = std::move(*started);
    tool_ = sshd_->folder() / "fake-reelsmith";
    write_file(tool_, fake_tool);
    // The store sits one level down because the fake tool counts its proxy runs in
    // `$store/../proxy-runs`, which is then local/proxy-runs, outside the store.
    store_ = sshd_->folder() / "local" / "store";
    fs::create_directories(store_);
    for (const char* name : {"GX010042.MP4", "GX020042.MP4"}) {
      // The name is part of the bytes, so the two parts have different digests and with them
      // different remote folders. Each is 12 + 1000 = 1012 bytes, which the log shows as 0.0 MB.
      const std::string bytes = std::string(name) + std::string(1000, 'v');
      write_file(sshd_->folder() / "camera" / name, bytes);
      footage_.push_back({sshd_->folder() / "camera" / name, digest::sha256_hex(bytes)});
    }
  }

  // The work folder is given with a trailing slash although remote_store() is built without one,
  // so the tests also run through the trimming of that slash.
  SshExecutorSettings settings(std::string name = "far") {
    SshExecutorSettings s;
    s.ssh = sshd_->executor(std::move(name), sshd_->remote_work().string() + "/");
    // The same script plays the remote tool here and the local one below. Naming `sh` as the first
    // word means that the script needs no execute permission.
    s.ssh.reelsmith = {"sh", tool_.string()};
    s.store = store_;
    s.footage = footage_;
    s.local_tool = {{"sh", tool_.string()}, {}};
    s.heavy_args = {"--heavy"};
    return s;
  }

  fs::path remote_store() const { return sshd_->remote_work() / "store"; }

  // A unit whose manifest holds `lines`, written into the local store.
  WorkUnit unit(std::string key, std::string lines, BakeStage kind = BakeStage::Fuse) {
    // The manifest path is relative to the store, as it has to name the file on both sides. End
    // the last of the `lines` with a newline: the tool's `read` reports failure on an unterminated
    // line, and the loop would drop that verb.
    WorkUnit u{.kind = kind, .key = key, .what = key + " part", .manifest = "units/" + key + ".json"};
    write_file(store_ / u.manifest, lines);
    return u;
  }

  // Returns the first outcome that is not Running, and that very object: a unit hands out its
  // outcome once and says Running again afterwards, so a second poll here would lose it.
  static UnitOutcome finish(RunningUnit& running) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto outcome = running.poll();
      if (outcome.kind != Kind::Running) return outcome;
      std::this_thread::sleep_for(20ms);
    }
    // After 60 seconds the test is marked as failed but the unit is still stopped and polled, so
    // that no remote run is left behind and the caller gets an outcome to compare.
    ADD_FAILURE() << "the unit did not end";
    running.stop();
    return running.poll();
  }

  UnitOutcome run(SshExecutor& executor, const WorkUnit& u) {
    auto running = executor.start(u);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. A start
    // that was refused is turned into a Failed outcome with the same message, so callers can
    // compare texts without asking where the failure arose.
    EXPECT_TRUE(running) << running.error().message();
    if (!running) return {Kind::Failed, running.error().message()};
    return finish(**running);
  }

  std::unique_ptr<testing::LoopbackSshd> sshd_;
  fs::path tool_;
  fs::path store_;
  // Each part's path with the SHA-256 of its bytes. The digest is the name of the part's folder
  // under the remote footage folder.
  std::vector<FootagePartFile> footage_;
};

TEST_F(SshUnit, RunsRemotelyAndBringsBackWhatTheLocalStoreLacks) {
  auto s = settings();
  // The apostrophe would open a quote in the remote shell, and the space would split the word, if
  // the arguments went into the command unquoted.
  s.ssh.args = {"--it's", "two words"};
  s.ssh.cpus = 8;
  s.ssh.workdir = sshd_->folder().string();
  SshExecutor executor(s);
  write_file(store_ / "in/a b.json", "input");
  // The tool writes its own out/kept.bin on the far side. The local text staying "here already"
  // shows that an output the local store has is neither fetched nor overwritten.
  write_file(store_ / "out/kept.bin", "here already");
  WorkUnit u = unit("k1", "write out/new.bin\nwrite out/kept.bin\nrecord k1\nenv\nsay hello\n");
  // in/missing.json exists nowhere, and the run must end as Done all the same.
  u.inputs = {"in/a b.json", "in/missing.json"};
  u.outputs = {"out/new.bin", "out/kept.bin"};

  ::testing::internal::CaptureStderr();
  auto outcome = run(executor, u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.kind, Kind::Done) << outcome.text;
  EXPECT_EQ(read_text(store_ / "out/new.bin"), "made far\n");
  EXPECT_EQ(read_text(store_ / "out/kept.bin"), "here already");
  EXPECT_EQ(read_text(store_ / "records/k1.json"), R"({"start_s": 1, "end_s": 3})");
  EXPECT_EQ(read_text(remote_store() / "in/a b.json"), "input");
  for (const auto& part : footage_) {
    EXPECT_EQ(read_text(sshd_->remote_work() / "footage" / part.key / part.path.filename()), read_text(part.path));
  }
  EXPECT_THAT(log, HasSubstr("far: sending " + footage_[0].path.string() + " (0.0 MB)\n"));
  // The 2 inputs are the manifest and `in/a b.json`; the input that does not exist locally is not
  // counted.
  EXPECT_THAT(log, HasSubstr("far: sending 2 inputs for k1 part\n"));
  EXPECT_THAT(log, HasSubstr("/GX020042.MP4 --it's two words\n"));
  // The `env` verb prints what the tool itself sees, so this line proves that both the CPU setting
  // and the work directory reached the process.
  EXPECT_THAT(log, HasSubstr("far: cpus=8 pwd=" + sshd_->folder().string() + "\n"));
  EXPECT_THAT(log, HasSubstr("far: hello\n"));
  // The 2 here are out/new.bin and the unit's record, which is brought back without being listed
  // in `outputs`. out/kept.bin is left out.
  EXPECT_THAT(log, HasSubstr("far: bringing back 2 outputs of k1 part\n"));
  EXPECT_EQ(temporaries(sshd_->folder()), std::vector<std::string>{});

  // Everything is there now: the second run only looks.
  ::testing::internal::CaptureStderr();
  outcome = run(executor, u);
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.kind, Kind::Done) << outcome.text;
  EXPECT_THAT(again, ::testing::Not(HasSubstr("sending")));
  EXPECT_THAT(again, ::testing::Not(HasSubstr("bringing back")));
}

TEST_F(SshUnit, FailuresRefusalsAndMissingOutputsAreFailures) {
  SshExecutor executor(settings());
  struct Case {
    std::string lines;
    std::vector<std::string> outputs;
    std::string text;
  };
  // The first case prints "first" on stdout and "boom" on stderr, and the text ends with the
  // stdout line. In the second, a last line starting with "refused:" replaces the exit code in the
  // wording. The third lacks both out/b and out/c, and only the first of them is named. In the
  // fourth the run itself succeeds, but one output is a link.
  const std::vector<Case> cases = {
      {"say first\nerr boom\nexit 3\n", {}, "reelsmith fuse k part on far failed (exit code: 3): first"},
      {"say refused: no GPU here\nexit 2\n", {}, "reelsmith fuse k part on far refused: no GPU here"},
      {"write out/a\n", {"out/a", "out/b", "out/c"}, "reelsmith fuse k part on far ended without writing out/b there"},
      {"write out/a\nlink out/b\n", {"out/a", "out/b"},
       "reelsmith fuse k part on far: out/b came back as a link, not a plain file of its own, and was not placed"},
  };
  for (const auto& c : cases) {
    // Each its own unit: a manifest the remote store has is never sent again.
    WorkUnit u = unit("k", c.lines);
    // The key stays "k", so the expected texts can all say "k part", while the index in the
    // manifest's name makes the file new to the remote store.
    u.manifest = "units/k" + std::to_string(&c - cases.data()) + ".json";
    write_file(store_ / u.manifest, c.lines);
    u.outputs = c.outputs;
    ::testing::internal::CaptureStderr();
    auto outcome = run(executor, u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, c.text);
  }
  // The last two cases did write out/a on the far side, so its absence here shows that one bad or
  // missing output keeps the good ones out of the local store too.
  EXPECT_FALSE(fs::exists(store_ / "out/a"));
  // symlink_status looks at the link itself; a plain exists() would follow it and overlook a
  // dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store_ / "out/b")));
}

TEST_F(SshUnit, ASilentRunIsKilledOnTheFarSideAndFails) {
  auto s = settings();
  s.ssh.silent_after_s = 1.5;
  SshExecutor executor(s);
  const fs::path pid_file = sshd_->folder() / "tool.pid";
  // The one line of output comes before the sleep, so the run falls silent after having spoken,
  // and 30 seconds is far beyond the limit of 1.5.
  WorkUnit u = unit("quiet", "pid " + pid_file.string() + "\nsay started\nsleep 30\n");
  ::testing::internal::CaptureStderr();
  auto outcome = run(executor, u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.text, "reelsmith fuse quiet part on far was silent for 1.5 s, so it was stopped there");
  EXPECT_THAT(log, HasSubstr("far: quiet part silent for 1.5 s: stopping it\n"));
  // The far side is this same machine, so the pid the tool wrote can be looked up in the local
  // /proc.
  const pid_t tool = std::stoi(read_text(pid_file));
  EXPECT_TRUE(ends_soon(tool));
  // The pid file of the run must be gone as well. is_empty throws when the folder does not exist,
  // so this also shows that the folder had been made.
  EXPECT_TRUE(fs::is_empty(sshd_->remote_work() / "running"));
}

TEST_F(SshUnit, StopEndsTheRemoteRunAndTheUnitSaysItWasStopped) {
  SshExecutor executor(settings());
  const fs::path pid_file = sshd_->folder() / "tool.pid";
  WorkUnit u = unit("long", "pid " + pid_file.string() + "\nsleep 30\n");
  ::testing::internal::CaptureStderr();
  auto running = executor.start(u);
  ASSERT_TRUE(running) << running.error().message();
  // Waits up to 500 x 20 ms = 10 seconds for the tool's own pid file, so that stop() meets a tool
  // that is running and not one of the steps before it.
  for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_EQ((*running)->poll().kind, Kind::Running);
  (*running)->stop();
  ::testing::internal::GetCapturedStderr();
  const auto outcome = (*running)->poll();
  EXPECT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.text, "reelsmith fuse long part on far was stopped");
  // The outcome was handed out by the poll above, and from then on the unit reports Running again.
  // A caller must keep the first outcome that is not Running.
  EXPECT_EQ((*running)->poll().kind, Kind::Running);
  std::this_thread::sleep_for(50ms);
  // The shell creates the pid file before `echo` writes into it, so its existence alone does not
  // promise digits, and stoi throws on an empty text.
  const pid_t tool = std::stoi(read_text(pid_file));
  EXPECT_TRUE(ends_soon(tool));
}

TEST_F(SshUnit, TheReconstructionProxyIsMadeHereOnceAndSentInsteadOfTheFootage) {
  auto s = settings();
  s.ssh.reconstruction_proxy = true;
  SshExecutor executor(s);
  ::testing::internal::CaptureStderr();
  // The tool prints the proxy's path and then an empty line, so the path must be found although it
  // is not the last line.
  auto first = run(executor, unit("r1", "say reconstructing\n", BakeStage::Reconstruct));
  auto second = run(executor, unit("r2", "say again\n", BakeStage::Reconstruct));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.kind, Kind::Done) << first.text;
  EXPECT_EQ(second.kind, Kind::Done) << second.text;
  // One "made" for two units shows that the executor keeps the proxy after the first. The file
  // lies beside the local store, so the proxy was made on this side.
  EXPECT_EQ(read_text(sshd_->folder() / "local/proxy-runs"), "made\n");
  EXPECT_EQ(read_text(remote_store() / "proxy/p.bin"), "proxy\n");
  EXPECT_FALSE(fs::exists(sshd_->remote_work() / "footage"));
  EXPECT_THAT(log, HasSubstr("far: making the reconstruction proxy here\n"));
  // Another stage of the same executor gets the footage.
  ::testing::internal::CaptureStderr();
  // unit() makes a Fuse unit by default. The proxy setting is still on, so it is the stage that
  // decides between proxy and footage.
  auto fuse = run(executor, unit("f", "say fusing\n"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fuse.kind, Kind::Done) << fuse.text;
  EXPECT_TRUE(fs::exists(sshd_->remote_work() / "footage" / footage_[0].key));
}

TEST_F(SshUnit, AProxyOutsideTheStoreOrNotThereIsRefusedAndNotKept) {
  auto s = settings();
  s.ssh.reconstruction_proxy = true;
  SshExecutor executor(s);
  // The local tool inherits this process's environment and prints PROXY_SAYS in place of a path.
  // The three answers are a word outside proxy/, a path that climbs out of it, and a folder that
  // differs only in case. The variable is removed after the loop, or later tests in this process
  // would inherit it.
  for (const char* says : {"done", "proxy/../../etc/passwd", "Proxy/x"}) {
    ::setenv("PROXY_SAYS", says, 1);
    ::testing::internal::CaptureStderr();
    auto outcome = run(executor, unit("r", "say x\n", BakeStage::Reconstruct));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.text, std::string("reelsmith reconstruct r part on far: making the reconstruction proxy named no "
                                        "proxy in the store: ") +
                                says);
  }
  ::unsetenv("PROXY_SAYS");
  // Three runs for three units: a refused answer is not remembered, so the next unit has the proxy
  // made again.
  EXPECT_EQ(read_text(sshd_->folder() / "local/proxy-runs"), "made\nmade\nmade\n");
}

TEST_F(SshUnit, ANameThatCouldChangeARemoteCommandIsRefusedBeforeSshRuns) {
  struct Case {
    std::function<void(SshExecutorSettings&, WorkUnit&)> change;
    std::string says;
  };
  // Each case spoils one value of an otherwise valid setup, so the refusal can have no other
  // cause. Host and work folder are read as options when they begin with a dash, paths must stay
  // inside the store, and the key becomes part of file names.
  const std::vector<Case> cases = {
      {[](auto& s, auto&) { s.ssh.host = "-oProxyCommand=touch x"; }, "begins with -"},
      {[](auto& s, auto&) { s.ssh.work = "-rf"; }, "begins with -"},
      {[](auto&, auto& u) { u.inputs = {"../../etc/passwd"}; }, "cannot be sent"},
      {[](auto&, auto& u) { u.outputs = {"-rf"}; }, "cannot be sent"},
      {[](auto&, auto& u) { u.manifest = "/etc/passwd"; }, "cannot be sent"},
      {[](auto&, auto& u) { u.key = "a/b"; }, "cannot name a file"},
      {[](auto& s, auto&) { s.footage[0].key = "not-a-digest"; }, "is not a SHA-256 digest"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    WorkUnit u = unit("k", "say x\n");
    // The change comes before the executor is built, because the executor is given the settings in
    // its constructor.
    c.change(s, u);
    SshExecutor executor(s);
    auto running = executor.start(u);
    // The refusal must come from start() itself and not from a later poll. ASSERT ends the test
    // here, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(running);
    EXPECT_THAT(running.error().message(), HasSubstr(c.says));
  }
  // All the cases share one sshd, so a remote store made by any of them would show here.
  EXPECT_FALSE(fs::exists(sshd_->remote_work() / "store"));
}

TEST_F(SshUnit, AConnectionThatFailsNamesTheStepAndSshsReason) {
  auto s = settings();
  // Port 1 on loopback has no listener, so ssh gives up before a remote shell exists. It then
  // exits with 255, its own code for a failed connection, and "refused" below comes from its error
  // output.
  s.ssh.ssh_options.insert(s.ssh.ssh_options.end(), {"-o", "Port=1"});
  SshExecutor executor(s);
  auto outcome = run(executor, unit("k", "say x\n"));
  EXPECT_EQ(outcome.kind, Kind::Failed);
  EXPECT_THAT(outcome.text, HasSubstr("reelsmith fuse k part on far: looking for what is there failed (exit code: 255): "));
  EXPECT_THAT(outcome.text, HasSubstr("refused"));
}

TEST(SshRunScript, LinesOfTheRemoteRun) {
  SshUnitJob job;
  job.run.settings.work = "~/bake";
  job.run.settings.reelsmith = {"reelsmith"};
  job.run.token = "4711-0";
  job.unit = {.key = "k", .what = "w", .manifest = "units/k.json"};
  // Splits the script at its newlines so that single lines can be compared by index; a final
  // newline adds no empty entry.
  auto lines = [](const std::string& script) {
    std::vector<std::string> out;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto plain = lines(remote_run_script(job, std::string("proxy/p")));
  ASSERT_EQ(plain.size(), 11u);
  // $$ is the pid of the script's shell, which kill_script() later reads back as a process group.
  // The old record is removed before the tool starts, so a record found afterwards is from this
  // run. If one of these steps fails, the script ends before the tool is started.
  EXPECT_EQ(plain[1], "mkdir -p \"$HOME\"'/bake/running' && echo $$ > \"$HOME\"'/bake/running/k-4711-0.pid' && rm -f "
                      "\"$HOME\"'/bake/store/records/k.json' || exit 1");
  // `"$HOME"` stands in double quotes so that the remote shell expands it, and the rest in single
  // quotes so that it stays literal. The tool runs in the background with no input.
  EXPECT_EQ(plain[5], "'reelsmith' unit \"$HOME\"'/bake/store/units/k.json' --store \"$HOME\"'/bake/store' --proxy "
                      "\"$HOME\"'/bake/store/proxy/p' </dev/null &");
  job.run.settings.cpus = 8;
  job.run.settings.workdir = "w";
  auto tuned = lines(remote_run_script(job, std::nullopt));
  // Only the export adds a line, 11 + 1 = 12. The `cd` shares the tool's line through `&&`, so a
  // folder that cannot be entered keeps the tool from running.
  ASSERT_EQ(tuned.size(), 12u);
  EXPECT_EQ(tuned[5], "export REELSMITH_CPUS=8");
  EXPECT_EQ(tuned[6], "cd 'w' && 'reelsmith' unit \"$HOME\"'/bake/store/units/k.json' --store \"$HOME\"'/bake/store' "
                      "--footage </dev/null &");
}

// The kill script run by a real shell with `kill` recorded instead of sent:
// whatever the far side left in its pid file, only a group above 1 is killed.
TEST(SshKillScript, KillsOnlyAGroupOfDigitsAboveOne) {
  quillmost::testing::TempDir dir;
  SshUnitJob job;
  job.run.settings.work = dir.path().string();
  job.run.token = "4711-0";
  job.unit = {.key = "k", .what = "w", .manifest = "units/k.json"};
  const fs::path pid_file = dir / "running" / "k-4711-0.pid";
  const fs::path killed = dir / "killed";
  // A shell function takes precedence over the `kill` command, so the script's call only appends
  // its arguments to a file and no signal is sent.
  const std::string script = "kill() { echo \"$*\" >> '" + killed.string() + "'; }\n" + kill_script(job);
  struct Case {
    std::optional<std::string> pid_file;  // none: no pid file
    std::string killed;
  };
  // The minus before 4711 addresses the whole process group. A group of 1 would turn into -1,
  // which means all processes the user may signal, and 0 means the caller's own group. The other
  // texts are not plain numbers, and `$(id)` must not be run as a command.
  const Case cases[] = {
      {"4711\n", "-9 -4711\n"}, {"1\n", ""},   {"0", ""},     {"", ""},     {"-1", ""},        {"01", ""},
      {"12a", ""},               {" 12", ""},  {"12 13", ""}, {"$(id)", ""}, {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid_file.value_or("no pid file"));
    // Clears the record of the case before, or its kill would be counted for this one as well.
    fs::remove(killed);
    if (c.pid_file) write_file(pid_file, *c.pid_file);
    auto run = process::run({.program = "/bin/sh", .args = {"-c", script}}, 10s);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(read_text(killed), c.killed);
    // The pid file is removed even when its content was rejected, which also leaves the folder
    // ready for the case without one.
    EXPECT_FALSE(fs::exists(pid_file));
  }
}

TEST(SshRunToken, EveryStartHasItsOwn) {
  const std::string a = next_run_token();
  const std::string b = next_run_token();
  const std::string pid = std::to_string(::getpid()) + "-";
  // Checked before the substr calls below, which rely on the prefix being there. The counter's
  // start is not assumed, only that it grows by one, so the test holds whatever ran earlier in
  // this process.
  ASSERT_TRUE(a.starts_with(pid));
  EXPECT_EQ(std::stoull(b.substr(pid.size())), std::stoull(a.substr(pid.size())) + 1);
}

}  // namespace
}  // namespace quillmost::footage_bake
