/*
 * Runs Chromium as the program's window, and as a separate browser for the sign-in. For the
 * window, a small private page that redirects to the launch address is written, and its file URL
 * goes into a planned command line, so the address itself does not appear there. The plan is
 * spawned as a child process with its standard error in a log, which is searched for a reason when
 * the browser fails. Raising the window and changing its full screen are requests to the X11
 * window manager, with windows matched by the child's process id. The full-screen choice is kept
 * in a state file for the next start.
 */
#include "app/browser.hpp"

#include "app/logging.hpp"
#include "common/state_file.hpp"
#include "common/state_record.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

bool set(const Environment& env, const char* name) {
  auto v = env(name);
  return v && !v->empty();
}

std::optional<std::string> find_program(const std::string& name) {
  // A name with a slash is taken as a path and must be executable; any other name is looked up in
  // the search path.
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
  // Makes the last level only, so the parent folder must exist. A folder that is already there
  // passes on to the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(launch_page_error(folder, errno));
  // A folder made before (or by someone else) is ours alone again, or not used.
  struct stat st {};
  // `lstat` looks at the name itself: a symbolic link, even one to a folder of ours, is not a
  // directory here and is refused with `EPERM`.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(launch_page_error(folder, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(launch_page_error(folder, EPERM));
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(launch_page_error(folder, errno));

  const fs::path page = folder / "launch.html";
  ::unlink(page.c_str());
  // The mode counts only for a file that `open` creates, so the old page is unlinked first and
  // `O_EXCL` insists on a new one. A name that reappears in between makes the call fail.
  int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(launch_page_error(page, errno));
  // The address holds only the origin's digits and the token's hex: nothing
  // to escape in an attribute.
  std::string html = fmt::format(
      "<!doctype html><html style=\"background:{}\"><meta name=\"color-scheme\" content=\"dark\">"
      "<meta http-equiv=\"refresh\" content=\"0;url={}\"></html>\n",
      config.window.background.hex(), launch_url);
  // A short write counts as a failure, since half a page would not redirect. `errno` is read
  // before `close` can change it.
  bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
  int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(page.c_str());
    // A short write sets no `errno`, so a zero is reported as an input/output error.
    return std::unexpected(launch_page_error(page, error == 0 ? EIO : error));
  }
  return file_url(page);
}

// Only decides what to run and starts nothing. It fails when neither display variable is set or
// when no browser is found; an empty variable counts as unset.
std::expected<BrowserLaunch, shell::ShellError> plan_window(const Environment& env, const std::string& url,
                                                            const fs::path& profile, const shell::AppConfig& config,
                                                            WindowStart start) {
  if (!set(env, "DISPLAY") && !set(env, "WAYLAND_DISPLAY")) {
    return std::unexpected(shell::ShellError("there is no display to open the window on"));
  }
  std::optional<std::string> program;
  // A browser chosen by the variable is the only one tried: if it is not found there is no fall
  // back to the usual names, and the plan fails.
  if (auto chosen = env("QUILLMOST_BROWSER"); chosen && !chosen->empty()) {
    program = find_program(*chosen);
  } else {
    program = find_program("chromium");
    if (!program) program = find_program("chromium-browser");
  }
  if (!program) return std::unexpected(shell::ShellError("Chromium is not installed (apt-get install chromium)"));
  const auto& w = config.window;
  // The profile folder of its own matters for more than settings: Chromium started on a profile
  // already in use hands its address to the running process and ends, and then the child's exit
  // and process id would no longer stand for the window.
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
  // Without a GPU, WebGL is drawn on the processor by SwiftShader, which Chromium has to be told
  // to accept.
  if (start.software_gl) {
    for (const char* a : {"--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"}) {
      launch.arguments.emplace_back(a);
    }
  }
  // Chromium heeds this switch only together with `--user-data-dir`, which is set above.
  if (auto pinned = dev_spki_list(env)) {
    launch.arguments.push_back(fmt::format("--ignore-certificate-errors-spki-list={}", *pinned));
  }
  return launch;
}

