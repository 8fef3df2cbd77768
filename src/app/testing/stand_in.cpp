#include "app/testing/stand_in.hpp"


#include <unistd.h>

#include <atomic>
#include <chrono>

namespace quillmost::app::testing {

using namespace std::chrono_literals;

std::optional<TestBus> TestBus::start() {
  // An abstract socket of a name no other bus of this machine has: unlike
  // unix:tmpdir, which leaves a socket file in /tmp when the daemon is killed,
  // it leaves nothing behind.
  static std::atomic<int> buses{0};
  const std::string address = "--address=unix:abstract=quillmost-test-bus-" + std::to_string(::getpid()) + "-" +
                              std::to_string(buses++);
  process::Command command{.program = "dbus-daemon", .args = {"--session", "--nofork", "--print-address=1", address}};
  command.stdout_to = process::Output::pipe();
  command.end_with_parent = true;
  command.stderr_to = process::Output::null();
  auto child = process::Child::spawn(command);
  if (!child) return std::nullopt;
  process::LineReader lines(child->stdout_fd());
  auto listening = lines.next(std::chrono::steady_clock::now() + 5s);
  if (!listening) return std::nullopt;
  TestBus bus;
  bus.address = *listening;
  bus.daemon.emplace(std::move(*child));
  return bus;
}

}  // namespace quillmost::app::testing
