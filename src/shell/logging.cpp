/*
 * Hands out the shell's loggers from one table, built on first use, its names in LogTarget's
 * order.
 */
#include "shell/logging.hpp"

namespace quillmost::shell {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_shell::bridge",
      "quillmost_shell::dispatcher",
      "quillmost_shell::events",
  };
  return loggers[target];
}

}  // namespace quillmost::shell
