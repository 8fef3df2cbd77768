/*
 * Builds the loggers once, on first use, and picks one by target; the names follow LogTarget's
 * order.
 */
#include "app/logging.hpp"

namespace quillmost::app {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_app",
      "quillmost_app::commands",
      "quillmost_app::startup",
      "quillmost_app::file_dialog",
      "quillmost_app::footfall",
      "quillmost_app::awake",
  };
  return loggers[target];
}

}  // namespace quillmost::app
