#pragma once
// For tests of features' commands: one command called through the
// dispatcher as the bridge calls it, waiting for its answer.

#include "shell/dispatcher.hpp"

#include <string>

namespace quillmost::shell::testing {

// Calls a command through the dispatcher and waits for its answer; `args` is
// the JSON text of the argument object.
Outcome call_command(Dispatcher& dispatcher, std::string name, const std::string& args = "{}");

}  // namespace quillmost::shell::testing
