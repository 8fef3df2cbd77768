#include "app/browser.hpp"

#include <gtest/gtest.h>

#include <map>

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
