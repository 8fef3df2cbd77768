#pragma once
// The SSH executor: runs work units of the heavy tool on another machine
// through the system's ssh client, one remote shell script per ssh call.
//
// Each unit runs on a thread of its own: the footage parts the remote
// machine lacks go over with `cat` and a length check (or, for reconstruct
// units of an executor that reads the reconstruction proxy, the proxy is
// made here once), the manifest and inputs the remote store lacks go over in
// one tar stream, the heavy tool runs under a pid file with its lines echoed
// here and a silence watch, and the outputs the local store lacks come back
// in one tar stream. Every tar stream ends with a marker that proves it came
// whole.
//
// Every remote script is handed to `sh -c` as one quoted word, and every word
// and path inside it is quoted for the shell, so no configured text or file
// name can change what the remote shell runs. What the quoting cannot guard
// is refused before ssh is started: a host that ssh could read as an option,
// a work folder or working folder that a remote tool could read as one,
// store paths outside the footage library's shape or beginning with "-", and
// footage names and digests outside their shape.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/process.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/executor.hpp"
#include "footage_bake/scheduler.hpp"

namespace quillmost::footage_bake {

// ---------------------------------------------------------------------------
// Words, paths and the ssh command line

// One single-quoted shell word for any text: it's -> 'it'\''s'.
std::string shell_quote(std::string_view word);

// "~" and "~/rest" expand the remote home folder ("$HOME" then the quoted
// rest); any other path is quoted whole.
std::string remote_home_path(std::string_view path);

// One line per path: "if [ -e {path} ]; then echo {first + k}; fi\n".
std::string probe_script(std::span<const std::string> remote_paths, std::size_t first);

// `work` without its trailing slashes ("/" gives the empty text).
std::string remote_work_folder(std::string_view work);
std::string remote_store(const SshConfig& settings);
// The remote store + "/" + `relative`.
std::string remote_store_path(const SshConfig& settings, std::string_view relative);
std::string remote_running_folder(const SshConfig& settings);
std::string remote_pid_file(const SshConfig& settings, std::string_view key, std::string_view token);

// "{work}/footage/{digest}/{file}"; refuses a digest that is not 64
// lower-case hexadecimal digits and a file name that is not one plain path
// component.
std::expected<std::string, FootageBakeError> remote_footage_path(const SshConfig& settings, std::string_view sha256,
                                                                 std::string_view file_name);

// Refuses an empty host, one that begins with "-" (ssh would read it as an
// option), and one holding white space or control characters.
std::expected<void, FootageBakeError> check_ssh_host(std::string_view host);

// The host, the work folder and the working folder: what must hold before
// any script is built from them.
std::expected<void, FootageBakeError> check_ssh_settings(const SshConfig& settings);

// ssh {ssh_options} -o BatchMode=yes -o ConnectTimeout=15
//     -o ServerAliveInterval=15 -o ServerAliveCountMax=4 {host} "exec sh -c {quoted script}"
std::expected<process::Command, FootageBakeError> ssh_command(const SshConfig& settings, std::string_view script);

// ---------------------------------------------------------------------------
// Steps

// One whole line (a line end added) to the runner's standard error in one
// write, so lines of units running side by side never mix.
void console_line(std::string_view line);

// A step that ended because the unit was stopped, by its stop flag or, when
// `silent`, by the silence watch.
struct Stopped {
  bool silent = false;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
// Why a step did not give its result: a failure, or a stop.
using StepEnd = std::variant<FootageBakeError, Stopped>;
template <class T>
using StepResult = std::expected<T, StepEnd>;

// "exit code: N" (hexadecimal behind "0x" with the highest bit set), or the
// status's own text for an end without a code ("signal: 9").
std::string exit_status_text(const process::ExitStatus& status);

// "{label}: {step} failed ({status}): {last non-blank line of err}".
std::string step_failure_text(std::string_view label, std::string_view step, const process::ExitStatus& status,
                              std::string_view err);

// Checks the children every 50 ms until all have ended (their statuses in
// order) or the stop flag is set, or, with a clock, no line came for more
// than `silent_after_s`; then kills and reaps every child and answers the
// stop.
std::expected<std::vector<process::ExitStatus>, Stopped> wait_for_step(double silent_after_s,
                                                                       const std::atomic<bool>& stop,
                                                                       std::span<process::Child* const> children,
                                                                       LastOutputClock* clock);

// What every step of one unit run knows.
struct SshRun {
  SshConfig settings;
  std::string label;  // "reelsmith {stage} {what} on {executor}"
  std::string token;  // "{pid}-{counter}"
  const std::atomic<bool>* stop = nullptr;
};

// A thread reading one pipe of a child to its end, from a duplicate of the
// descriptor, so the child may be dropped first. Joined by take() or when
// it goes.
class PipeReader {
 public:
  // The bytes as text; empty when they are not UTF-8.
  static PipeReader gather(int fd);
  // Line by line through read_child_output: echoed behind `prefix`, each
  // line touching `clock` (which must outlive the reader).
  static PipeReader lines(int fd, std::string prefix, LastOutputClock* clock);
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&&) noexcept = default;
  ~PipeReader();
  std::string take();

