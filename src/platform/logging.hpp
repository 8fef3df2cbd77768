#pragma once
// The platform module's log targets, each "quillmost_platform::<part>", and
// the one accessor that hands out their loggers.

#include "common/log.hpp"

namespace quillmost::platform {

enum class LogTarget {
  Ble,  // the Bluetooth LE central and its backends
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::platform
