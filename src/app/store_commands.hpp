#pragma once
// The ride history's commands in the command table: local rides, the
// account's rides, reports, TCX files, imports, deletes everywhere and the
// Strava and Garmin links. Their bodies (src/store) block on the database
// and the directory, so they run on the blocking pool.

#include "common/async/blocking.hpp"

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::app {

void add_store_commands(shell::CommandTable& table, async::BlockingPool& pool);

}  // namespace quillmost::app
