#pragma once
// The ride engine's log targets and the one accessor that hands out their
// loggers.

#include "common/log.hpp"

namespace quillmost::ride {

enum class LogTarget {
  Engine,  // joining, the session loop, the ride start and finish
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::ride
