/*
 * Starts child processes by fork and exec and collects them with waitpid. Child::spawn does its
 * opening and allocating in the parent, forks, lets become set up the child, and reads an error
 * pipe to learn whether exec succeeded. The resulting Child owns the process id and our pipe ends;
 * its waits store the outcome in ended_, which keeps a collected pid from being waited on or
 * signalled again. run adds a poll loop that drains both outputs against one deadline, and
 * LineReader takes lines from a descriptor it borrows.
 */
#include "common/process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillmost::process {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_reason(int error) { return std::strerror(error); }

// Leaves -1 behind, so a second call does nothing and cannot close a number the system has since
// given to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pair of pipe ends, closed unless handed on.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Hands the end over and leaves -1, so the destructor no longer closes it. A pipe that was never
  // opened hands on -1, which is how Child marks a stream without a pipe.
  int release_read() { return std::exchange(read, -1); }
  int release_write() { return std::exchange(write, -1); }
};

struct Fd {
  int fd = -1;
  ~Fd() { close_fd(fd); }
};

// The executable a shell would run for `program`: a path as it stands, a bare
// name from the first folder of PATH that holds an executable file of it.
std::expected<std::string, int> resolve(const std::filesystem::path& program, const std::string& path_variable) {
  const std::string name = program.string();
  if (name.empty()) return std::unexpected(ENOENT);
  // A name with a slash is returned unchecked; if it cannot run, exec reports why through the
  // error pipe.
  if (name.find('/') != std::string::npos) return name;
  int first_error = ENOENT;
  std::string_view folders = path_variable;
  while (true) {
    const auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty entry means the current folder: with PATH "/a::/b" and the name x, the candidates
    // are /a/x, ./x and /b/x.
    const std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, name);
    if (::access(candidate.c_str(), X_OK) == 0) {
      // A folder can pass X_OK too, so the candidate must also be a regular file. The error_code
      // overload keeps a failing lookup from throwing.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
    } else if (errno == EACCES) {
      // Remembered over plain misses, so the caller hears of a permission problem instead of a
      // missing file. The search goes on, since a later folder may still hold the program.
      first_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::unexpected(first_error);
}

// Our environment with the command's variables added or replaced.
std::vector<std::string> environment_for(const Command& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(command.environment.begin(), command.environment.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : command.environment) entries.push_back(name + "=" + value);
  return entries;
}

// Uses the PATH the child will see, so a command that replaces PATH also changes where its own
// program is looked up.
std::string path_variable_for(const Command& command) {
  for (const auto& [name, value] : command.environment) {
    if (name == "PATH") return value;
  }
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until exec
// has used them. The closing null ends the list, as execve requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Marks every descriptor from 3 up close-on-exec (in the child, before the
// ones it keeps are unmarked), so that descriptors some library opened
// without the flag do not leak into the program.
void mark_all_close_on_exec() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // The fallback walks the descriptor numbers up to the soft limit, capped at 1 << 20 = 1048576,
  // or up to 4096 when the limit is unknown or infinite. Numbers not in use make fcntl fail, which
  // does no harm.
  rlimit limit{};
  int highest = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  for (int fd = 3; fd < highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The child's side between fork and exec: only calls that are safe there.
// On failure the errno goes up the error pipe and the child exits 127.
[[noreturn]] void become(const char* program, char* const* argv, char* const* envp, const int (&streams)[3],
                         const std::vector<int>& keep_fds, const char* working_folder, bool end_with_parent,
                         pid_t parent, int error_pipe) {
  const auto fail = [error_pipe]() {
    // Saved first, because write may change errno.
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(error_pipe, &error, sizeof error);
    ::_exit(127);
  };
  // The parent's dispositions and mask are its own business: a child starts
  // with every signal at its default and none blocked (an ignored SIGPIPE
  // would otherwise survive exec).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (end_with_parent) {
    // The order matters: a parent that ended before this call would trigger no signal, so the
    // parent id is compared afterwards to catch that case.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail();
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  }
  for (int target = 0; target < 3; ++target) {
    // A stream of -1 is inherited and left alone. The copy dup2 makes at a new number lacks the
    // close-on-exec flag, so it survives exec while the original is closed.
    if (streams[target] >= 0 && ::dup2(streams[target], target) < 0) fail();
  }
  mark_all_close_on_exec();
  // Must follow the blanket marking, which would set the flag again.
  for (const int fd : keep_fds) {
    if (::fcntl(fd, F_SETFD, 0) != 0) fail();
  }
  if (working_folder != nullptr && ::chdir(working_folder) != 0) fail();
  ::execve(program, argv, envp);
  fail();
  ::_exit(127);
}

}  // namespace

bool ExitStatus::success() const { return code() == 0; }

// Empty when a signal ended the child, and an empty optional does not equal 0, so success() is
// false then too.
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(status_)) return WTERMSIG(status_);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (const auto exit_code = code()) return fmt::format("exit status: {}", *exit_code);
  if (const auto by = signal()) return fmt::format("signal: {}", *by);
  return fmt::format("wait status: {}", status_);
}

