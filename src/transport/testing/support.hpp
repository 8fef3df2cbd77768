#pragma once
// Helpers for the transport's tests and those of later modules (the
// quillmost_transport_testing library: never part of a program).

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "transport/testing/test_authority.hpp"

namespace quillmost::transport::testing {

// ASSERT for coroutines: a failed check ends the test coroutine.
#define QUILLMOST_CO_ASSERT(cond)        \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (false)

// Runs a test coroutine on a fresh single-threaded io_context, at most
// `limit` of wall time.
void run_async(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = std::chrono::seconds(30));

// The path of the stand-in session server, quillmost-session-server.
std::string session_server_program();

// The stand-in session server as a child process. Stopped (SIGTERM, then
// waited for) on destruction. What it logs (its standard error) is kept in a
// file of its own.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t tcp_port() const { return tcp_port_; }
  std::optional<std::uint16_t> tls_port() const { return tls_port_; }
  // Everything the server has logged so far.
  std::string log() const;
  // Waits at most `limit` for the server to end on its own; how it ended.
  std::optional<process::ExitStatus> wait_for(std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  std::optional<process::Child> child_;
  bool ready_ = false;
  std::uint16_t tcp_port_ = 0;
  std::optional<std::uint16_t> tls_port_;
};

}  // namespace quillmost::transport::testing
