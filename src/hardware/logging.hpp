#pragma once
// The hardware module's log targets, each "quillmost_hardware::<part>", and
// the one accessor that hands out their loggers.

#include "common/log.hpp"

namespace quillmost::hardware {

enum class LogTarget {
  ble,            // links, retries and probes every device shares
  click_shifter,  // the shifter
  heart_rate,     // heart-rate monitors
  ftms_trainer,   // the Fitness Machine trainer and its control
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::hardware
