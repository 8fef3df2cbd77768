#pragma once
// The sign-in, session and rider-number commands in the command table. The
// sign-in waits for the browser and the others call the directory, so they
// run on the blocking pool. A granted session starts the ride uploads and
// the flush of pending ride deletes.

#include "common/async/blocking.hpp"

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::app {

void add_identity_commands(shell::CommandTable& table, async::BlockingPool& pool);

}  // namespace quillmost::app
