/*
 * Hands out the module's loggers from one table, built on the first call, with names listed in
 * LogTarget's order.
 */
#include "hardware/logging.hpp"

namespace quillmost::hardware {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_hardware::ble",
      "quillmost_hardware::click_shifter",
      "quillmost_hardware::heart_rate",
      "quillmost_hardware::ftms_trainer",
  };
  return loggers[target];
}

}  // namespace quillmost::hardware
