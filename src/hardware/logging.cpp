#include "hardware/logging.hpp"

#include "common/errors.hpp"

namespace quillmost::hardware {

const log::Logger& logger(LogTarget target) {
  static const log::Logger loggers[] = {
      log::Logger("quillmost_hardware::ble"),
      log::Logger("quillmost_hardware::click_shifter"),
      log::Logger("quillmost_hardware::heart_rate"),
      log::Logger("quillmost_hardware::ftms_trainer"),
  };
  const auto index = static_cast<std::size_t>(target);
  QUILLMOST_INVARIANT(index < std::size(loggers), "every hardware log target has its logger");
  return loggers[index];
}

}  // namespace quillmost::hardware
