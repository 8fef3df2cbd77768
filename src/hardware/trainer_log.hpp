#pragma once
#include "common/log.hpp"

namespace quillmost::hardware {

// The trainer's log target.
inline const log::Logger& trainer_log() {
  static const log::Logger logger("quillmost_hardware::ftms_trainer");
  return logger;
}

}  // namespace quillmost::hardware
