/*
 * Checks how the browser window is planned, started, steered and ended, without opening Chromium
 * itself. The planning tests pass plan_window a lambda in place of the process environment and
 * compare the arguments that come back, with /bin/true standing for the browser. The launch page
 * test adds a running bridge server and plays both an onlooker and the window over HTTP. The
 * window manager test talks to an Xvfb display through Xlib, and the process tests run short
 * system programs. Files are written in temporary folders, so the rider's own data folder is left
 * alone.
 */
#include "app/browser.hpp"

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "shell/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

// Last: Xlib's macros (None, Status, …) would reach every header after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

namespace quillmost::app {
namespace {

// The display is looked for before the browser: the first call has neither variable set and must
// name the display, whether or not the machine has Chromium.
TEST(BrowserPlan, NeedsADisplayAndChromium) {
  shell::AssetTable none;
  auto config = shell::generated_config(none);
  std::map<std::string, std::string> vars;
  // The lambda holds vars by reference, so each change to the map below is what the next
  // plan_window call sees.
  Environment env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(plan_window(env, "http://127.0.0.1:1/launch?token=t", "/p", config).error().message(),
            "there is no display to open the window on");
  vars["DISPLAY"] = ":0";
  vars["QUILLMOST_BROWSER"] = "/nonexistent/chromium";
  EXPECT_EQ(plan_window(env, "u", "/p", config).error().message(),
            "Chromium is not installed (apt-get install chromium)");
  vars.erase("DISPLAY");
  vars["WAYLAND_DISPLAY"] = "wayland-0";
  // Planning starts nothing, so a program that merely exists is enough. With DISPLAY erased, this
  // also shows that WAYLAND_DISPLAY alone counts as a display.
  vars["QUILLMOST_BROWSER"] = "/bin/true";
  auto plan = plan_window(env, "http://127.0.0.1:1/launch?token=t", "/data/browser", config);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->program, "/bin/true");
  // The first three arguments are checked by position, so a new switch in plan_window has to come
  // after them.
  EXPECT_EQ(plan->arguments[0], "--app=http://127.0.0.1:1/launch?token=t");
  EXPECT_EQ(plan->arguments[1], "--user-data-dir=/data/browser");
  EXPECT_EQ(plan->arguments[2], "--window-size=1400,900");
}

// A local process watching the browser's command line (world-readable in
// /proc) must find nothing there that lets it in; the launch page that holds
// the address is readable by us alone, and it does let the window in.
TEST(BrowserLaunch, TheLaunchSecretIsNeitherOnTheCommandLineNorReadableByOthers) {
  // The runtime, the hub, the handle and the dispatcher are declared before the server and are
  // therefore destroyed after it; keep that order.
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub events;
  shell::AppHandle app(events, runtime.executor());
  shell::AssetTable none;
  auto config = shell::generated_config(none);
  shell::Dispatcher dispatcher(shell::CommandTable{}, app);
  auto server = shell::BridgeServer::start(config, dispatcher, events, {});
  ASSERT_TRUE(server) << server.error().message();
  const std::string launch = (*server)->launch_url();
  // "token=" is six characters long, so an address ending in token=ab12 yields ab12. All that
  // follows is taken, which relies on the token being the last parameter.
  const std::string token = launch.substr(launch.find("token=") + 6);

  quillmost::testing::TempDir dir;
  // Only the last folder, launch, is made by write_launch_page; its parent must already be there,
  // or the call answers an error.
  auto page = write_launch_page(dir / "my data" / "launch", launch, config);
  EXPECT_FALSE(page) << "the data folder is missing: nothing is written";
  std::filesystem::create_directories(dir / "my data");
  page = write_launch_page(dir / "my data" / "launch", launch, config);
  ASSERT_TRUE(page) << page.error().message();
  // The blank in the folder's name has to be escaped in a file: address, so "my data" becomes
  // "my%20data". The other paths in this test keep the plain blank.
  EXPECT_EQ(*page, "file://" + (dir / "my%20data/launch/launch.html").string());

  Environment env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "DISPLAY") return ":0";
    if (std::string_view(name) == "QUILLMOST_BROWSER") return "/bin/true";
    return std::nullopt;
  };
  auto plan = plan_window(env, *page, dir / "my data" / "browser", config);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->arguments[0], "--app=" + *page);

  // The watcher tries every address it can make out on the command line.
  httplib::Client watcher("127.0.0.1", (*server)->port());
  // Matches a slash and whatever may follow it in a path or query. With a folder /tmp/x, the
  // argument --user-data-dir=/tmp/x/my data/browser gives two tries, /tmp/x/my and /browser, as
  // the blank ends the first match.
  const std::regex path(R"(/[A-Za-z0-9_./?=%-]*)");
  for (const auto& argument : plan->arguments) {
    EXPECT_EQ(argument.find(token), std::string::npos) << argument;
    for (std::sregex_iterator m(argument.begin(), argument.end(), path), end; m != end; ++m) {
      auto tried = watcher.Get(m->str());
      // A request that got no reply has no cookie either, so the test insists on a reply before it
      // reads the missing header as a refusal.
      ASSERT_TRUE(tried);
      EXPECT_TRUE(tried->get_header_value("Set-Cookie").empty()) << m->str();
    }
  }

  // The word struct is needed here because a function has the same name as the type. The mask 0777
  // below drops the file type bits that st_mode also holds.
  struct stat folder {}, file {};
  ASSERT_EQ(::stat((dir / "my data" / "launch").c_str(), &folder), 0);
  ASSERT_EQ(::stat((dir / "my data" / "launch" / "launch.html").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // The window, reading the page, gets in; a second start writes a fresh page.
  std::string html = quillmost::testing::read_text(dir / "my data" / "launch" / "launch.html");
  // The page moves on by a refresh after zero seconds, and the address must stand in it unchanged,
  // for the token to reach the server as it was issued.
  EXPECT_NE(html.find("content=\"0;url=" + launch + "\""), std::string::npos) << html;
  auto window = watcher.Get(launch.substr((*server)->origin().size()));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->status, 200);
  EXPECT_FALSE(window->get_header_value("Set-Cookie").empty());
  // Writing over an existing page must succeed and leave nothing of the earlier token behind.
  ASSERT_TRUE(write_launch_page(dir / "my data" / "launch", "http://127.0.0.1:1/launch?token=00", config));
  EXPECT_EQ(quillmost::testing::read_text(dir / "my data" / "launch" / "launch.html").find(token), std::string::npos);
  (*server)->stop();
}

