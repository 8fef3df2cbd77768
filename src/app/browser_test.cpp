#include "app/browser.hpp"

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "shell/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>

namespace quillmost::app {
namespace {

TEST(BrowserPlan, NeedsADisplayAndChromium) {
  shell::AssetTable none;
  auto config = shell::generated_config(none);
  std::map<std::string, std::string> vars;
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
  vars["QUILLMOST_BROWSER"] = "/bin/true";
  auto plan = plan_window(env, "http://127.0.0.1:1/launch?token=t", "/data/browser", config);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->program, "/bin/true");
  EXPECT_EQ(plan->arguments[0], "--app=http://127.0.0.1:1/launch?token=t");
  EXPECT_EQ(plan->arguments[1], "--user-data-dir=/data/browser");
  EXPECT_EQ(plan->arguments[2], "--window-size=1400,900");
}

// A local process watching the browser's command line (world-readable in
// /proc) must find nothing there that lets it in; the launch page that holds
// the address is readable by us alone, and it does let the window in.
TEST(BrowserLaunch, TheLaunchSecretIsNeitherOnTheCommandLineNorReadableByOthers) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub events;
  shell::AppHandle app(events, runtime.executor());
  shell::AssetTable none;
  auto config = shell::generated_config(none);
  shell::Dispatcher dispatcher(shell::CommandTable{}, app);
  auto server = shell::BridgeServer::start(config, dispatcher, events, {});
  ASSERT_TRUE(server) << server.error().message();
  const std::string launch = (*server)->launch_url();
  const std::string token = launch.substr(launch.find("token=") + 6);

  quillmost::testing::TempDir dir;
  auto page = write_launch_page(dir / "my data" / "launch", launch, config);
  EXPECT_FALSE(page) << "the data folder is missing: nothing is written";
  std::filesystem::create_directories(dir / "my data");
  page = write_launch_page(dir / "my data" / "launch", launch, config);
  ASSERT_TRUE(page) << page.error().message();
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
  const std::regex path(R"(/[A-Za-z0-9_./?=%-]*)");
  for (const auto& argument : plan->arguments) {
    EXPECT_EQ(argument.find(token), std::string::npos) << argument;
    for (std::sregex_iterator m(argument.begin(), argument.end(), path), end; m != end; ++m) {
      auto tried = watcher.Get(m->str());
      ASSERT_TRUE(tried);
      EXPECT_TRUE(tried->get_header_value("Set-Cookie").empty()) << m->str();
    }
  }

  struct stat folder {}, file {};
  ASSERT_EQ(::stat((dir / "my data" / "launch").c_str(), &folder), 0);
  ASSERT_EQ(::stat((dir / "my data" / "launch" / "launch.html").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // The window, reading the page, gets in; a second start writes a fresh page.
  std::string html = quillmost::testing::read_text(dir / "my data" / "launch" / "launch.html");
  EXPECT_NE(html.find("content=\"0;url=" + launch + "\""), std::string::npos) << html;
  auto window = watcher.Get(launch.substr((*server)->origin().size()));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->status, 200);
  EXPECT_FALSE(window->get_header_value("Set-Cookie").empty());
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
  auto has = [](const BrowserLaunch& plan, std::string_view argument) {
    return std::find(plan.arguments.begin(), plan.arguments.end(), argument) != plan.arguments.end();
  };
  struct Case {
    WindowStart start;
    bool sandbox_off;
    bool full_screen;
  };
  for (const Case& c : {Case{{}, false, false}, Case{{.as_root = true}, true, false},
                        Case{{.full_screen = true}, false, true}, Case{{true, true}, true, true}}) {
    auto plan = plan_window(env, "file:///p", "/data/browser", config, c.start);
    ASSERT_TRUE(plan);
    EXPECT_EQ(has(*plan, "--no-sandbox"), c.sandbox_off);
    EXPECT_EQ(has(*plan, "--start-fullscreen"), c.full_screen);
  }
}

TEST(BrowserFailure, TheReasonIsTheBrowsersLastErrorLine) {
  struct Case {
    std::string_view log;
    std::optional<std::string> reason;
  };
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

TEST(BrowserWindowProcess, EndsWhenTheBrowserEnds) {
  auto window = BrowserWindow::open({.program = "/bin/true", .arguments = {}}, "/dev/null");
  ASSERT_TRUE(window);
  for (int i = 0; i < 500 && !window->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(window->ended());
  EXPECT_TRUE(window->ended()->success());
  auto sleeper = BrowserWindow::open({.program = "/bin/sleep", .arguments = {"30"}}, "/dev/null");
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->ended());
  sleeper->close();
  EXPECT_TRUE(sleeper->ended());
}

}  // namespace
}  // namespace quillmost::app