// The Pipe and Fd locals close their descriptors on an early return. On success they also close
// the parent's copies of the child's pipe ends; with those left open, a reader here would not see
// end of file when the child ends.
std::expected<Child, ProcessError> Child::spawn(const Command& command) {
  const std::string shown = command.program.string();
  const auto failed = [&](std::string_view what, int error) {
    return std::unexpected(ProcessError(fmt::format("could not {} {}", what, shown), system_reason(error)));
  };

  const auto program = resolve(command.program, path_variable_for(command));
  if (!program) return failed("start", program.error());

  // Every descriptor is made here, close-on-exec, before the fork.
  Pipe input, output, error_output, exec_error;
  Fd null_device, out_file, err_file;
  const bool wants_null = command.stdin_from == Input::Null || command.stdout_to.kind() == Output::Kind::Null ||
                          command.stderr_to.kind() == Output::Kind::Null;
  // One read-write descriptor serves whichever of the three streams want /dev/null.
  if (wants_null && (null_device.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    return failed("open /dev/null to start", errno);
  }
  // These numbers are borrowed from their owners; -1 tells become to leave the child's stream as
  // inherited.
  int streams[3] = {-1, -1, -1};
  if (command.stdin_from == Input::Pipe) {
    if (!input.open()) return failed("make a pipe to start", errno);
    streams[0] = input.read;
  } else if (command.stdin_from == Input::Descriptor) {
    if (command.stdin_descriptor < 0) return failed("set up the input of", EBADF);
    streams[0] = command.stdin_descriptor;
  } else {
    streams[0] = null_device.fd;
  }
  const auto prepare = [&](const Output& to, Pipe& pipe, Fd& file, int& stream) -> std::optional<int> {
    switch (to.kind()) {
      case Output::Kind::Null:
        stream = null_device.fd;
        break;
      case Output::Kind::Inherit:
        break;
      case Output::Kind::Pipe:
        if (!pipe.open()) return errno;
        stream = pipe.write;
        break;
      case Output::Kind::File:
        file.fd = ::open(to.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file.fd < 0) return errno;
        stream = file.fd;
        break;
    }
    return std::nullopt;
  };
  if (const auto error = prepare(command.stdout_to, output, out_file, streams[1])) {
    return failed("set up the output of", *error);
  }
  if (const auto error = prepare(command.stderr_to, error_output, err_file, streams[2])) {
    return failed("set up the error output of", *error);
  }
  if (!exec_error.open()) return failed("make a pipe to start", errno);

  // The arrays are built before the fork because allocation is not async-signal-safe, and the
  // child of a process with several threads must keep to such calls until exec.
  std::vector<std::string> argv_text;
  argv_text.push_back(shown);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers_to(argv_text);
  std::vector<std::string> env_text = environment_for(command);
  std::vector<char*> envp = pointers_to(env_text);
  const std::string folder = command.working_folder.string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return failed("start", errno);
  if (pid == 0) {
    become(program->c_str(), argv.data(), envp.data(), streams, command.keep_fds,
           folder.empty() ? nullptr : folder.c_str(), command.end_with_parent, parent, exec_error.write);
  }

  Child child;
  child.pid_ = pid;
  // Our copy of the writing end has to go before the read: while it stays open, a successful exec
  // would not bring end of file and the read would block.
  close_fd(exec_error.write);
  // exec closes the error pipe's writing end; anything read is its errno.
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_error.read, &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  // No bytes means the writing end closed without a report. A whole int is the errno from become,
  // whose process is then exiting with 127 and is collected here so that no zombie stays.
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    child.wait();
    return failed("start", exec_errno);
  }
  child.stdin_ = input.release_write();
  child.stdout_ = output.release_read();
  child.stderr_ = error_output.release_read();
  return child;
}

// Leaves `other` with pid -1 and no descriptors, so its destructor neither kills the process nor
// closes the pipes now held here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      ended_(other.ended_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Destroying the old value kills and collects a process it still runs. Rebuilding in place
    // relies on the move constructor being noexcept, since a throw would leave a destroyed object
    // behind.
    this->~Child();
    new (this) Child(std::move(other));
  }
  return *this;
}

