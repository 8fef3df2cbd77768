/*
 * Builds the shell text, paths and command lines for work on a remote host over ssh, and runs
 * short steps made of them as child processes. Paths stay unquoted until they enter a script,
 * where the quoting functions turn each into one shell word. A step spawns its children, gives
 * each pipe it captures a reader thread so that a full pipe cannot block a child, waits by
 * polling, and only then takes the collected text. A stop request ends that wait by killing the
 * children.
 */
#include "footage_bake/ssh.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "footage/camera/names.hpp"

namespace quillmost::footage_bake {

// Inside single quotes a shell takes every character as it is except the single quote, so that one
// closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. An empty
// word becomes '', which still counts as an argument.
std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A shell does not expand ~ inside quotes, so a leading one is replaced by $HOME in double quotes
// and the rest is single-quoted: ~/a b becomes "$HOME"'/a b'. The form ~name is quoted as it
// stands and not expanded.
std::string remote_home_path(std::string_view path) {
  if (path == "~") return "\"$HOME\"";
  if (path.starts_with("~/")) return "\"$HOME\"" + shell_quote(path.substr(1));
  return shell_quote(path);
}

// Prints a path's index, counted from first, only if the path exists. An if whose test is false
// still ends with status 0, so absent paths do not make the script fail.
std::string probe_script(std::span<const std::string> remote_paths, std::size_t first) {
  std::string script;
  for (std::size_t k = 0; k < remote_paths.size(); ++k) {
    script += "if [ -e " + remote_home_path(remote_paths[k]) + " ]; then echo " + std::to_string(first + k) + "; fi\n";
  }
  return script;
}

// Strips trailing slashes so that callers can append "/name": "/data//" gives "/data", and "/"
// gives an empty text, which still leads to "/store".
std::string remote_work_folder(std::string_view work) {
  while (work.ends_with('/')) work.remove_suffix(1);
  return std::string(work);
}

std::string remote_store(const SshConfig& settings) { return remote_work_folder(settings.work) + "/store"; }

std::string remote_store_path(const SshConfig& settings, std::string_view relative) {
  return remote_store(settings) + "/" + std::string(relative);
}

std::string remote_running_folder(const SshConfig& settings) { return remote_work_folder(settings.work) + "/running"; }

std::string remote_pid_file(const SshConfig& settings, std::string_view key, std::string_view token) {
  return remote_running_folder(settings) + "/" + std::string(key) + "-" + std::string(token) + ".pid";
}

std::expected<std::string, FootageBakeError> remote_footage_path(const SshConfig& settings, std::string_view sha256,
                                                                 std::string_view file_name) {
  if (sha256.empty() || !footage::is_sha256_text_or_empty(sha256)) {
    return bake_failure("the footage digest \"" + std::string(sha256) + "\" is not a SHA-256 digest");
  }
  if (!footage::is_plain_file_name(file_name)) {
    return bake_failure("the footage file name \"" + std::string(file_name) + "\" is not a plain file name");
  }
  return remote_work_folder(settings.work) + "/footage/" + std::string(sha256) + "/" + std::string(file_name);
}

std::expected<void, FootageBakeError> check_ssh_host(std::string_view host) {
  if (host.empty()) return bake_failure("the ssh host is empty");
  if (host.front() == '-') {
    return bake_failure("the ssh host \"" + std::string(host) + "\" begins with -, which ssh reads as an option");
  }
  // Read as unsigned, bytes from 0x80 up compare above 0x20 and pass; as signed values they would
  // be negative and refused.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) {
      return bake_failure("the ssh host \"" + std::string(host) + "\" holds white space or a control character");
    }
  }
  return {};
}

std::expected<void, FootageBakeError> check_ssh_settings(const SshConfig& settings) {
  if (auto host = check_ssh_host(settings.host); !host) return host;
  // Every remote path begins with the work folder, and mkdir, cd, mv and rm
  // would read one beginning with "-" as options.
  if (settings.work.starts_with('-')) {
    return bake_failure("the work folder \"" + settings.work +
                        "\" begins with -, which remote tools read as an option");
  }
  if (settings.workdir && settings.workdir->starts_with('-')) {
    return bake_failure("the working folder \"" + *settings.workdir +
                        "\" begins with -, which remote tools read as an option");
  }
  for (const auto* text : {&settings.work, &settings.host}) {
    if (text->find('\0') != std::string::npos) return bake_failure("a remote path holds a NUL");
  }
  return {};
}

