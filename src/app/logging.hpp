#pragma once
// The app module's log targets and the one accessor that hands out their
// loggers.

#include "common/log.hpp"

namespace quillmost::app {

enum class LogTarget {
  App,         // the program's start and stop, and a page reloaded mid-ride
  Commands,    // the command table
  Startup,     // the start-up steps and the set-up that builds them
  FileDialog,  // the open-file dialog
  Footfall,    // usage reports
  KeepAwake,   // the display kept awake
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::app
