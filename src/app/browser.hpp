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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::app {

struct BrowserLaunch {
  std::string program;
  std::vector<std::string> arguments;  // without the program itself
};

// The launch address is a secret (traded once for the window's session), and
// every local process may read another's command line (/proc/<pid>/cmdline)
// and environment is no better: the window is pointed instead at a page in a
// private file (its folder 0700, the file 0600) that sends it on to the
// launch address, painted in the window's background colour. Answers the
// page's file: address.
std::expected<std::string, shell::ShellError> write_launch_page(const std::filesystem::path& folder,
                                                                const std::string& launch_url,
                                                                const shell::AppConfig& config);

// How the window starts, beyond the configuration.
struct WindowStart {
  // The program runs as root: Chromium refuses to start as root with its
  // sandbox, so it gets --no-sandbox (the caller says why, once).
  bool as_root = false;
  // The rider's kept full-screen setting: the window opens full screen. A
  // page may not ask for it itself before the rider has touched it.
  bool full_screen = false;
  // No GPU here: WebGL 2 is drawn in software (SwiftShader through ANGLE,
  // as the browser runs of the tests draw it), else Chromium gives the page
  // no WebGL context at all.
  bool software_gl = false;
};

// Whether this machine offers Chromium a GPU: a render node under /dev/dri.
bool has_gpu(const std::filesystem::path& dri = "/dev/dri");

// How to open the window, or why it cannot be opened here: no display
// (neither DISPLAY nor WAYLAND_DISPLAY), or no Chromium (QUILLMOST_BROWSER
// names the program, a path or a name on PATH; else chromium or
// chromium-browser on PATH).
std::expected<BrowserLaunch, shell::ShellError> plan_window(const Environment& env, const std::string& url,
                                                            const std::filesystem::path& profile,
                                                            const shell::AppConfig& config, WindowStart start = {});

// A development run's pinned certificates (QUILLMOST_DEV_SPKI: base64
// SHA-256 hashes of public keys, comma-separated): the window and the
// sign-in browser take exactly those for this run, and no other
// certificate error is ignored. None when unset or not of that form.
std::optional<std::string> dev_spki_list(const Environment& env);

// Why the browser ended without showing a window, in one line, from what it
// wrote to its log: its last error line ("Running as root without
// --no-sandbox is not supported…"), else its last line; none for an empty log.
std::optional<std::string> browser_failure_reason(std::string_view log);

// Asks the window manager of X11 display `display` to activate the top-level
// window of process `pid` (as its _NET_WM_PID says). False when the display
// cannot be opened or no such window is listed.
bool activate_x11_window(const std::string& display, int pid);
// Asks it to put that window in or out of full screen (_NET_WM_STATE).
bool set_x11_window_full_screen(const std::string& display, int pid, bool on);

// The rider's full-screen setting as the page last asked for it, kept in
// window.json in the data folder: the next start opens the window so (a page
// may not ask for full screen itself before the rider has touched it). None
// kept: windowed.
bool kept_full_screen(const std::filesystem::path& data);
void keep_full_screen(const std::filesystem::path& data, bool on);

// The sign-in's own browser where the system's cannot serve: as root
// (Chromium refuses to run as root without --no-sandbox, which xdg-open does
// not give it) and in a development run (only our Chromium trusts that run's
// stand-in issuer). The window's switches and a profile folder of its own;
// it is closed when the next sign-in opens one and when this goes.
class SignInBrowser {
 public:
  SignInBrowser(Environment env, std::filesystem::path data, shell::AppConfig config, WindowStart start)
      : env_(std::move(env)), data_(std::move(data)), config_(std::move(config)), start_(start) {}
  ~SignInBrowser();
  // Opens `address`; the error when the browser cannot start or ends at once
  // with a failure (its own reason from its log).
  std::expected<void, shell::ShellError> open(std::string_view address);

 private:
  Environment env_;
  std::filesystem::path data_;
  shell::AppConfig config_;
  WindowStart start_;
  std::mutex mutex_;
  std::optional<process::Child> child_;
};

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
  // Brings the window to the front where the desktop lets a program ask for
  // it (X11, XWayland included: an _NET_ACTIVE_WINDOW request to the window
  // manager); elsewhere (a Wayland-only session) nothing happens.
  void raise();
  // Puts the window in or out of full screen, where the desktop lets a
  // program ask (as for raise): a window opened full screen can leave it
  // though the page never asked for it.
  void set_full_screen(bool on);

 private:
  explicit BrowserWindow(process::Child child) : child_(std::move(child)) {}
  // Dropping the window kills a browser that still runs.
  process::Child child_;
};

}  // namespace quillmost::app
