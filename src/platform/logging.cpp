#include "platform/logging.hpp"

#include "common/errors.hpp"

namespace quillmost::platform {

const log::Logger& logger(LogTarget target) {
  static const log::Logger loggers[] = {
      log::Logger("quillmost_platform::ble"),
  };
  const auto index = static_cast<std::size_t>(target);
  QUILLMOST_INVARIANT(index < std::size(loggers), "every platform log target has its logger");
  return loggers[index];
}

}  // namespace quillmost::platform
