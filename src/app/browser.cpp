#include "app/browser.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  }
  if (auto found = process::find_in_path(name)) return found->string();
  return std::nullopt;
}

// "file://" and the path, every byte but the unreserved ones and "/"
// percent-encoded.
std::string file_url(const fs::path& path) {
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

shell::ShellError launch_page_error(const fs::path& path, int error) {
  return shell::ShellError(
      fmt::format("the window's launch page {} could not be written: {}", path.string(), std::strerror(error)));
}

}  // namespace

std::expected<std::string, shell::ShellError> write_launch_page(const fs::path& folder, const std::string& launch_url,
                                                                const shell::AppConfig& config) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(launch_page_error(folder, errno));
  // A folder made before (or by someone else) is ours alone again, or not used.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(launch_page_error(folder, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(launch_page_error(folder, EPERM));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(launch_page_error(folder, errno));

  const fs::path page = folder / "launch.html";
  ::unlink(page.c_str());
  int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(launch_page_error(page, errno));
  // The address holds only the origin's digits and the token's hex: nothing
  // to escape in an attribute.
  std::string html = fmt::format(
      "<!doctype html><html style=\"background:{}\"><meta name=\"color-scheme\" content=\"dark\">"
      "<meta http-equiv=\"refresh\" content=\"0;url={}\"></html>\n",
      config.window.background.hex(), launch_url);
  bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
  int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(page.c_str());
    return std::unexpected(launch_page_error(page, error == 0 ? EIO : error));
  }
  return file_url(page);
}

std::expected<BrowserLaunch, shell::ShellError> plan_window(const Environment& env, const std::string& url,
                                                            const fs::path& profile, const shell::AppConfig& config,
                                                            WindowStart start) {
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
  BrowserLaunch launch{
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
  if (start.full_screen) launch.arguments.push_back("--start-fullscreen");
  if (start.as_root) launch.arguments.push_back("--no-sandbox");
  return launch;
}

std::optional<std::string> browser_failure_reason(std::string_view log) {
  std::optional<std::string> last;
  std::optional<std::string> last_error;
  while (!log.empty()) {
    auto end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Chromium's own lines: "[pid:tid:date/time.frac:LEVEL:file.cc(line)] text".
    bool error = false;
    if (line.front() == '[') {
      auto close = line.find("] ");
      if (close != std::string_view::npos) {
        std::string_view prefix = line.substr(0, close);
        error = prefix.find(":ERROR:") != std::string_view::npos || prefix.find(":FATAL:") != std::string_view::npos;
        line.remove_prefix(close + 2);
      }
    }
    last = std::string(line);
    if (error) last_error = last;
  }
  return last_error ? last_error : last;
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

void BrowserWindow::raise() {}

}  // namespace quillmost::app
