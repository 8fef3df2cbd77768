#include "server_process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillmost::rehearsal {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child without blocking; its wait status once it has ended.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, WNOHANG);
  if (done == pid) return status;
  return std::nullopt;
}

std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    if (auto status = reap(pid)) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Kills a child that never became ready and collects it.
void discard(pid_t pid, int output) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(output);
}

}  // namespace

std::optional<std::uint16_t> port_of_line(std::string_view line) {
  constexpr std::string_view prefix = "tcp_port=";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (line.empty() || ec != std::errc{} || ptr != line.data() + line.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string exit_text(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return fmt::format("killed by signal {}", WTERMSIG(wait_status));
  return fmt::format("wait status {}", wait_status);
}

std::expected<ServerProcess, std::string> ServerProcess::start(const std::string& program,
                                                               const std::vector<std::string>& args,
                                                               std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("could not make a pipe for the session server: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);

  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(
        fmt::format("could not start the session server {}: {}", program, std::strerror(spawned)));
  }

  const int output = pipe_fds[0];
  const auto deadline = Clock::now() + limit;
  std::string buffer;
  std::optional<std::uint16_t> port;
  for (;;) {
    // Whole lines first: the port, then "ready".
    for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (auto found = port_of_line(line)) port = found;
      if (line == "ready") {
        if (!port) {
          discard(pid, output);
          return std::unexpected("the session server said it was ready without saying its port");
        }
        return ServerProcess(pid, output, *port);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      discard(pid, output);
      return std::unexpected(fmt::format("the session server was not ready within {} ms", limit.count()));
    }
    pollfd wanted{output, POLLIN, 0};
    const int polled = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      discard(pid, output);
      return std::unexpected(fmt::format("could not read from the session server: {}", std::strerror(errno)));
    }
    if (polled <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(output, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Its output ended before "ready": it has exited (or is about to).
      ::close(output);
      const auto status = wait_until(pid, Clock::now() + std::chrono::seconds(2));
      if (!status) {
        ::kill(pid, SIGKILL);
        int killed = 0;
        ::waitpid(pid, &killed, 0);
        return std::unexpected("the session server closed its output before it was ready");
      }
      return std::unexpected(
          fmt::format("the session server exited before it was ready ({})", exit_text(*status)));
    }
    if (buffer.size() > 64 * 1024) {
      discard(pid, output);
      return std::unexpected("the session server printed too much before it was ready");
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(other.pid_), output_(other.output_), port_(other.port_), ended_(std::move(other.ended_)) {
  other.pid_ = -1;
  other.output_ = -1;
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0) return ended_;
  std::optional<int> status = reap(pid_);
  if (!status) {
    ::kill(pid_, SIGTERM);
    status = wait_until(pid_, Clock::now() + grace);
  }
  if (!status) {
    ::kill(pid_, SIGKILL);
    int killed = 0;
    ::waitpid(pid_, &killed, 0);
    status = killed;
  }
  ended_ = exit_text(*status);
  pid_ = -1;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  return ended_;
}

}  // namespace quillmost::rehearsal
