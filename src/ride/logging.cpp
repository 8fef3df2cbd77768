/*
 * Keeps the loggers in one table, built on first use and shared afterwards.
 */
#include "ride/logging.hpp"

namespace quillmost::ride {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_client::core",
  };
  return loggers[target];
}

}  // namespace quillmost::ride
