/*
 * Runs work units as child processes of the heavy tool on this machine and builds the configured
 * executors, local and ssh. LocalExecutor turns a unit into a command line, spawns it with both
 * outputs piped, and hands back a running unit that the caller polls or stops. Two background
 * threads drain the pipes while the child runs; once it has exited, poll collects their text and
 * unit_outcome turns exit code and last line into done, refused or failed.
 */
#include "footage_bake/executor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "common/bytes.hpp"
#include "footage_bake/ssh.hpp"

namespace quillmost::footage_bake {

// The configured command may hold leading arguments of its own: {"python3", "-m", "reelsmith"}
// with subcommand "unit" runs python3 with -m, reelsmith, unit and then `args`. The invariant
// guards front() and begin() + 1, which are undefined on an empty vector.
process::Command heavy_tool_command(const HeavyTool& tool, std::string_view subcommand, std::vector<std::string> args) {
  QUILLMOST_INVARIANT(!tool.command.empty(), "the heavy tool's command was checked to be non-empty");
  process::Command command;
  command.program = tool.command.front();
  command.args.assign(tool.command.begin() + 1, tool.command.end());
  command.args.emplace_back(subcommand);
  for (auto& a : args) command.args.push_back(std::move(a));
  if (tool.workdir) command.working_folder = *tool.workdir;
  return command;
}

// One flag is followed by all the paths; with no parts the flag still appears, alone.
std::vector<std::string> footage_args(const std::vector<std::filesystem::path>& parts) {
  std::vector<std::string> out = {"--footage"};
  for (const auto& p : parts) out.push_back(bytes::utf8_lossy(p.string()));
  return out;
}

std::string unit_label(const WorkUnit& unit) { return "reelsmith " + std::string(footage::stage_json_name(unit.kind)) + " " + unit.what; }

// Codes with the top bit set are written in hex, the rest in decimal: 3 gives "exit code: 3" and
// 0xC0000005 gives "exit code: 0xc0000005". Eight digits and the terminator fit the buffer.
std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(code);
}

// The piece after a final "\n" is no line, and a "\r" ending a text without
// a final "\n" stays.
std::optional<std::string_view> last_non_blank_line(std::string_view text) {
  // `ended` tells whether the line now at the end of `text` had a "\n" after it; only then is its
  // "\r" part of the line end. For "a\r\n\n" the first pass sees an empty line, cuts `text` to
  // "a\r", and the second returns "a".
  bool ended = text.ends_with('\n');
  if (ended) text.remove_suffix(1);
  while (!text.empty() || ended) {
    const auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) return line;
    if (start == std::string_view::npos) break;
    text = text.substr(0, start);
    ended = true;
  }
  return std::nullopt;
}

// Code 0 is done, 2 is a refusal, and anything else is a failure, including no code at all, since
// an empty optional equals neither. The reason is the last non-blank line of stdout, or of stderr
// when stdout has none. A leading "refused: " is cut so that the word does not appear twice in the
// sentence.
UnitOutcome unit_outcome(std::string_view label, std::optional<std::uint32_t> exit_code, std::string_view status,
                         std::string_view out, std::string_view err) {
  if (exit_code == 0u) return {UnitOutcome::Kind::Done, {}};
  auto line = last_non_blank_line(out);
  if (!line) line = last_non_blank_line(err);
  std::string_view text = line.value_or("");
  if (exit_code == 2u) {
    if (text.size() >= 9 && text.starts_with("refused: ")) text.remove_prefix(9);
    return {UnitOutcome::Kind::Refused, std::string(label) + " refused: " + std::string(text)};
  }
  return {UnitOutcome::Kind::Failed, std::string(label) + " failed (" + std::string(status) + "): " + std::string(text)};
}

void LastOutputClock::touch() {
  std::lock_guard lock(mutex);
  at = std::chrono::steady_clock::now();
}

// Reads until the stream ends, echoing each line to stderr behind `prefix` and returning the lines
// joined by "\n". `clock` may be null; otherwise each accepted line touches it.
std::string read_child_output(int fd, std::string prefix, LastOutputClock* clock) {
  std::string captured;
  std::string pending;
  bool capturing = true;
  char buffer[8192];
  auto take_line = [&](std::string_view line) {
    if (!capturing) return;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!bytes::validate_utf8(line)) {
      // From the first line that is not UTF-8 on, nothing is echoed or kept, but the read loop
      // goes on: a child writing to a pipe nobody drains would block once it is full.
      capturing = false;
      return;
    }
    if (clock != nullptr) clock->touch();
    // Built whole and written with one fwrite, so that lines from readers on other threads do not
    // mix within a line.
    std::string echo = prefix;
    echo.append(line);
    echo.push_back('\n');
    std::fwrite(echo.data(), 1, echo.size(), stderr);
    captured.append(line);
    captured.push_back('\n');
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      take_line(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    // Keeps the unfinished line for the next read: after "ab\ncd" the line "ab" is taken and "cd"
    // stays.
    pending.erase(0, start);
  }
  // A last line without its line end still counts; its "\r" stays.
  if (!pending.empty() && capturing) {
    if (!bytes::validate_utf8(pending)) return captured;
    if (clock != nullptr) clock->touch();
    std::string echo = prefix + pending + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stderr);
    captured += pending + "\n";
  }
  return captured;
}

