#pragma once
// Running the heavy tool: its command lines, the outcome of a finished unit
// run, the threads that read a child's output, and the executor of this
// machine, which runs each unit as a child process (never through a shell).

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/scheduler.hpp"

namespace quillmost::footage_bake {

// What every command line of the heavy tool starts from. `command` is never
// empty: the configuration's reader and the bake refuse an empty one.
struct HeavyTool {
  std::vector<std::string> command;
  std::optional<std::filesystem::path> workdir;
};

// program = command[0]; arguments = the rest of command, the sub-command,
// then `args`; the working folder is `workdir` when set.
process::Command heavy_tool_command(const HeavyTool& tool, std::string_view subcommand, std::vector<std::string> args);

// "--footage" then every part path, in part order.
std::vector<std::string> footage_args(const std::vector<std::filesystem::path>& parts);

// "reelsmith {stage} {what}": the name of a run in every message about it.
std::string unit_label(const WorkUnit& unit);

// Exit code 0: done; 2: refused with the last output line (less a leading
// "refused: "); anything else: failed with the status and the last line.
// `status` is the status as printed ("exit code: 3").
UnitOutcome unit_outcome(std::string_view label, std::optional<std::uint32_t> exit_code, std::string_view status,
                         std::string_view out, std::string_view err);
// "exit code: 3", or "exit code: 0x80000003" when the highest bit is set.
std::string exit_code_text(std::uint32_t code);

// The last line of `text` holding more than white space, as written (a line
// ends at "\n", with a "\r" before it); none when there is none.
std::optional<std::string_view> last_non_blank_line(std::string_view text);

// A shared last-output time, for the silence watch of remote runs.
struct LastOutputClock {
  std::mutex mutex;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  void touch();
};

// Reads `fd` (not owned) to its end through an 8 KiB buffer, line by line
// ("\n", a "\r" before it dropped), echoing `prefix` + line to standard error
// in one write per line and touching `clock` per line; answers every line
// followed by "\n". A line that is not UTF-8 ends the capture and the echo;
// the rest of the pipe is still drained, so the child never blocks on it.
std::string read_child_output(int fd, std::string prefix, LastOutputClock* clock);

// A reader thread on its own copy of `fd` (echoing with no prefix): its
// text once the pipe has ended. The thread may outlive the caller, since a
// process the child left behind may hold the pipe open.
std::future<std::string> start_output_reader(int fd);

struct LocalExecutorSettings {
  std::string name;
  std::vector<BakeStage> takes;
  HeavyTool tool;
  std::filesystem::path store;
  std::vector<std::filesystem::path> footage;
  std::vector<std::string> heavy_args;
  std::vector<std::string> light_args;
  std::optional<std::uint32_t> cpus;
};

class LocalExecutor final : public Executor {
 public:
  explicit LocalExecutor(LocalExecutorSettings settings) : s_(std::move(settings)) {}
  const std::string& name() const override { return s_.name; }
  bool takes(BakeStage stage) const override;
  std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> start(const WorkUnit& unit) override;
  // The command `start` runs for `unit`.
  process::Command unit_command(const WorkUnit& unit) const;

 private:
  LocalExecutorSettings s_;
};

// What every executor of one bake is built with besides its own entry.
struct ExecutorContext {
  const BakeConfig& config;
  std::filesystem::path store;
  std::vector<std::filesystem::path> footage;  // in part order
  std::vector<std::string> footage_sha256s;    // the same parts' digests
};

// One executor per configuration entry, in the configuration's order.
std::vector<std::unique_ptr<Executor>> build_executors(const ExecutorContext& context);

}  // namespace quillmost::footage_bake
