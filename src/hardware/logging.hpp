#pragma once
// The hardware module's log targets, each "quillmost_hardware::<part>", and
// the one accessor that hands out their loggers.

#include "common/log.hpp"

namespace quillmost::hardware {

enum class LogTarget {
  Ble,           // links, retries and probes every device shares
  ClickShifter,  // the shifter
  HeartRate,     // heart-rate monitors
  FtmsTrainer,   // the Fitness Machine trainer and its control
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::hardware
