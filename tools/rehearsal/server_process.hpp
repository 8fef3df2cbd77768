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

#include "common/process.hpp"
#include "tools/rehearsal/error.hpp"

namespace quillmost::rehearsal {

// The port of a "tcp_port=N" line; nothing for any other line.
std::optional<std::uint16_t> port_of_line(std::string_view line);

class ServerProcess {
 public:
  // Starts `program` with `args` and waits, at most `limit`, until it says it
  // is ready. The error says why it is not running.
  static std::expected<ServerProcess, RehearsalError> start(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit);

  ServerProcess(ServerProcess&& other) noexcept = default;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return child_.pid(); }

  // Asks it to stop (SIGTERM), waits up to `grace`, then kills it. Answers
  // how it ended ("exit status: 0", "signal: 9"); stopping twice answers the
  // first ending again.
  std::string stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  ServerProcess(process::Child child, std::uint16_t port) : child_(std::move(child)), port_(port) {}

  // Its standard output stays open with it, so it never writes into a
  // closed pipe.
  process::Child child_;
  std::uint16_t port_ = 0;
};

}  // namespace quillmost::rehearsal
