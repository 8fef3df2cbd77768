#pragma once
// The host's own commands: take_page_lost, haptic, machine_signals,
// editor_available, measure_plan, measure_display, measure_append.

namespace quillmost::shell {
class Registry;
}

namespace quillmost::app {

void register_host_commands(shell::Registry& registry);

}  // namespace quillmost::app