TEST(BrowserPlan, RootGetsNoSandboxAndAKeptFullScreenOpensFullScreen) {
  auto config = shell::generated_config(shell::AssetTable{});
  Environment env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "DISPLAY") return ":0";
    if (std::string_view(name) == "QUILLMOST_BROWSER") return "/bin/true";
    return std::nullopt;
  };
  // Compares whole arguments, so a longer switch that merely contains the text does not count.
  auto has = [](const BrowserLaunch& plan, std::string_view argument) {
    return std::find(plan.arguments.begin(), plan.arguments.end(), argument) != plan.arguments.end();
  };
  struct Case {
    WindowStart start;
    bool sandbox_off;
    bool full_screen;
  };
  // All four pairings are run, which shows that neither switch brings the other along. The last
  // case fills WindowStart by position, as_root and then full_screen, so it depends on the order
  // of those fields.
  for (const Case& c : {Case{{}, false, false}, Case{{.as_root = true}, true, false},
                        Case{{.full_screen = true}, false, true}, Case{{true, true}, true, true}}) {
    auto plan = plan_window(env, "file:///p", "/data/browser", config, c.start);
    ASSERT_TRUE(plan);
    EXPECT_EQ(has(*plan, "--no-sandbox"), c.sandbox_off);
    EXPECT_EQ(has(*plan, "--start-fullscreen"), c.full_screen);
  }
}

