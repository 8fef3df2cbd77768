/*
 * Hands out the store's loggers from one table, built on first use and listed in LogTarget's
 * order.
 */
#include "store/logging.hpp"

namespace quillmost::store {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_store::ride_store",
      "quillmost_store::ride_upload",
      "quillmost_store::uploads",
      your_rides_log_target,
  };
  return loggers[target];
}

}  // namespace quillmost::store
