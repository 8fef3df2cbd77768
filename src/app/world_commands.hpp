#pragma once
// The world's commands in the command table: the route list, the map-picture
// store and the world editor's. They read the installed catalogue and files, so
// they run on the blocking pool.

#include <filesystem>
#include <optional>

#include "common/async/blocking.hpp"

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::app {

// The map-picture commands are added only with a data folder to keep the
// pictures in.
void add_world_commands(shell::CommandTable& table, async::BlockingPool& pool,
                        const std::optional<std::filesystem::path>& data);

}  // namespace quillmost::app
