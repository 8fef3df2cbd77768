/*
 * Builds the module's loggers once, on the first call, and hands them out by reference.
 */
#include "transport/logging.hpp"

namespace quillmost::transport {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{"quillmost_transport::http"};
  return loggers[target];
}

}  // namespace quillmost::transport
