#include "app/browser.hpp"

#include <fmt/format.h>

#include <unistd.h>


namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

bool set(const Environment& env, const char* name) {
  auto v = env(name);
  return v && !v->empty();
}

std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  }
  if (auto found = process::find_in_path(name)) return found->string();
  return std::nullopt;
}

}  // namespace

std::expected<BrowserLaunch, shell::ShellError> plan_window(const Environment& env, const std::string& url,
                                                            const fs::path& profile, const shell::AppConfig& config) {
  if (!set(env, "DISPLAY") && !set(env, "WAYLAND_DISPLAY")) {
    return std::unexpected(shell::ShellError("there is no display to open the window on"));
  }
  std::optional<std::string> program;
  if (auto chosen = env("QUILLMOST_BROWSER"); chosen && !chosen->empty()) {
    program = find_program(*chosen);
  } else {
    program = find_program("chromium");
    if (!program) program = find_program("chromium-browser");
  }
  if (!program) return std::unexpected(shell::ShellError("Chromium is not installed (apt-get install chromium)"));
  const auto& w = config.window;
  return BrowserLaunch{
      .program = *program,
      .arguments =
          {
              fmt::format("--app={}", url),
              fmt::format("--user-data-dir={}", profile.string()),
              fmt::format("--window-size={},{}", w.width, w.height),
              fmt::format("--class={}", config.identity.product_name),
              "--no-first-run",
              "--no-default-browser-check",
              "--disable-sync",
              "--disable-extensions",
              "--disable-features=Translate,MediaRouter",
              "--password-store=basic",
          },
  };
}

std::expected<BrowserWindow, shell::ShellError> BrowserWindow::open(const BrowserLaunch& launch,
                                                                    const fs::path& log_file) {
  process::Command command{.program = launch.program, .args = launch.arguments};
  // Chromium reports on its standard error; its output says nothing of use.
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::file(log_file);
  auto child = process::Child::spawn(command);
  if (!child) {
    return std::unexpected(
        shell::ShellError(fmt::format("the window could not be opened: {}", child.error().message())));
  }
  return BrowserWindow(std::move(*child));
}

std::optional<process::ExitStatus> BrowserWindow::ended() { return child_.try_wait(); }

void BrowserWindow::close() { child_.terminate(std::chrono::seconds(5)); }

}  // namespace quillmost::app
