#pragma once
// The application: its configuration, the command bridge on loopback, and
// the window. Runs until the window closes, or, without a window, until the
// process is asked to stop (SIGINT, SIGTERM).

#include "shell/dispatcher.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace quillmost::app {

struct RunOptions {
  // Open Chromium's window (when there is a display and Chromium); else the
  // address to open is printed.
  bool open_window = true;
  // Adds commands to the table (the end-to-end server's test commands).
  std::function<void(shell::CommandTable&)> extend;
};

// The exit code of the process.
int run_application(const RunOptions& options);

}  // namespace quillmost::app
