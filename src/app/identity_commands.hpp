#pragma once
// The sign-in, session and rider-number commands in the command table. The
// sign-in waits for the browser and the others call the directory, so they
// run on the blocking pool. A granted session starts the ride uploads and
// the flush of pending ride deletes.

#include "common/async/blocking.hpp"

#include <functional>

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::app {

// `raise_window` brings the program's window back to the front once the
// browser's sign-in page has done its part (from a thread of the pool).
void add_identity_commands(shell::CommandTable& table, async::BlockingPool& pool,
                           std::function<void()> raise_window = {});

}  // namespace quillmost::app