// The thread reads its own duplicate of `fd`, so the caller may close the original, and
// close-on-exec keeps the duplicate out of programs started later. A promise is used with a
// detached thread because dropping its future does not block, as one from std::async would. If
// duplicating fails, the result is an empty text.
std::future<std::string> start_output_reader(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::promise<std::string> promise;
  auto future = promise.get_future();
  std::thread([own, promise = std::move(promise)]() mutable {
    promise.set_value(own < 0 ? std::string() : read_child_output(own, {}, nullptr));
    if (own >= 0) ::close(own);
  }).detach();
  return future;
}

namespace {

class LocalRunningUnit final : public RunningUnit {
 public:
  LocalRunningUnit(process::Child child, std::string label)
      : child_(std::move(child)), label_(std::move(label)), out_(start_output_reader(child_.stdout_fd())),
        err_(start_output_reader(child_.stderr_fd())) {}

  // Returns a default outcome while the child runs. After its exit, get() waits for each reader to
  // reach the end of its pipe, so the last lines are not missed. A future gives its value once,
  // hence the valid() checks. A negative code becomes a large unsigned one and is shown in hex.
  UnitOutcome poll() override {
    auto status = child_.try_wait();
    if (!status) return {};
    std::string out = out_.valid() ? out_.get() : std::string();
    std::string err = err_.valid() ? err_.get() : std::string();
    std::optional<std::uint32_t> code;
    if (auto c = status->code()) code = static_cast<std::uint32_t>(*c);
    const std::string text = code ? exit_code_text(*code) : status->text();
    return unit_outcome(label_, code, text, out, err);
  }

  // SIGKILL cannot be caught or ignored, so the wait that follows is not held up by a child that
  // handles signals.
  void stop() override {
    child_.kill(SIGKILL);
    child_.wait();
  }

 private:
  // Must stay declared before the two futures: members are initialised in this order, and the
  // readers take their descriptors from child_.
  process::Child child_;
  std::string label_;
  std::future<std::string> out_;
  std::future<std::string> err_;
};

}  // namespace

bool LocalExecutor::takes(BakeStage stage) const { return std::find(s_.takes.begin(), s_.takes.end(), stage) != s_.takes.end(); }

// Yields `unit <manifest> --store <store> --footage <parts...>` followed by the extra arguments,
// light_args for a light unit and heavy_args for the others. Both outputs must be pipes, because
// the running unit starts a reader on each.
process::Command LocalExecutor::unit_command(const WorkUnit& unit) const {
  std::vector<std::string> args;
  args.push_back(bytes::utf8_lossy((s_.store / unit.manifest).string()));
  args.push_back("--store");
  args.push_back(bytes::utf8_lossy(s_.store.string()));
  for (auto& a : footage_args(s_.footage)) args.push_back(std::move(a));
  const auto& extra = unit.kind == BakeStage::Light ? s_.light_args : s_.heavy_args;
  args.insert(args.end(), extra.begin(), extra.end());
  auto command = heavy_tool_command(s_.tool, "unit", std::move(args));
  if (s_.cpus) command.environment.emplace_back("REELSMITH_CPUS", std::to_string(*s_.cpus));
  command.stdin_from = process::Input::Null;
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::pipe();
  return command;
}

// An error here means that the process never started; a tool that starts and then fails is
// reported through poll instead.
std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> LocalExecutor::start(const WorkUnit& unit) {
  const std::string label = unit_label(unit);
  auto child = process::Child::spawn(unit_command(unit));
  if (!child) return bake_failure("could not start " + label + ": " + child.error().reason());
  return std::make_unique<LocalRunningUnit>(std::move(*child), label);
}

}  // namespace quillmost::footage_bake

namespace quillmost::footage_bake {
// Keeps the configuration's order.
std::vector<std::unique_ptr<Executor>> build_executors(const ExecutorContext& context) {
  std::vector<std::unique_ptr<Executor>> out;
  for (const auto& entry : context.config.executors) {
    if (const auto* local = std::get_if<LocalConfig>(&entry)) {
      out.push_back(std::make_unique<LocalExecutor>(LocalExecutorSettings{
          .name = local->name,
          .takes = local->takes,
          .tool = {context.config.reelsmith, context.config.workdir},
          .store = context.store,
          .footage = context.footage,
          .heavy_args = context.config.heavy_args,
          .light_args = context.config.light_args,
          .cpus = local->cpus}));
    } else {
      std::vector<FootagePartFile> parts;
      for (std::size_t i = 0; i < context.footage.size(); ++i) {
        // Checksums are matched to footage parts by position; a part beyond the end of the
        // checksum list gets an empty one.
        parts.push_back({context.footage[i], i < context.footage_sha256s.size() ? context.footage_sha256s[i] : ""});
      }
      // No light_args are passed on, since the configuration check refuses an ssh executor that
      // takes light.
      out.push_back(std::make_unique<SshExecutor>(SshExecutorSettings{
          .ssh = std::get<SshConfig>(entry),
          .store = context.store,
          .footage = std::move(parts),
          .local_tool = {context.config.reelsmith, context.config.workdir},
          .heavy_args = context.config.heavy_args}));
    }
  }
  return out;
}

}  // namespace quillmost::footage_bake
