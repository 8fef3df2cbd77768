#pragma once
// For the host's tests: the loopback stand-ins of tools/, a session bus of
// the test's own, and calling a command through the dispatcher.

#include "platform/testing/bluez_stand_in.hpp"
#include "shell/testing/call_command.hpp"
#include "transport/testing/stand_in_process.hpp"

namespace quillmost::app::testing {

// A loopback stand-in program of tools/ as a child of the test.
using StandIn = transport::testing::StandInProcess;

// A session bus of the test's own, the platform's private bus: dbus-daemon
// on an abstract socket, which leaves nothing behind.
using TestBus = platform::ble::testing::PrivateBus;

using shell::testing::call_command;

}  // namespace quillmost::app::testing