Child::~Child() {
  // A moved-from or already collected Child skips this. SIGKILL cannot be caught or ignored, so
  // the blocking wait can follow it directly.
  if (pid_ > 0 && !ended_) {
    kill(SIGKILL);
    wait();
  }
  close_pipes();
}

void Child::close_pipes() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

void Child::close_stdin() { close_fd(stdin_); }

void Child::close_stdout() { close_fd(stdout_); }

std::optional<ExitStatus> Child::try_wait() {
  // Keeps a pid of -1 away from waitpid, which would take it to mean any child of ours.
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // waitpid answers 0 while the child still runs, which leaves ended_ empty.
  if (done == pid_) ended_ = ExitStatus::from_wait_status(status);
  // A child we cannot ask about any more (reaped elsewhere, or SIGCHLD
  // ignored) has ended as far as we can tell: reported as wait() does, as
  // exit status 127, never as still running, which would be waited on forever.
  if (done < 0) ended_ = ExitStatus::from_wait_status(127 << 8);
  return ended_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Short naps first (most children asked to stop end within milliseconds),
  // longer ones later.
  auto nap = std::chrono::milliseconds(1);
  while (true) {
    // Asked before the clock is read, so even a limit of zero checks once.
    if (auto status = try_wait()) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // The naps run 1, 2, 4, 8, 16, then 20 ms, each cut to the time left before the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
}

ExitStatus Child::wait() {
  if (ended_) return *ended_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  // Not ours to collect any more (reaped elsewhere): an ending we cannot
  // know, reported as exit status 127 rather than as success.
  if (done < 0) status = 127 << 8;
  ended_ = ExitStatus::from_wait_status(status);
  return *ended_;
}

void Child::kill(int signal) {
  // try_wait comes first because the pid of a collected child may be given to another process. A
  // child that has ended but is not yet collected is collected here and gets no signal.
  if (pid_ > 0 && !try_wait()) ::kill(pid_, signal);
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
  if (auto status = try_wait()) return *status;
  kill(SIGTERM);
  if (auto status = wait_for(grace)) return *status;
  // A child that ends just after the grace period is noticed inside kill, and wait then returns
  // the stored status.
  kill(SIGKILL);
  return wait();
}

// Looks in buffer_ first, so bytes read past a newline serve the next call, and a line already
// buffered is returned even after the deadline.
std::expected<std::string, LineReader::End> LineReader::next(Clock::time_point deadline) {
  while (true) {
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // Reached when the buffer holds no newline. A line somewhat over longest_ can therefore still
    // pass if its newline arrives in the same chunk.
    if (buffer_.size() > longest_) return std::unexpected(End::TooLong);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(End::TimedOut);
    pollfd wanted{fd_, POLLIN, 0};
    // The cast to milliseconds rounds down, so one is added: with 4.6 ms left, poll waits up to 5.
    // The cap keeps the value within int, and the loop simply polls again.
    const int polled = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (polled < 0 && errno != EINTR) return std::unexpected(End::Failed);
    // Timeouts and interruptions go back to the top, where the deadline decides.
    if (polled <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::unexpected(End::Failed);
    // An unfinished last line stays in buffer_ and is not returned.
    if (got == 0) return std::unexpected(End::Closed);
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<Finished, ProcessError> run(Command command, std::chrono::milliseconds limit) {
  command.stdout_to = Output::pipe();
  command.stderr_to = Output::pipe();
  auto child = Child::spawn(command);
  if (!child) return std::unexpected(child.error());
  // Nothing is written to the child, so a piped input is closed at once and reads as end of file.
  child->close_stdin();
  const auto deadline = Clock::now() + limit;
  std::string out, err;
  std::string* into[2] = {&out, &err};
  pollfd streams[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  // Both streams are polled together: reading one to its end first could leave the child blocked
  // on the other's full pipe.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const int polled = ::poll(streams, 2, static_cast<int>(left.count()) + 1);
    if (polled < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].fd = -1;  // poll skips negative descriptors; the Child closes ours
      }
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A child may close its streams before it ends, so the rest of the limit is spent waiting for
  // it. When the deadline has passed, zero still allows one check.
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) {
    child->kill(SIGKILL);
    child->wait();
    return std::unexpected(ProcessError(fmt::format("{} did not end", command.program.string()),
                                        fmt::format("still running after {} ms", limit.count())));
  }
  return Finished{*status, std::move(out), std::move(err)};
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  // resolve returns a name with a slash unchecked, so such names are refused here.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  auto found = resolve(std::filesystem::path(name), path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

bool is_alive(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and just tests the id; EPERM means the process exists but we may not
  // signal it. Ids of zero and below are refused earlier because kill reads them as groups of
  // processes.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quillmost::process
