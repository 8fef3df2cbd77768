// The program as `make run` starts it, headless: a fresh data folder, no
// display, so it prints the address to open instead of opening a window.

#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Program, AFreshStartLogsItsStepsPrintsTheAddressAndEndsWellOnSigterm) {
  quillmost::testing::TempDir dir;
  process::Command command{
      .program = QUILLMOST_PROGRAM_PATH,
      .args = {},
      .working_folder = {},
      .environment = {{"QUILLMOST_DATA_DIR", (dir.path() / "data").string()},
                      {"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
                      {"QUILLMOST_LOG_STYLE", "never"},
                      // Nothing is queued without a page; an endpoint that
                      // refuses at once keeps the run off the network.
                      {"QUILLMOST_FOOTFALL_ENDPOINT", "https://127.0.0.1:9/api/send"},
                      {"QUILLMOST_UPDATE_HOST", "https://127.0.0.1:9"}},
      .stdout_to = process::Output::pipe(),
      .stderr_to = process::Output::file(dir.path() / "log"),
      .end_with_parent = true};
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();

  process::LineReader lines(child->stdout_fd());
  std::string address;
  // A safety net only: a loaded machine may take a while to start.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (address.empty()) {
    auto line = lines.next(deadline);
    ASSERT_TRUE(line.has_value()) << "the program ended or went silent before printing its address; its log:\n"
                                  << quillmost::testing::read_text(dir.path() / "log");
    if (line->starts_with("Open this address in a browser to show Zembrane: ")) address = *line;
  }
  EXPECT_TRUE(address.find("http://127.0.0.1:") != std::string::npos) << address;
  // Set-up has run before the address is printed; the log has each step.
  std::vector<std::string> steps;
  std::istringstream log(quillmost::testing::read_text(dir.path() / "log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("start-up step step=") != std::string::npos) steps.push_back(line);
  }
  ASSERT_EQ(steps.size(), 27u);
  EXPECT_TRUE(steps.front().find("resolving the app data directory") != std::string::npos) << steps.front();
  EXPECT_TRUE(steps.back().find("set-up done") != std::string::npos) << steps.back();
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "data" / "rides.sqlite"));

  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
}

}  // namespace
}  // namespace quillmost::app
