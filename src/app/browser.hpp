#pragma once
// The window: Debian's Chromium in application mode (no tabs, no address
// bar) with a profile folder of our own, pointed at the bridge's launch
// address. The program ends when that window closes.

#include "common/environment.hpp"
#include "common/process.hpp"
#include "shell/config.hpp"
#include "shell/errors.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::app {

struct BrowserLaunch {
  std::string program;
  std::vector<std::string> arguments;  // without the program itself
};

// How to open the window, or why it cannot be opened here: no display
// (neither DISPLAY nor WAYLAND_DISPLAY), or no Chromium (QUILLMOST_BROWSER
// names the program, a path or a name on PATH; else chromium or
// chromium-browser on PATH).
std::expected<BrowserLaunch, shell::ShellError> plan_window(const Environment& env, const std::string& url,
                                                            const std::filesystem::path& profile,
                                                            const shell::AppConfig& config);

class BrowserWindow {
 public:
  // Starts the browser; its messages go to `log_file`.
  static std::expected<BrowserWindow, shell::ShellError> open(const BrowserLaunch& launch,
                                                              const std::filesystem::path& log_file);

  // How the browser ended, once it has (the rider closed the window, or it
  // could not show one).
  std::optional<process::ExitStatus> ended();
  // Asks the browser to end and waits for it (a short while, then kills it).
  void close();

 private:
  explicit BrowserWindow(process::Child child) : child_(std::move(child)) {}
  // Dropping the window kills a browser that still runs.
  process::Child child_;
};

}  // namespace quillmost::app
