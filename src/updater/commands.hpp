#pragma once
// The update commands: update_state, check_for_update (answers the state as
// it was and checks on its own) and restart_to_update (installs the held
// update, or answers why not). Without an updater in this run the state is
// unavailable and nothing is ready.

namespace quillmost::shell {
class Registry;
}

namespace quillmost::updater {

void register_update_commands(shell::Registry& registry);

}  // namespace quillmost::updater
