#pragma once
// Child processes: started from an argument vector (never through a shell),
// watched, stopped and collected.
//
//   process::Command command{.program = "quillmost-session-server", .args = {"--port", "0"}};
//   command.stdout_to = process::Output::pipe();
//   auto child = process::Child::spawn(command);
//   if (!child) return std::unexpected(...child.error().message()...);
//   process::LineReader lines(child->stdout_fd());
//   auto line = lines.next(std::chrono::steady_clock::now() + 10s);
//   ...
//   child->terminate(2s).text();   // "exit status: 0", "signal: 9"
//
// The program is a path, or a bare name looked up in PATH as a shell would.
// Every descriptor of ours is closed in the child except its standard input,
// output and error (and those named in `keep_fds`). A Child that is dropped
// while its process runs kills it (SIGKILL) and collects it, so no process
// outlives its owner unnoticed and no zombie is left.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::process {

// What went wrong starting, reading from or waiting for a child: what was
// being done ("could not start /usr/bin/x") and why ("No such file or
// directory"); message() says both.
class ProcessError {
 public:
  ProcessError(std::string what, std::string reason) : what_(std::move(what)), reason_(std::move(reason)) {}
  std::string message() const { return what_ + ": " + reason_; }
  const std::string& reason() const { return reason_; }
  friend bool operator==(const ProcessError&, const ProcessError&) = default;

 private:
  std::string what_;
  std::string reason_;
};
static_assert(RiderFacingError<ProcessError>);

// How a child ended.
class ExitStatus {
 public:
  // From waitpid's status word.
  static ExitStatus from_wait_status(int status) { return ExitStatus(status); }

  bool success() const;
  std::optional<int> code() const;    // its exit code, when it exited
  std::optional<int> signal() const;  // the signal that ended it, when one did
  // "exit status: 1" or "signal: 9".
  std::string text() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  explicit ExitStatus(int status) : status_(status) {}
  int status_ = 0;
};

// Where a child's standard output or error goes.
class Output {
 public:
  static Output null() { return Output(Kind::Null, {}); }        // /dev/null
  static Output pipe() { return Output(Kind::Pipe, {}); }        // a pipe we read
  static Output inherit() { return Output(Kind::Inherit, {}); }  // ours
  static Output file(std::filesystem::path path) { return Output(Kind::File, std::move(path)); }  // created or truncated, 0600

  enum class Kind { Null, Pipe, Inherit, File };
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Output(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::filesystem::path path_;
};

// Standard input: /dev/null, a pipe we write, or a descriptor of ours (an
// open file, the reading end of another child's output) named in
// `Command::stdin_descriptor`, which stays ours.
enum class Input { Null, Pipe, Descriptor };

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // Where it starts; ours when empty.
  std::filesystem::path working_folder;
  // Added to our environment (replacing a variable of the same name).
  std::vector<std::pair<std::string, std::string>> environment;
  Input stdin_from = Input::Null;
  int stdin_descriptor = -1;  // for Input::Descriptor
  Output stdout_to = Output::null();
  Output stderr_to = Output::inherit();
  // Our descriptors the child keeps under the same number (a pipe it writes
  // an address to, a configuration it reads from /proc/self/fd/N).
  std::vector<int> keep_fds;
  // The child gets SIGTERM when the thread that started it ends (the test
  // process dying, say). Only for children started from a thread that lives
  // as long as they should.
  bool end_with_parent = false;
};

class Child {
 public:
  static std::expected<Child, ProcessError> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes; -1 for a stream that is not a pipe or was closed.
  int stdin_fd() const { return stdin_; }
  int stdout_fd() const { return stdout_; }
  int stderr_fd() const { return stderr_; }
  // Closes our end of its input, so it reads end of file.
  void close_stdin();
  // Closes our end of its output (once another child reads it instead).
  void close_stdout();

  // Its status once it has ended, without waiting.
  std::optional<ExitStatus> try_wait();
  // Waits at most `limit`; nothing when it still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  ExitStatus wait();
  // Sends `signal` unless it has already been collected.
  void kill(int signal);
  // SIGTERM, up to `grace` to end, then SIGKILL; answers how it ended.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  Child() = default;
  void close_pipes();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<ExitStatus> ended_;
};

// Reads whole lines from a descriptor it does not own, each up to a deadline.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t longest_line = 64 * 1024) : fd_(fd), longest_(longest_line) {}

  enum class End { Closed, TimedOut, TooLong, Failed };
  // The next line without its "\n"; or why there is none.
  std::expected<std::string, End> next(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_;
  std::size_t longest_;
  std::string buffer_;
};

// What a child run to its end said and how it ended.
struct Finished {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the command to its end with output and error piped (whatever the
// command says of them) and collected; a child still running after `limit`
// is killed and the run fails.
std::expected<Finished, ProcessError> run(Command command, std::chrono::milliseconds limit);

// The executable a shell would run for a bare `name`: the first file of that
// name in a folder of PATH that we may execute.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Whether a process with this id exists (ours or not, running or a zombie).
bool is_alive(pid_t pid);

}  // namespace quillmost::process