std::expected<process::Command, FootageBakeError> ssh_command(const SshConfig& settings, std::string_view script) {
  if (auto host = check_ssh_host(settings.host); !host) {
    return bake_failure("executor " + settings.name + ": " + host.error().message());
  }
  process::Command command;
  command.program = "ssh";
  // The configured options go first because ssh keeps the first value it gets for an option, so
  // they win over the ones added below.
  command.args = settings.ssh_options;
  // BatchMode stops ssh from asking for a password, which would leave the step waiting for an
  // answer. Four unanswered probes 15 s apart end a dead connection after about 60 s.
  for (const char* a : {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=15", "-o",
                        "ServerAliveCountMax=4"}) {
    command.args.emplace_back(a);
  }
  command.args.push_back(settings.host);
  // ssh passes this text to the account's login shell, whichever that is. Quoting the script as
  // one word hands it unchanged to sh, and exec puts sh in the login shell's place.
  command.args.push_back("exec sh -c " + shell_quote(script));
  return command;
}

// ---------------------------------------------------------------------------
// Steps

void console_line(std::string_view line) {
  // The newline is joined on first so that the line goes out in one fwrite, which keeps lines from
  // several threads from mixing.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string exit_status_text(const process::ExitStatus& status) {
  if (auto code = status.code()) return exit_code_text(static_cast<std::uint32_t>(*code));
  return status.text();
}

std::string step_failure_text(std::string_view label, std::string_view step, const process::ExitStatus& status,
                              std::string_view err) {
  return std::string(label) + ": " + std::string(step) + " failed (" + exit_status_text(status) +
         "): " + std::string(last_non_blank_line(err).value_or(""));
}