 private:
  PipeReader() = default;
  std::thread thread_;
  std::unique_ptr<std::string> text_ = std::make_unique<std::string>();
};

// Which of the remote paths exist, one answer per path (no connection for
// an empty list).
StepResult<std::vector<bool>> probe_remote(const SshRun& run, std::span<const std::string> remote_paths);

// The probe's answer from its output: indexes read one a line.
std::vector<bool> probe_answer(std::string_view out, std::size_t count);

// Runs `first` with its output feeding `second`'s input.
StepResult<void> run_piped_step(const SshRun& run, process::Command first, process::Command second,
                                std::string_view step);

// ---------------------------------------------------------------------------
// The executor

// One footage part: where it is here and its SHA-256 digest, the key it is
// filed under on the remote machine.
struct FootagePartFile {
  std::filesystem::path path;
  std::string key;
};

// The reconstruction proxy's path in the store once this executor made it.
struct ProxyCache {
  std::mutex mutex;
  std::optional<std::string> path;
};

struct SshExecutorSettings {
  SshConfig ssh;
  std::filesystem::path store;
  std::vector<FootagePartFile> footage;
  // For the reconstruction proxy, made on this machine.
  HeavyTool local_tool;
  std::vector<std::string> heavy_args;
};

// What one unit's thread shares with its RunningUnit.
struct SshUnitState {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::optional<UnitOutcome> outcome;
};

// Everything one unit's run owns.
struct SshUnitJob {
  SshRun run;
  std::filesystem::path store;
  std::vector<FootagePartFile> footage;
  WorkUnit unit;
  struct Proxy {
    HeavyTool tool;
    std::vector<std::string> heavy_args;
    std::shared_ptr<ProxyCache> cache;
  };
  std::optional<Proxy> proxy;
  std::shared_ptr<SshUnitState> state;
};

// The transfers. Each gives success, a failure or a stop.
StepResult<void> send_footage(const SshUnitJob& job);
StepResult<void> send_inputs(const SshUnitJob& job, const std::optional<std::string>& proxy);
StepResult<void> fetch_outputs(const SshUnitJob& job);
// Moves each of `relatives` that the store lacks from the folder the peer's
// stream was unpacked into to the store, once every one of them is a regular
// file with one link under real folders of `unpacked` (nothing followed);
// otherwise nothing is placed and the first that is not fails it.
StepResult<void> place_fetched_outputs(const std::string& label, const std::filesystem::path& unpacked,
                                       const std::filesystem::path& store, const std::vector<std::string>& relatives);
// Makes the proxy here, or takes the one made before; its store path.
StepResult<std::string> reconstruction_proxy(const SshUnitJob& job);

// The script that receives one footage part on its standard input under a
// temporary name and moves it to `final_name` only when it has `size` bytes.
std::string footage_upload_script(const std::string& final_name, std::string_view token, std::uintmax_t size);

// The run script of a unit and the script that kills a run from here.
std::string remote_run_script(const SshUnitJob& job, const std::optional<std::string>& proxy);
std::string kill_script(const SshUnitJob& job);

// The whole run: footage or proxy, inputs, the remote run, outputs. A Done,
// Failed or Refused outcome of the heavy tool, a failure or a stop.
StepResult<UnitOutcome> run_ssh_unit(const SshUnitJob& job);
// The run's end as the unit's outcome: Done, or Failed with its text.
UnitOutcome ssh_unit_outcome(const SshUnitJob& job, const StepResult<UnitOutcome>& end);

// "{pid}-{n}", n growing by one with every start in this process.
std::string next_run_token();

class SshExecutor final : public Executor {
 public:
  explicit SshExecutor(SshExecutorSettings settings);
  const std::string& name() const override { return s_.ssh.name; }
  bool takes(BakeStage stage) const override;
  // Refuses, before anything runs, a unit or settings that a remote script
  // could not carry safely.
  std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> start(const WorkUnit& unit) override;
  // The job `start` runs for `unit` (checked), with a fresh run token.
  std::expected<SshUnitJob, FootageBakeError> make_job(const WorkUnit& unit) const;

 private:
  SshExecutorSettings s_;
  std::shared_ptr<ProxyCache> proxy_ = std::make_shared<ProxyCache>();
};

}  // namespace quillmost::footage_bake
