#pragma once
// For the host's tests: the loopback stand-ins of tools/, a session bus of
// the test's own, and calling a command through the dispatcher.

#include "common/process.hpp"
#include "shell/testing/call_command.hpp"
#include "transport/testing/stand_in_process.hpp"

#include <optional>
#include <string>

namespace quillmost::app::testing {

// A loopback stand-in program of tools/ as a child of the test.
using StandIn = transport::testing::StandInProcess;

// A session bus of the test's own: dbus-daemon on an abstract socket of a
// name of this process and a count, which leaves nothing behind.
struct TestBus {
  std::optional<process::Child> daemon;
  std::string address;
  static std::optional<TestBus> start();
};

using shell::testing::call_command;

}  // namespace quillmost::app::testing