// Without a GPU the window draws WebGL 2 in software, as the browser runs of
// the tests do; a development run's pinned key is taken, and only a list of
// key hashes is: nothing that would switch every certificate check off.
TEST(BrowserPlan, SoftwareWebGlWithoutAGpuAndOnlyAPinnedKeysCertificate) {
  auto config = shell::generated_config(shell::AssetTable{});
  // The inner lambda keeps its own copy of spki, because the Environment is used after env_with
  // has returned. An empty optional means the variable is unset, which differs from the empty
  // string tried further down.
  auto env_with = [](std::optional<std::string> spki) -> Environment {
    return [spki](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "DISPLAY") return ":0";
      if (std::string_view(name) == "QUILLMOST_BROWSER") return "/bin/true";
      if (std::string_view(name) == "QUILLMOST_DEV_SPKI") return spki;
      return std::nullopt;
    };
  };
  // Each argument is followed by a blank, so one search can cover neighbouring switches in their
  // order, and a blank at the end of the search text proves that the argument stops there.
  auto joined = [](const BrowserLaunch& plan) {
    std::string all;
    for (const auto& a : plan.arguments) all += a + " ";
    return all;
  };
  const auto software = plan_window(env_with(std::nullopt), "file:///p", "/d", config, WindowStart{.software_gl = true});
  ASSERT_TRUE(software);
  EXPECT_NE(joined(*software).find("--use-angle=swiftshader --enable-unsafe-swiftshader --ignore-gpu-blocklist "),
            std::string::npos);
  EXPECT_EQ(joined(*software).find("certificate"), std::string::npos);
  const auto gpu = plan_window(env_with(std::nullopt), "file:///p", "/d", config, WindowStart{});
  EXPECT_EQ(joined(*gpu).find("swiftshader"), std::string::npos);

  // The form that is accepted: 44 base64 characters with one = at the end hold 32 bytes, the
  // length of a SHA-256 hash.
  const std::string pin = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmE=";
  const auto pinned = plan_window(env_with(pin), "file:///p", "/d", config, WindowStart{});
  EXPECT_NE(joined(*pinned).find("--ignore-certificate-errors-spki-list=" + pin + " "), std::string::npos);
  // A malformed value does not fail the plan; the window is planned without the switch. The second
  // value would carry a further switch along if it were passed on as it is.
  for (const char* bad : {"a b", "x --ignore-certificate-errors", ""}) {
    const auto refused = plan_window(env_with(std::string(bad)), "file:///p", "/d", config, WindowStart{});
    EXPECT_EQ(joined(*refused).find("certificate"), std::string::npos) << bad;
  }

  // Plain files do for this check, since has_gpu goes by the name of the entry: card0 alone is not
  // enough, renderD128 is. An empty or missing folder means no GPU.
  quillmost::testing::TempDir dri;
  EXPECT_FALSE(has_gpu(dri.path()));
  EXPECT_FALSE(has_gpu(dri.path() / "missing"));
  quillmost::testing::write_text(dri.path() / "card0", "");
  EXPECT_FALSE(has_gpu(dri.path()));
  quillmost::testing::write_text(dri.path() / "renderD128", "");
  EXPECT_TRUE(has_gpu(dri.path()));
}

