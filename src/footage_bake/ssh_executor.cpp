// The SSH executor's units: each runs on a thread of its own and leaves its
// outcome in a slot that poll empties; the remote run lives under a pid file
// and dies with its connection.

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/bytes.hpp"
#include "common/float_text.hpp"
#include "footage/camera/names.hpp"
#include "footage_bake/ssh.hpp"

namespace quillmost::footage_bake {

namespace {

namespace fs = std::filesystem;

// The last line of `text` holding more than white space, trimmed; empty when
// there is none.
std::string last_line_trimmed(std::string_view text) {
  // Trailing blanks go first, so the text left ends in a visible character and the cut at its last
  // line end gives a line with words in it: "a\nproxy/x \n\n" shrinks to "a\nproxy/x", which gives
  // "proxy/x". Text of nothing but blanks returns empty.
  constexpr std::string_view blank = " \t\r\n\v\f";
  while (!text.empty()) {
    const auto end = text.find_last_not_of(blank);
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    const auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    const auto first = line.find_first_not_of(blank);
    if (first != std::string_view::npos) return std::string(line.substr(first));
    text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
  }
  return {};
}

// A store path that a remote script may carry: the footage library's shape
// for store paths, and no "-" first, which mkdir, mv, dirname and tar would
// read as an option.
std::expected<void, FootageBakeError> check_store_path(std::string_view relative) {
  if (!footage::is_relative_store_path(relative) || relative.starts_with('-')) {
    return bake_failure("the store path \"" + std::string(relative) + "\" cannot be sent to another machine");
  }
  return {};
}

// The scheduler's handle on a running unit. It shares only the stop flag, the mutex and the
// outcome slot with the unit's thread, through a shared_ptr, so either side may go first without
// leaving the other with a dead reference.
class SshRunningUnit final : public RunningUnit {
 public:
  SshRunningUnit(std::shared_ptr<SshUnitState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  // Destroying a std::thread that is still joinable ends the process, so a handle dropped without
  // stop() must detach. The thread owns its job and a share of the state, and needs nothing from
  // this object.
  ~SshRunningUnit() override {
    // A released unit's thread finishes its run alone.
    if (thread_.joinable()) thread_.detach();
  }

  // Gives a default-built outcome while the slot is empty. That holds before the run ends and
  // again once the outcome has been taken, so the caller must keep the one real answer.
  UnitOutcome poll() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->outcome) return {};
    UnitOutcome outcome = std::move(*state_->outcome);
    state_->outcome.reset();
    return outcome;
  }

