#pragma once
// The shell module's log targets, each "quillmost_shell::<part>", and the one
// accessor that hands out their loggers.

#include "common/log.hpp"

namespace quillmost::shell {

enum class LogTarget {
  Bridge,      // the interface's server: pages, the session, refused requests
  Dispatcher,  // the command table
  Events,      // the events pushed to the pages
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::shell