// Looks for a render node: "renderD128" counts, "card0" does not. A missing or unreadable folder
// sets `ec`, which ends the loop and gives false.
bool has_gpu(const fs::path& dri) {
  std::error_code ec;
  for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Lets through base64 characters and the commas between entries. One other character, such as a
// space, drops the whole value and not just its entry.
std::optional<std::string> dev_spki_list(const Environment& env) {
  auto value = env("QUILLMOST_DEV_SPKI");
  if (!value || value->empty()) return std::nullopt;
  for (const char c : *value) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '/' && c != '=' && c != ',') {
      return std::nullopt;
    }
  }
  return *value;
}

namespace {
// Long enough for Chromium to find it cannot start (no display, root
// without --no-sandbox) and end.
constexpr std::chrono::milliseconds sign_in_browser_grace{3000};
}  // namespace

SignInBrowser::~SignInBrowser() {
  std::lock_guard lock(mutex_);
  if (child_) child_->terminate(std::chrono::seconds(2));
}

// The lock is held for the whole call, the grace period included, so a second call or the
// destructor waits until this one is done.
std::expected<void, shell::ShellError> SignInBrowser::open(std::string_view address) {
  std::lock_guard lock(mutex_);
  // The earlier browser has to go first: it uses the same profile folder, and a new Chromium would
  // hand over to it and end.
  if (child_) {
    child_->terminate(std::chrono::seconds(2));
    child_.reset();
  }
  auto plan = plan_window(env_, std::string(address), data_ / "sign-in-browser", config_, start_);
  if (!plan) return std::unexpected(plan.error());
  const fs::path log = data_ / "sign-in-browser.log";
  process::Command command{.program = plan->program, .args = plan->arguments};
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::file(log);
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(shell::ShellError(fmt::format("the browser could not be started: {}", child.error().message())));
  // Only an exit with failure inside the grace period is an error. A browser still running by
  // then, or one that ended with success, is kept as the child.
  if (auto ended = child->wait_for(sign_in_browser_grace); ended && !ended->success()) {
    auto said = json::read_whole_file(log);
    return std::unexpected(shell::ShellError(fmt::format(
        "the browser ended at once ({}): {}", ended->text(),
        browser_failure_reason(said.value_or("")).value_or("the browser said nothing"))));
  }
  child_.emplace(std::move(*child));
  return {};
}

