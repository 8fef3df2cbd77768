#pragma once
// The world catalogue's commands in the command table: the route list reads
// the installed catalogue and builds roads, so it runs on the blocking pool.

#include "common/async/blocking.hpp"

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::app {

void add_world_commands(shell::CommandTable& table, async::BlockingPool& pool);

}  // namespace quillmost::app