TEST(BrowserFailure, TheReasonIsTheBrowsersLastErrorLine) {
  struct Case {
    std::string_view log;
    std::optional<std::string> reason;
  };
  // The bracketed prefix is cut off, and so are line ends of either kind. An INFO line after the
  // error does not replace it, of a FATAL and a later ERROR line the later one wins, and a log
  // with no such prefix gives its last line whole.
  const Case cases[] = {
      {"[12:12:1218/091500.123456:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not "
       "supported. See https://crbug.com/638180.\n",
       "Running as root without --no-sandbox is not supported. See https://crbug.com/638180."},
      {"[1:1:1218/0:ERROR:ozone_platform_x11.cc(240)] Missing X server or $DISPLAY\n"
       "[1:1:1218/0:INFO:env.cc(1)] cleaning up\n\n",
       "Missing X server or $DISPLAY"},
      {"[1:1:1218/0:FATAL:a.cc(1)] first\r\n[1:1:1218/0:ERROR:b.cc(2)] second\r\n", "second"},
      {"Authorization required, but no authorization protocol specified\n", "Authorization required, but no "
                                                                            "authorization protocol specified"},
      {"\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_failure_reason(c.log), c.reason) << c.log;
}

// A private X server (Xvfb) on which the test plays the window manager: it
// lists a window of the browser's process and receives what the program asks
// of it.
TEST(BrowserWindowManager, IsAskedToActivateTheBrowsersWindowAndToSetItsFullScreen) {
  auto xvfb_program = process::find_in_path("Xvfb");
  if (!xvfb_program) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  // With -displayfd 1 the server picks a free display number itself and writes it to its standard
  // output, here a pipe, so parallel runs do not fight over a number.
  process::Command command{.program = xvfb_program->string(),
                           .args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x200x24"},
                           .stdout_to = process::Output::pipe(),
                           .stderr_to = process::Output::null(),
                           .end_with_parent = true};
  auto xvfb = process::Child::spawn(command);
  ASSERT_TRUE(xvfb) << xvfb.error().message();
  process::LineReader lines(xvfb->stdout_fd());
  // The number arrives once the server is ready for clients, so reading it is also the wait for
  // its start. A line of 99 makes the display name :99.
  auto number = lines.next(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(number) << "Xvfb named no display";
  const std::string name = ":" + *number;

  Display* wm = XOpenDisplay(name.c_str());
  ASSERT_NE(wm, nullptr);
  Window root = DefaultRootWindow(wm);
  // Requests to a window manager are sent to the root window and reach the client that selected
  // this mask there. Without it the test's connection would receive none of them.
  XSelectInput(wm, root, SubstructureRedirectMask);
  Atom client_list = XInternAtom(wm, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(wm, "_NET_WM_PID", False);
  Atom active = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
  // Xlib reads a property of format 32 from an array of long, even where long has 64 bits, hence
  // unsigned long for the process number. The window is never mapped; being listed is enough.
  auto window_of = [&](unsigned long pid) {
    Window w = XCreateSimpleWindow(wm, root, 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(wm, w, wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    return w;
  };
  Window other = window_of(1234);
  Window browser = window_of(4321);
  // The other process's window comes first, so taking the first listed window instead of comparing
  // process numbers would fail the test.
  unsigned long listed[] = {other, browser};
  XChangeProperty(wm, root, client_list, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(listed), 2);
  // The functions under test open their own connection, so the server must have handled these
  // properties before they look; XSync waits for that.
  XSync(wm, False);

  EXPECT_FALSE(activate_x11_window(name, 999)) << "no window of that process";
  EXPECT_TRUE(activate_x11_window(name, 4321));
  // The next client message the window manager receives, if one comes.
  auto next_request = [wm]() -> std::optional<XClientMessageEvent> {
    // Tries up to 200 times with 10 ms between, about two seconds. XPending is asked first because
    // XNextEvent would block on an empty queue; events of other types are dropped.
    for (int i = 0; i < 200; ++i) {
      while (XPending(wm) > 0) {
        XEvent event;
        XNextEvent(wm, &event);
        if (event.type == ClientMessage) return event.xclient;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  };
  auto asked = next_request();
  ASSERT_TRUE(asked) << "the window manager was asked nothing";
  EXPECT_EQ(asked->window, browser);
  EXPECT_EQ(asked->message_type, active);
  EXPECT_EQ(asked->data.l[0], 2);

  Atom state = XInternAtom(wm, "_NET_WM_STATE", False);
  Atom full_screen = XInternAtom(wm, "_NET_WM_STATE_FULLSCREEN", False);
  // Each request is read before the next is sent, so a message cannot be taken for the answer to
  // the wrong call.
  for (bool on : {true, false}) {
    ASSERT_TRUE(set_x11_window_full_screen(name, 4321, on));
    asked = next_request();
    ASSERT_TRUE(asked) << "full screen " << on;
    EXPECT_EQ(asked->window, browser);
    EXPECT_EQ(asked->message_type, state);
    EXPECT_EQ(asked->data.l[0], on ? 1 : 0) << "add or remove";
    EXPECT_EQ(static_cast<Atom>(asked->data.l[1]), full_screen);
  }
  // The connection is closed while the server still runs: Xlib's default handler for a lost
  // connection ends the whole process.
  XCloseDisplay(wm);
  xvfb->terminate(std::chrono::seconds(5));

  EXPECT_FALSE(activate_x11_window(name, 4321)) << "a display that is gone";
}

TEST(BrowserFullScreen, TheSettingIsKeptForTheNextStart) {
  quillmost::testing::TempDir dir;
  EXPECT_FALSE(kept_full_screen(dir.path())) << "nothing kept: windowed";
  keep_full_screen(dir.path(), true);
  EXPECT_TRUE(kept_full_screen(dir.path()));
  keep_full_screen(dir.path(), false);
  EXPECT_FALSE(kept_full_screen(dir.path()));
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before it is read back.
  std::ofstream(dir / "window.json") << "{not json";
  EXPECT_FALSE(kept_full_screen(dir.path())) << "a damaged file: windowed";
}

TEST(BrowserWindowProcess, EndsWhenTheBrowserEnds) {
  auto window = BrowserWindow::open({.program = "/bin/true", .arguments = {}}, "/dev/null");
  ASSERT_TRUE(window);
  // Polls for about a second at most, as ended() does not wait. It must go on giving the status
  // once the process is over, since it is asked again below.
  for (int i = 0; i < 500 && !window->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(window->ended());
  EXPECT_TRUE(window->ended()->success());
  // Sleeps far longer than the test needs, so an end seen after close() is the work of close().
  // How it ended is left open, as a stopped process need not report success.
  auto sleeper = BrowserWindow::open({.program = "/bin/sleep", .arguments = {"30"}}, "/dev/null");
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->ended());
  sleeper->close();
  EXPECT_TRUE(sleeper->ended());
}

}  // namespace
}  // namespace quillmost::app
