#pragma once
// The stand-in session server as a child process of the rehearsal: started on
// loopback port 0, ready once it has printed "tcp_port=N" and "ready", and
// stopped (SIGTERM, then SIGKILL if it lingers) when the rehearsal ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::rehearsal {

// The port of a "tcp_port=N" line; nothing for any other line.
std::optional<std::uint16_t> port_of_line(std::string_view line);

// How a child ended, as a person reads it: "exit status 0",
// "killed by signal 15".
std::string exit_text(int wait_status);

class ServerProcess {
 public:
  // Starts `program` with `args` and waits, at most `limit`, until it says it
  // is ready. The error says why it is not running.
  static std::expected<ServerProcess, std::string> start(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit);

  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Asks it to stop (SIGTERM), waits up to `grace`, then kills it. Answers
  // how it ended; stopping twice answers the first ending again.
  std::string stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  ServerProcess(pid_t pid, int output, std::uint16_t port) : pid_(pid), output_(output), port_(port) {}

  pid_t pid_ = -1;
  int output_ = -1;  // read end of its standard output, kept open so it never writes into a closed pipe
  std::uint16_t port_ = 0;
  std::string ended_;
};

}  // namespace quillmost::rehearsal
