/*
 * Runs test coroutines to their end and keeps a session server as a child process. run_async()
 * drives one coroutine on its own io_context and passes its exception on to the test.
 * ServerProcess reads the ports its child announces, keeps the child for its own lifetime and
 * leaves its log in the temporary folder, where log() reads it.
 */
#include "transport/testing/support.hpp"

#include "common/testing/files.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillmost::transport::testing {

void run_async(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit) {
  asio::io_context io;
  bool done = false;
  std::exception_ptr failure;
  // The completion handler runs for a normal end and for an exception alike, so done stays false
  // only when the limit cut the coroutine off.
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  io.run_for(limit);
  // Rethrown here, on the test's own stack, so that the test framework reports it.
  if (failure) std::rethrow_exception(failure);
  EXPECT_TRUE(done) << "the test coroutine did not finish in time";
}

std::string session_server_program() { return SESSION_SERVER_PATH; }

ServerProcess::ServerProcess(std::vector<std::string> args) {
  auto child = process::Child::spawn(process::Command{.program = session_server_program(),
                                                      .args = std::move(args),
                                                      .stdout_to = process::Output::pipe(),
                                                      .stderr_to = process::Output::file(dir_.path() / "server.log")});
  if (!child) throw std::runtime_error(child.error().message());
  // Read the announced ports until "ready", for at most ten seconds. Parsed
  // without exceptions: a constructor that threw would leave the child
  // running with nothing to stop it.
  const auto port_of = [](std::string_view text) {
    std::uint16_t port = 0;
    // On text that is no number, or one above 65535, from_chars leaves port at 0.
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port;
  };
  process::LineReader lines(child->stdout_fd());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready_) {
    const auto line = lines.next(deadline);
    // No further line came in time: ready_ stays false, and the test finds out through ready().
    if (!line) break;
    // "tcp_port=" is 9 characters long, so "tcp_port=40123" leaves "40123" to parse.
    if (line->starts_with("tcp_port=")) tcp_port_ = port_of(std::string_view(*line).substr(9));
    if (line->starts_with("tls_port=")) tls_port_ = port_of(std::string_view(*line).substr(9));
    if (*line == "ready") ready_ = true;
  }
  // Kept even when the server did not get ready, so that the destructor still ends it.
  child_.emplace(std::move(*child));
}

std::string ServerProcess::log() const {
  return quillmost::testing::read_text(dir_.path() / "server.log");
}

std::optional<process::ExitStatus> ServerProcess::wait_for(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  return child_->wait_for(limit);
}

ServerProcess::~ServerProcess() {
  if (child_) child_->terminate(std::chrono::seconds(10));
}

}  // namespace quillmost::transport::testing