// Picks the last line marked ERROR or FATAL, even when other lines follow it, and else the last
// line that is not empty. With "[1:1:0101/000000.0:ERROR:a.cc(1)] no display" followed by "bye",
// the answer is "no display"; with "bye" alone it is "bye". An empty log gives nothing.
std::optional<std::string> browser_failure_reason(std::string_view log) {
  std::optional<std::string> last;
  std::optional<std::string> last_error;
  while (!log.empty()) {
    auto end = log.find('\n');
    std::string_view line = log.substr(0, end);
    // The newline goes with its line; a last line without one empties the log, which ends the
    // loop.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Chromium's own lines: "[pid:tid:date/time.frac:LEVEL:file.cc(line)] text".
    bool error = false;
    if (line.front() == '[') {
      auto close = line.find("] ");
      // A line that opens with a bracket but has no "] " is kept whole and does not count as an
      // error.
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

// Success means only that the process was started. A browser that then cannot show a window is
// noticed through `ended()`, which the main loop asks between its waits.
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

namespace {

json::StateFile window_state(const fs::path& data) {
  return json::StateFile{.path = data / "window.json",
                         .target = "quillmost_app",
                         .texts = {.unreadable = "the kept window settings are unreadable; the window opens windowed",
                                   .corrupt = "the kept window settings are corrupt; the window opens windowed",
                                   .write_failed = "the window's full-screen setting could not be kept"},
                         .record = "struct WindowState"};
}

// Xlib's default error handler ends the process; a window that vanished
// between listing and asking must not.
int ignore_x11_error(Display*, XErrorEvent*) { return 0; }

// Gives an empty list when the property is missing, has another type or cannot be read, so callers
// need no error case. At most 4096 items are read.
std::vector<unsigned long> x11_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items back as longs.
    if (actual_type == type && actual_format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      values.assign(items, items + count);
    }
    // Xlib allocated the data, so it is freed here even when the type did not match and nothing
    // was copied.
    XFree(data);
  }
  return values;
}

// Sends a client message about the top-level windows of process `pid` to the
// window manager of `display_name`; false when none is listed.
bool ask_x11_window_manager(const std::string& display_name, int pid, const char* message,
                            std::array<long, 3> data) {
  // Xlib's error handler belongs to the whole process, not to one connection, and it stays set
  // after this call; the lock lets one request run at a time.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  XSetErrorHandler(ignore_x11_error);
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  Window root = DefaultRootWindow(display);
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom message_type = XInternAtom(display, message, False);
  bool asked = false;
  for (unsigned long window : x11_property(display, root, client_list, XA_WINDOW)) {
    auto pids = x11_property(display, window, wm_pid, XA_CARDINAL);
    // A window that vanished or names no process gives an empty list and is skipped. The loop does
    // not stop at the first match, so each listed window of the process gets the message.
    if (pids.empty() || pids.front() != static_cast<unsigned long>(pid)) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message_type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    // The message goes to the root window with these two masks, which is how a window manager
    // receives requests; the window it concerns is named inside the event.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Tells that a request was sent, not that the window manager carried it out.
    asked = true;
  }
  // Waits until the server has handled the requests, so that errors they cause arrive while the
  // connection is still open.
  XSync(display, False);
  XCloseDisplay(display);
  return asked;
}

// A session with Wayland alone has no such display, so raising and full screen then end in a debug
// line.
std::optional<std::string> x11_display() {
  auto display = process_environment("DISPLAY");
  if (!display || display->empty()) return std::nullopt;
  return display;
}

}  // namespace

bool activate_x11_window(const std::string& display, int pid) {
  // Source 2: a request on the rider's behalf (they asked for the window by
  // starting the program again, or by finishing the sign-in); window
  // managers refuse or only flag an application's own request.
  return ask_x11_window_manager(display, pid, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

bool set_x11_window_full_screen(const std::string& display_name, int pid, bool on) {
  Atom full_screen = None;
  {
    // This connection serves only to look up the atom. Atom numbers belong to the X server and not
    // to a connection, so the value still holds on the one opened for the message.
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XCloseDisplay(display);
  }
  // _NET_WM_STATE_ADD is 1, _NET_WM_STATE_REMOVE 0.
  return ask_x11_window_manager(display_name, pid, "_NET_WM_STATE",
                                {on ? 1L : 0L, static_cast<long>(full_screen), 0});
}

bool kept_full_screen(const fs::path& data) {
  auto loaded = json::load_state_file<bool>(window_state(data), [](json::RecordReader& r) {
    bool on = false;
    r.required("full_screen", on);
    return on;
  });
  // With nothing loaded the window opens windowed; the setting is never a reason to stop the
  // start.
  return loaded.value_or(false);
}

void keep_full_screen(const fs::path& data, bool on) {
  auto kept = window_state(data);
  // The member's name must stay the same as the one `kept_full_screen` reads. There is no lock
  // here: `run_application` holds a mutex around the call.
  json::save_state_member<"full_screen">(kept, on);
}

void BrowserWindow::raise() {
  auto display = x11_display();
  // Matches the id of the process that was spawned. If the chosen browser is a script that starts
  // Chromium as a further process, the window carries another id and is not found.
  if (!display || !activate_x11_window(*display, child_.pid())) {
    logger(LogTarget::App).debug("the window could not be brought forward");
  }
}

void BrowserWindow::set_full_screen(bool on) {
  auto display = x11_display();
  if (!display || !set_x11_window_full_screen(*display, child_.pid(), on)) {
    logger(LogTarget::App).debug("the window's full screen could not be changed");
  }
}

}  // namespace quillmost::app