  // Blocks until the thread has ended, which includes a kill over a second connection when the
  // remote run was under way. The mutex must not be held here, because the thread takes it to file
  // its outcome. That outcome stays in the slot for poll, and a second call finds nothing to join.
  void stop() override {
    state_->stop.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<SshUnitState> state_;
  std::thread thread_;
};

}  // namespace

// The process group is killed with "kill -9 -{pgid}": dash, the sh of
// Debian, refuses "kill -9 -- -{pgid}" and would leave the run alive.
std::string remote_run_script(const SshUnitJob& job, const std::optional<std::string>& proxy) {
  // The words are joined with spaces into one shell command, so each must arrive already quoted.
  // Paths go through remote_home_path instead of shell_quote because a leading "~" inside plain
  // quotes would not expand.
  const SshConfig& s = job.run.settings;
  std::vector<std::string> words;
  for (const auto& w : s.reelsmith) words.push_back(shell_quote(w));
  words.emplace_back("unit");
  words.push_back(remote_home_path(remote_store_path(s, job.unit.manifest)));
  words.emplace_back("--store");
  words.push_back(remote_home_path(remote_store(s)));
  if (proxy) {
    words.emplace_back("--proxy");
    words.push_back(remote_home_path(remote_store_path(s, *proxy)));
  } else {
    words.emplace_back("--footage");
    for (const auto& part : job.footage) {
      auto path = remote_footage_path(s, part.key, bytes::utf8_lossy(part.path.filename().string()));
      QUILLMOST_INVARIANT(path.has_value(), "a job's footage names were checked when it was made");
      words.push_back(remote_home_path(*path));
    }
  }
  for (const auto& a : s.args) words.push_back(shell_quote(a));
  std::string command;
  for (const auto& w : words) command += (command.empty() ? "" : " ") + w;
  // Joined with "&&", so a working folder that cannot be entered keeps the tool from starting, and
  // the failed cd gives the script its exit status.
  const std::string prefix = s.workdir ? "cd " + remote_home_path(*s.workdir) + " && " : "";
  const std::string environment = s.cpus ? "export REELSMITH_CPUS=" + std::to_string(*s.cpus) + "\n" : "";
  const std::string pid_file = remote_home_path(remote_pid_file(s, job.unit.key, job.run.token));
  // Descriptor 3 keeps the connection's input, since a shell may give a background command an
  // empty one. The watcher reads it until it ends, then kills the process group, whose id must
  // equal $$. The pid file is written and the old record removed before the tool starts, and a
  // failure there exits with 1. The script closes its own descriptor 3 so the tool does not
  // inherit it. The tool runs in the background under wait; its status is saved at once, because
  // the following kill and rm would overwrite $?.
  return "exec 3<&0\nmkdir -p " + remote_home_path(remote_running_folder(s)) + " && echo $$ > " + pid_file +
         " && rm -f " + remote_home_path(remote_store_path(s, "records/" + job.unit.key + ".json")) +
         " || exit 1\n{ while read -r _; do :; done; kill -9 -$$; } <&3 >/dev/null 2>&1 &\nw=$!\nexec 3<&-\n" +
         environment + prefix + command + " </dev/null &\nwait $!\ns=$?\nkill $w 2>/dev/null\nrm -f " + pid_file +
         "\nexit $s\n";
}

// The pid file is the remote side's: only a process group of digits above 1
// is killed ("-1" would be every process of the account, "-0" our own group).
std::string kill_script(const SshUnitJob& job) {
  // A missing pid file leaves p empty, which the first pattern catches. "0", "012", "1", "-1" and
  // "12a" are caught as well, while "4711" reaches kill -9 -"4711". The pid file is removed in
  // either case.
  const std::string pid_file = remote_home_path(remote_pid_file(job.run.settings, job.unit.key, job.run.token));
  return "p=$(cat " + pid_file + " 2>/dev/null)\ncase \"$p\" in ''|0*|1|*[!0-9]*) ;; *) kill -9 -\"$p\";; esac\nrm -f " +
         pid_file + "\n";
}

StepResult<std::string> reconstruction_proxy(const SshUnitJob& job) {
  QUILLMOST_INVARIANT(job.proxy.has_value(), "only a job with proxy settings makes the proxy");
  // Held while the proxy is being made, so units of this executor that start together wait here
  // and then take the finished path instead of each making their own.
  std::lock_guard lock(job.proxy->cache->mutex);
  if (job.proxy->cache->path) return *job.proxy->cache->path;
  console_line(job.run.settings.name + ": making the reconstruction proxy here");
  std::vector<std::string> args;
  args.push_back(bytes::utf8_lossy((job.store / job.unit.manifest).string()));
  args.emplace_back("--store");
  args.push_back(bytes::utf8_lossy(job.store.string()));
  args.emplace_back("--footage");
  for (const auto& part : job.footage) args.push_back(bytes::utf8_lossy(part.path.string()));
  args.insert(args.end(), job.proxy->heavy_args.begin(), job.proxy->heavy_args.end());
  auto command = heavy_tool_command(job.proxy->tool, "proxy", std::move(args));
  command.stdin_from = process::Input::Null;
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::pipe();
  auto child = process::Child::spawn(command);
  if (!child) return bake_failure(job.run.label + ": reelsmith proxy: " + child.error().reason());
  // Standard output is gathered because its last line is the answer, while standard error is
  // echoed as it comes. Both need a reader from the start, or a full pipe would block the child.
  auto out = PipeReader::gather(child->stdout_fd());
  auto err = PipeReader::lines(child->stderr_fd(), {}, nullptr);
  process::Child* children[] = {&*child};
  // Without a clock the silence limit does not apply here: only the child's end or the stop flag
  // ends the wait.
  QUILLMOST_TRY(statuses, wait_for_step(job.run.settings.silent_after_s, *job.run.stop, children, nullptr));
  const std::string out_text = out.take();
  const std::string err_text = err.take();
  constexpr std::string_view step = "making the reconstruction proxy";
  if (!statuses.front().success()) {
    return bake_failure(step_failure_text(job.run.label, step, statuses.front(), err_text));
  }
  const std::string line = last_line_trimmed(out_text);
  // The heavy tool names the proxy; it must stay inside the store (a path
  // with ".." or a leading "/" would reach out of it) and exist there.
  std::error_code ignored;
  // The order matters: the line is joined to the store path only after its shape has passed. A
  // tool that printed nothing gives an empty line, which fails at the prefix.
  const bool accepted = line.size() >= 6 && line.starts_with("proxy/") && check_store_path(line) &&
                        fs::exists(job.store / fs::path(line), ignored);
  if (!accepted) {
    return bake_failure(job.run.label + ": " + std::string(step) + " named no proxy in the store: " + line);
  }
  // Stored only after the checks, so a failed or stopped attempt leaves the cache empty and the
  // next unit tries again.
  job.proxy->cache->path = line;
  return line;
}

namespace {

StepResult<UnitOutcome> remote_run(const SshUnitJob& job, const std::optional<std::string>& proxy) {
  QUILLMOST_TRY(command, ssh_command(job.run.settings, remote_run_script(job, proxy)));
  // Nothing is written to this pipe. It is held open because the remote watcher takes the end of
  // its input as the order to kill the run.
  command.stdin_from = process::Input::Pipe;
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::pipe();
  auto child = process::Child::spawn(command);
  if (!child) return bake_failure(job.run.label + ": ssh: " + child.error().reason());
  // Declared before the readers, which touch it with each line from either stream, so that it
  // outlives them.
  LastOutputClock clock;
  std::optional<std::expected<std::vector<process::ExitStatus>, Stopped>> statuses;
  std::string out_text, err_text;
  {
    const std::string prefix = job.run.settings.name + ": ";
    auto out = PipeReader::lines(child->stdout_fd(), prefix, &clock);
    auto err = PipeReader::lines(child->stderr_fd(), prefix, &clock);
    process::Child* children[] = {&*child};
    statuses = wait_for_step(job.run.settings.silent_after_s, *job.run.stop, children, &clock);
    // Must come after the wait: closing the input earlier would make the remote watcher kill a run
    // still at work.
    child->close_stdin();
    out_text = out.take();
    err_text = err.take();
  }
  if (!*statuses) {
    const Stopped stopped = statuses->error();
    if (stopped.silent) {
      console_line(job.run.settings.name + ": " + job.unit.what + " silent for " +
          json::plain_real(job.run.settings.silent_after_s) + " s: stopping it");
    }
    // The local ssh is already dead here, so the kill script goes over a connection of its own.
    // This is a best effort: whether or not it gets through, the stop is what the caller receives.
    if (auto kill = ssh_command(job.run.settings, kill_script(job))) {
      kill->stdin_from = process::Input::Null;
      kill->stdout_to = process::Output::null();
      kill->stderr_to = process::Output::null();
      if (auto killer = process::Child::spawn(*kill)) killer->wait();
    }
    return std::unexpected(stopped);
  }
  const auto& status = (*statuses)->front();
  // Stays empty when ssh ended by a signal; then only the status text, such as "signal: 9", tells
  // how it ended.
  std::optional<std::uint32_t> code;
  if (auto c = status.code()) code = static_cast<std::uint32_t>(*c);
  return unit_outcome(job.run.label, code, exit_status_text(status), out_text, err_text);
}

}  // namespace

StepResult<UnitOutcome> run_ssh_unit(const SshUnitJob& job) {
  std::optional<std::string> proxy;
  // With a proxy the footage is not sent at all; the proxy goes over with the inputs instead.
  if (job.proxy) {
    QUILLMOST_TRY(made, reconstruction_proxy(job));
    proxy = made;
  } else if (auto sent = send_footage(job); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto sent = send_inputs(job, proxy); !sent) return std::unexpected(sent.error());
  auto outcome = remote_run(job, proxy);
  // A run the tool itself failed or refused is still a value, not an error, and returns here with
  // its text before any output is fetched.
  if (!outcome || outcome->kind != UnitOutcome::Kind::Done) return outcome;
  if (auto fetched = fetch_outputs(job); !fetched) return std::unexpected(fetched.error());
  return outcome;
}

UnitOutcome ssh_unit_outcome(const SshUnitJob& job, const StepResult<UnitOutcome>& end) {
  using Kind = UnitOutcome::Kind;
  if (end) {
    // A refusal on another machine is retried like any failure.
    if (end->kind == Kind::Done) return {Kind::Done, {}};
    return {Kind::Failed, end->text};
  }
  if (const auto* text = std::get_if<FootageBakeError>(&end.error())) return {Kind::Failed, text->message()};
  if (std::get<Stopped>(end.error()).silent) {
    return {Kind::Failed, job.run.label + " was silent for " + json::plain_real(job.run.settings.silent_after_s) +
                              " s, so it was stopped there"};
  }
  return {Kind::Failed, job.run.label + " was stopped"};
}

// In process 4711 the first token is "4711-0" and the next "4711-1". It keeps the pid files of
// runs with the same unit key apart, and the atomic counter never gives two threads the same
// number.
std::string next_run_token() {
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

SshExecutor::SshExecutor(SshExecutorSettings settings) : s_(std::move(settings)) {}

bool SshExecutor::takes(BakeStage stage) const {
  return std::find(s_.ssh.takes.begin(), s_.ssh.takes.end(), stage) != s_.ssh.takes.end();
}

// Later steps rely on these checks: remote_run_script, for one, treats a footage path refused at
// that point as a broken invariant.
std::expected<SshUnitJob, FootageBakeError> SshExecutor::make_job(const WorkUnit& unit) const {
  const std::string refused = "executor " + s_.ssh.name + ": ";
  if (auto ok = check_ssh_settings(s_.ssh); !ok) return bake_failure(refused + ok.error().message());
  if (auto ok = check_store_path(unit.manifest); !ok) return bake_failure(refused + ok.error().message());
  for (const auto* list : {&unit.inputs, &unit.outputs}) {
    for (const auto& path : *list) {
      if (auto ok = check_store_path(path); !ok) return bake_failure(refused + ok.error().message());
    }
  }
  // The key becomes part of the record's file name and of the pid file's path, so it has to be a
  // single path component.
  if (!footage::is_plain_file_name(unit.key) || unit.key.starts_with('-')) {
    return bake_failure(refused + "the unit key \"" + unit.key + "\" cannot name a file");
  }
  for (const auto& part : s_.footage) {
    auto path = remote_footage_path(s_.ssh, part.key, bytes::utf8_lossy(part.path.filename().string()));
    if (!path) return bake_failure(refused + path.error().message());
  }
  SshUnitJob job;
  job.run.settings = s_.ssh;
  job.run.label = unit_label(unit) + " on " + s_.ssh.name;
  job.run.token = next_run_token();
  job.store = s_.store;
  job.footage = s_.footage;
  job.unit = unit;
  // The cache is shared by the jobs of this executor, so the proxy made for one reconstruct unit
  // serves the later ones.
  if (s_.ssh.reconstruction_proxy && unit.kind == BakeStage::Reconstruct) {
    job.proxy = SshUnitJob::Proxy{s_.local_tool, s_.heavy_args, proxy_};
  }
  job.state = std::make_shared<SshUnitState>();
  // Points into the shared state on the heap, not into the job, so it stays valid when the job is
  // moved into its thread.
  job.run.stop = &job.state->stop;
  return job;
}

std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> SshExecutor::start(const WorkUnit& unit) {
  QUILLMOST_TRY(job, make_job(unit));
  // Copied before the job is moved into the thread below; afterwards job.state would be empty.
  auto state = job.state;
  try {
    std::thread thread([job = std::move(job)]() mutable {
      // Linux allows 15 bytes for a thread name plus the closing zero, so "ssh build-machine"
      // becomes "ssh build-machi".
      const std::string name = "ssh " + job.run.settings.name;
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      // The whole run happens before the lock is taken, so poll never waits for more than the
      // moment the slot is filled.
      UnitOutcome outcome = ssh_unit_outcome(job, run_ssh_unit(job));
      std::lock_guard lock(job.state->mutex);
      job.state->outcome = std::move(outcome);
    });
    return std::make_unique<SshRunningUnit>(std::move(state), std::move(thread));
  } catch (const std::system_error& error) {
    // std::thread throws when the system cannot give it a thread; the caller gets that as an
    // ordinary failure.
    return bake_failure("could not start a unit on " + s_.ssh.name + ": " + error.code().message());
  }
}

}  // namespace quillmost::footage_bake
