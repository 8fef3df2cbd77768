/*
 * Builds the loggers once, on first use, and picks one by target.
 */
#include "platform/logging.hpp"

namespace quillmost::platform {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{"quillmost_platform::ble"};
  return loggers[target];
}

}  // namespace quillmost::platform
