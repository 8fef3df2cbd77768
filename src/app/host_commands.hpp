#pragma once
// The host's own commands, put into the command table in place of the
// "not available" entries of their owners.

#include "shell/dispatcher.hpp"

namespace quillmost::app {

// take_page_lost, haptic, machine_signals, measure_plan, measure_display,
// measure_append.
void add_host_commands(shell::CommandTable& table);

}  // namespace quillmost::app
