#pragma once
// The training plan's commands, declared once for the shell's registry.

#include "shell/binder.hpp"

namespace quillmost::plan {

void register_commands(shell::Registry& registry);

}  // namespace quillmost::plan
