#pragma once
// The app module's log targets and the one accessor that hands out their
// loggers. The updater logs under the client's target, as it always has.

#include "common/log.hpp"

namespace quillmost::app {

enum class LogTarget {
  App,         // the program's start and stop, and a page reloaded mid-ride
  Commands,    // the command table
  Startup,     // the start-up steps and the set-up that builds them
  FileDialog,  // the open-file dialog
  Uploads,     // the ride uploads' start
  Footfall,    // usage reports
  KeepAwake,   // the display kept awake
  Updater,     // checking, fetching and installing updates
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::app