// Returns the statuses in the order of children. If stop is set or the clock shows too long a
// silence, it kills and reaps the children and returns Stopped instead, holding false for a stop
// request and true for silence. Without a clock there is no silence limit.
std::expected<std::vector<process::ExitStatus>, Stopped> wait_for_step(double silent_after_s,
                                                                       const std::atomic<bool>& stop,
                                                                       std::span<process::Child* const> children,
                                                                       LastOutputClock* clock) {
  QUILLMOST_INVARIANT(std::isfinite(silent_after_s) && silent_after_s > 0,
                      "the configuration's check keeps every silence limit finite and above zero");
  const auto limit = std::chrono::duration<double>(silent_after_s);
  std::vector<std::optional<process::ExitStatus>> statuses(children.size());
  while (true) {
    bool all = true;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!statuses[i]) statuses[i] = children[i]->try_wait();
      all = all && statuses[i].has_value();
    }
    // Tested before the stop flag, so children that have all ended give their statuses even when a
    // stop arrives in the same round.
    if (all) {
      std::vector<process::ExitStatus> out;
      for (auto& s : statuses) out.push_back(*s);
      return out;
    }
    std::optional<Stopped> stopped;
    if (stop.load()) stopped = Stopped{false};
    if (!stopped && clock != nullptr) {
      std::lock_guard lock(clock->mutex);
      if (std::chrono::steady_clock::now() - clock->at > limit) stopped = Stopped{true};
    }
    if (stopped) {
      for (auto* child : children) {
        child->kill(SIGKILL);
        child->wait();
      }
      return std::unexpected(*stopped);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The thread reads its own duplicate of the descriptor and closes it itself, so the caller may
// close the original meanwhile. Close-on-exec keeps the duplicate out of programs started later.
// The thread holds the address of the string, not of the reader, so the reader can be moved while
// it runs.
PipeReader PipeReader::gather(int fd) {
  PipeReader reader;
  const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  reader.thread_ = std::thread([own, text = reader.text_.get()] {
    if (own < 0) return;
    std::string bytes;
    char buffer[8192];
    while (true) {
      const ssize_t n = ::read(own, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(own);
    // Output that is not valid UTF-8 is dropped as a whole.
    if (bytes::validate_utf8(bytes)) *text = std::move(bytes);
  });
  return reader;
}

PipeReader PipeReader::lines(int fd, std::string prefix, LastOutputClock* clock) {
  PipeReader reader;
  const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  reader.thread_ = std::thread([own, prefix = std::move(prefix), clock, text = reader.text_.get()] {
    if (own < 0) return;
    *text = read_child_output(own, prefix, clock);
    ::close(own);
  });
  return reader;
}

// Destroying a joinable std::thread ends the program, so early returns rely on this join, which
// lasts until the pipe reaches its end.
PipeReader::~PipeReader() {
  if (thread_.joinable()) thread_.join();
}

// The join comes first because the thread writes the string without a lock. The text is moved out,
// so take it once.
std::string PipeReader::take() {
  if (thread_.joinable()) thread_.join();
  return text_ ? std::move(*text_) : std::string();
}

std::vector<bool> probe_answer(std::string_view out, std::size_t count) {
  std::vector<bool> present(count, false);
  while (!out.empty()) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    const auto first = line.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r\n\v\f") - first + 1);
    if (line.starts_with('+')) line.remove_prefix(1);
    if (line.empty() || !(line.front() >= '0' && line.front() <= '9')) continue;
    std::uint64_t index = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (ec != std::errc() || ptr != line.data() + line.size()) continue;
    if (index < count) present[index] = true;
  }
  return present;
}

StepResult<std::vector<bool>> probe_remote(const SshRun& run, std::span<const std::string> remote_paths) {
  if (remote_paths.empty()) return std::vector<bool>{};
  QUILLMOST_TRY(command, ssh_command(run.settings, probe_script(remote_paths, 0)));
  command.stdin_from = process::Input::Null;
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::pipe();
  auto child = process::Child::spawn(command);
  if (!child) return bake_failure(run.label + ": ssh: " + child.error().reason());
  auto out = PipeReader::gather(child->stdout_fd());
  auto err = PipeReader::gather(child->stderr_fd());
  process::Child* children[] = {&*child};
  // The child has ended when this returns, on a stop as well, so neither take nor the readers'
  // destructors wait on a child that still runs.
  QUILLMOST_TRY(statuses, wait_for_step(run.settings.silent_after_s, *run.stop, children, nullptr));
  const std::string out_text = out.take();
  const std::string err_text = err.take();
  if (!statuses.front().success()) {
    return bake_failure(step_failure_text(run.label, "looking for what is there", statuses.front(), err_text));
  }
  return probe_answer(out_text, remote_paths.size());
}

// Joins two commands as a shell pipe would, the output of first feeding second. Both must succeed;
// if both fail, the error tells of first.
StepResult<void> run_piped_step(const SshRun& run, process::Command first, process::Command second,
                                std::string_view step) {
  first.stdout_to = process::Output::pipe();
  first.stderr_to = process::Output::pipe();
  auto writer = process::Child::spawn(first);
  if (!writer) return bake_failure(run.label + ": " + std::string(step) + ": " + writer.error().reason());
  auto writer_err = PipeReader::gather(writer->stderr_fd());
  second.stdin_from = process::Input::Descriptor;
  second.stdin_descriptor = writer->stdout_fd();
  second.stdout_to = process::Output::null();
  second.stderr_to = process::Output::pipe();
  auto reader = process::Child::spawn(second);
  // Only the second child reads the stream now: a second child that ends
  // early ends the first with a broken pipe rather than leaving it blocked.
  writer->close_stdout();
  if (!reader) {
    // The first child must end here, because writer_err joins its thread on return and would
    // otherwise wait for as long as the child keeps its stderr open.
    writer->kill(SIGKILL);
    writer->wait();
    return bake_failure(run.label + ": " + std::string(step) + ": " + reader.error().reason());
  }
  auto reader_err = PipeReader::gather(reader->stderr_fd());
  process::Child* children[] = {&*writer, &*reader};
  QUILLMOST_TRY(statuses, wait_for_step(run.settings.silent_after_s, *run.stop, children, nullptr));
  if (!statuses[0].success()) {
    return bake_failure(step_failure_text(run.label, step, statuses[0], writer_err.take()));
  }
  if (!statuses[1].success()) {
    return bake_failure(step_failure_text(run.label, step, statuses[1], reader_err.take()));
  }
  return {};
}

}  // namespace quillmost::footage_bake
