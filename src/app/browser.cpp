#include "app/browser.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace quillmost::app {

namespace fs = std::filesystem;

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

bool set(const Environment& env, const char* name) {
  auto v = env(name);
  return v && !v->empty();
}

std::optional<std::string> find_program(const Environment& env, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  }
  std::string path = env("PATH").value_or("/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (!candidate.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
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
    program = find_program(env, *chosen);
  } else {
    program = find_program(env, "chromium");
    if (!program) program = find_program(env, "chromium-browser");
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
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The browser must not inherit our blocked signals: it would ignore a
  // request to end.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return std::unexpected(shell::ShellError(fmt::format("the window could not be opened: {}", std::strerror(rc))));
  }
  return BrowserWindow(pid);
}

bool BrowserWindow::closed() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = -1;
    return true;
  }
  return false;
}

void BrowserWindow::close() {
  if (closed()) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (closed()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

BrowserWindow::~BrowserWindow() { close(); }

}  // namespace quillmost::app
