#pragma once
// The ride engine's log target.

#include "common/log.hpp"

namespace quillmost::ride {

inline const log::Logger& engine_log() {
  static const log::Logger logger("quillmost_client::core");
  return logger;
}

}  // namespace quillmost::ride
