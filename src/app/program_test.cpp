// The program as `make run` starts it, headless: a fresh data folder, no
// display, so it prints the address to open instead of opening a window.

#include "app/testing/signed_in_program.hpp"
#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "shell/testing/raw_peer.hpp"
#include "transport/testing/http_test_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The usage-report endpoint over plain HTTP on loopback: it records each body.
struct UsageEndpoint {
  UsageEndpoint() {
    server.routes().Post("/api/send", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(nlohmann::json::parse(req.body)["payload"]);
      res.set_content(R"({"ok":true})", "application/json");
    });
    server.start();
  }
  std::vector<nlohmann::json> received() {
    std::lock_guard lock(mutex);
    return bodies;
  }
  transport::testing::HttpTestServer server{transport::testing::HttpTestServer::Scheme::Http};
  std::mutex mutex;
  std::vector<nlohmann::json> bodies;
};

using testing::Page;

// The program as make run starts it, headless, in its own data folder under
// `dir`, every outside service on loopback; its log goes to `dir`/`log`.
process::Command program_command(const fs::path& dir, const std::string& usage_endpoint, const std::string& log) {
  return process::Command{
      .program = QUILLMOST_PROGRAM_PATH,
      .args = {},
      .working_folder = {},
      .environment = {{"QUILLMOST_DATA_DIR", (dir / "data").string()},
                      {"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                      {"QUILLMOST_LOG_STYLE", "never"},
                      {"QUILLMOST_FOOTFALL_ENDPOINT", usage_endpoint},
                      {"QUILLMOST_UPDATE_HOST", "https://127.0.0.1:9"},
                      {"QUILLMOST_FEEDBACK_URL", "https://127.0.0.1:9/api/v1/ingest"},
                      {"QUILLMOST_DIRECTORY_URL", "https://127.0.0.1:9"}},
      .stdout_to = process::Output::pipe(),
      .stderr_to = process::Output::file(dir / log),
      .end_with_parent = true};
}

// The same with a display and, for the browser, a stand-in shell script
// of `body`.
process::Command program_command_with_browser(const fs::path& dir, const std::string& body) {
  const fs::path browser = dir / "browser";
  quillmost::testing::write_text(browser, "#!/bin/sh\n" + body);
  fs::permissions(browser, fs::perms::owner_all);
  auto command = program_command(dir, "https://127.0.0.1:9/api/send", "log");
  for (auto& [name, value] : command.environment) {
    if (name == "DISPLAY") value = ":99";
  }
  command.environment.push_back({"QUILLMOST_BROWSER", browser.string()});
  return command;
}

// The line with the address the program prints once set up, or none when it
// ends or goes silent first (the deadline is a safety net only: a loaded
// machine may take a while to start).
std::optional<std::string> printed_address(process::LineReader& lines) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (auto line = lines.next(deadline)) {
    if (line->starts_with("Open this address in a browser to show Zembrane: ")) return *line;
  }
  return std::nullopt;
}

TEST(Program, AFreshStartLogsItsStepsPrintsTheAddressAndOnSigtermSendsItsUsageReportsAndEnds) {
  quillmost::testing::TempDir dir;
  UsageEndpoint usage;
  auto child = process::Child::spawn(program_command(dir.path(), usage.server.url("/api/send"), "log"));
  ASSERT_TRUE(child.has_value()) << child.error().message();

  process::LineReader lines(child->stdout_fd());
  auto printed = printed_address(lines);
  ASSERT_TRUE(printed) << "the program ended or went silent before printing its address; its log:\n"
                       << quillmost::testing::read_text(dir.path() / "log");
  const std::string address = *printed;
  EXPECT_TRUE(address.find("http://127.0.0.1:") != std::string::npos) << address;
  // Set-up has run before the address is printed; the log has each step.
  std::vector<std::string> steps;
  std::istringstream log(quillmost::testing::read_text(dir.path() / "log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("start-up step step=") != std::string::npos) steps.push_back(line);
  }
  ASSERT_EQ(steps.size(), 28u);
  EXPECT_TRUE(steps.front().find("resolving the app data directory") != std::string::npos) << steps.front();
  EXPECT_TRUE(steps.back().find("set-up done") != std::string::npos) << steps.back();
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "data" / "rides.sqlite"));

  // A page reports itself, and the program is asked to stop at once: the
  // reports still go out before it ends.
  const auto launch = address.substr(address.find("http://"));
  Page page(launch);
  ASSERT_TRUE(page.call("begin_footfall", R"({"client":{"userAgent":"test","screen":"1x1","language":"en"}})"));
  ASSERT_TRUE(page.call("report_footfall", R"({"report":{"url":"/hub","title":"Hub"}})"));
  // The demo worlds are installed beside the program: the route list holds
  // Lakeside Hills' two loops, the city district's and the arena's oval, with their pictures.
  const auto routes = page.answer("list_routes", "{}");
  ASSERT_TRUE(routes.has_value());
  ASSERT_EQ(routes->size(), 4u) << routes->dump();
  EXPECT_EQ((*routes)[0]["id"], "demo-loop");
  EXPECT_EQ((*routes)[1]["id"], "demo-loop-reverse");
  EXPECT_EQ((*routes)[2]["id"], "city-district");
  EXPECT_EQ((*routes)[3]["id"], "neon-arena");
  for (const auto& route : *routes) {
    EXPECT_EQ(route["has_world"], true);
    EXPECT_EQ(route["loops"], true);
    EXPECT_EQ(route["plan"].size(), 64u);
  }
  // Map pictures of the demo world go into the data folder and come back.
  const std::string tiles = R"({"route_id":"demo-loop","capture_version":4,"look":"midday","tiles":[[0,0],[-1,2]]})";
  EXPECT_EQ(page.answer("map_pictures_missing", tiles), nlohmann::json::parse("[[0,0],[-1,2]]"));
  EXPECT_EQ(page.raw("map_picture_put", "jpeg bytes",
                     {{"route-id", "demo-loop"}, {"capture-version", "4"}, {"look", "midday"}, {"ix", "-1"}, {"iz", "2"}}),
            "null");
  EXPECT_EQ(page.answer("map_pictures_missing", tiles), nlohmann::json::parse("[[0,0]]"));
  EXPECT_EQ(page.raw("map_picture_get", R"({"route_id":"demo-loop","capture_version":4,"look":"midday","ix":-1,"iz":2})",
                     {}, "application/json"),
            "jpeg bytes");
  // The world editor is not in this build; with a catalogue installed it says so.
  EXPECT_EQ(page.failure("read_layer", R"({"route_id":"demo-loop"})"),
            "The editor is a development tool, and this build does not have it.");
  EXPECT_EQ(page.answer("route_editor_available", "{}"), false);
  // The route editor: its gated commands refuse a rider who may not make
  // routes, the bake controls are the development editor's, the preview has
  // nothing to stop.
  EXPECT_EQ(page.failure("draft_recipe", R"({"reading":{}})"), "not_a_route_maker");
  EXPECT_EQ(page.failure("route_step", R"({"path":"/nowhere/x.json"})"), "not_a_route_maker");
  EXPECT_EQ(page.failure("stop_bake", R"({"path":""})"),
            "The editor is a development tool, and this build does not have it.");
  EXPECT_EQ(page.answer("stop_preview", "{}"), nullptr);
  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
  auto sent = usage.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["name"], "app-opened");
  EXPECT_EQ(sent[1]["url"], "/hub");
}

// A second start for the same data folder hands over to the first one and
// ends, without opening the ride database; the first one, with no window to
// bring forward, prints its address again.
TEST(Program, ASecondStartHandsOverToTheRunningOneAndEnds) {
  quillmost::testing::TempDir dir;
  auto start = [&](const std::string& log) {
    return process::Child::spawn(program_command(dir.path(), "https://127.0.0.1:9/api/send", log));
  };
  auto first = start("first.log");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  process::LineReader first_lines(first->stdout_fd());
  auto address = printed_address(first_lines);
  ASSERT_TRUE(address) << quillmost::testing::read_text(dir.path() / "first.log");
  const auto deadline = std::chrono::steady_clock::now() + 60s;

  auto second = start("second.log");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  process::LineReader second_lines(second->stdout_fd());
  auto said = second_lines.next(deadline);
  ASSERT_TRUE(said.has_value()) << quillmost::testing::read_text(dir.path() / "second.log");
  EXPECT_EQ(*said, "Zembrane is already running for this data folder: its window is brought forward.");
  auto second_ended = second->wait_for(30s);
  ASSERT_TRUE(second_ended.has_value());
  EXPECT_TRUE(second_ended->success()) << second_ended->text();
  EXPECT_EQ(quillmost::testing::read_text(dir.path() / "second.log").find("start-up step"), std::string::npos)
      << "the second start began setting up the data folder";

  auto again = first_lines.next(deadline);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *address) << "the running instance shows its address again";
  first->kill(SIGTERM);
  auto first_ended = first->wait_for(60s);
  ASSERT_TRUE(first_ended.has_value());
  EXPECT_TRUE(first_ended->success()) << first_ended->text();
}

// A browser that cannot show the window (here a stand-in that says what
// Chromium says as root without --no-sandbox): the console line carries its
// reason, and the rider gets the address. The browser's command line, which
// every local process may read, holds no launch secret.
TEST(Program, AWindowThatCannotOpenIsReportedWithTheBrowsersReason) {
  quillmost::testing::TempDir dir;
  auto command = program_command_with_browser(
      dir.path(), "printf '%s\\n' \"$@\" > '" + (dir.path() / "arguments").string() + "'\n" +
                      "echo '[7:7:1218/091500.1:ERROR:zygote_host_impl_linux.cc(100)] Running as root without "
                      "--no-sandbox is not supported. See https://crbug.com/638180.' >&2\n"
                      "exit 1\n");
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  process::LineReader lines(child->stdout_fd());
  auto printed = printed_address(lines);
  ASSERT_TRUE(printed) << quillmost::testing::read_text(dir.path() / "log");
  const std::string address = *printed;
  const std::string log = quillmost::testing::read_text(dir.path() / "log");
  const auto shown = log.find("the window could not be shown status=");
  ASSERT_NE(shown, std::string::npos) << log;
  const std::string line = log.substr(shown, log.find('\n', shown) - shown);
  EXPECT_TRUE(line.ends_with(
      " reason=\"Running as root without --no-sandbox is not supported. See https://crbug.com/638180.\""))
      << line;
  const std::string token = address.substr(address.find("token=") + 6);
  const std::string arguments = quillmost::testing::read_text(dir.path() / "arguments");
  EXPECT_EQ(arguments.find(token), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("--app=file://"), std::string::npos) << arguments;
  if (::geteuid() == 0) {
    EXPECT_NE(arguments.find("--no-sandbox"), std::string::npos) << arguments;
    EXPECT_NE(log.find("Chromium runs without its sandbox"), std::string::npos) << log;
  }
  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
}

// The launch address found in the window's launch file, or none while the
// file is missing.
std::optional<std::string> launch_file_address(const fs::path& data) {
  const fs::path page = data / "launch" / "launch.html";
  if (!fs::exists(page)) return std::nullopt;
  const std::string html = quillmost::testing::read_text(page);
  const auto from = html.find("url=");
  if (from == std::string::npos) return std::nullopt;
  return html.substr(from + 4, html.find('"', from) - from - 4);
}

// Waits, a while at most, for `holds` to be true.
template <typename Check>
bool eventually(Check holds) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Trades a launch address, as a browser opening it would: the status and
// whether a session cookie came back.
std::pair<int, bool> open_launch(const std::string& address) {
  const auto origin_end = address.find('/', address.find("//") + 2);
  httplib::Client client(address.substr(0, origin_end));
  auto res = client.Get(address.substr(origin_end));
  if (!res) return {0, false};
  return {res->status, res->has_header("Set-Cookie")};
}

// The window's launch wiring, with a stand-in browser that notes each start
// and stays open: the launch file goes the moment its address is traded, and
// when that address comes again (another process used it first, so the
// window was refused) the window is opened again with a fresh launch file
// whose new address lets it in.
TEST(Program, TheLaunchFileGoesOnceTradedAndARefusedWindowGetsAFreshOne) {
  quillmost::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path starts = dir.path() / "starts";
  auto command =
      program_command_with_browser(dir.path(), "echo started >> '" + starts.string() + "'\nexec sleep 600\n");
  auto child = process::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const auto browser_starts = [&] {
    std::ifstream in(starts);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };

  ASSERT_TRUE(eventually([&] { return browser_starts() == 1 && launch_file_address(data); }))
      << quillmost::testing::read_text(dir.path() / "log");
  const std::string first = *launch_file_address(data);
  EXPECT_EQ(open_launch(first), std::make_pair(200, true));
  EXPECT_FALSE(fs::exists(data / "launch" / "launch.html")) << "the launch file outlived its use";

  // The same address again: the one that came first had the session, and the
  // window is given a new address in a new launch file.
  const auto again = open_launch(first);
  EXPECT_FALSE(again.second) << "a used launch address let a second browser in: " << again.first;
  ASSERT_TRUE(eventually([&] { return browser_starts() == 2 && launch_file_address(data); }))
      << quillmost::testing::read_text(dir.path() / "log");
  const std::string fresh = *launch_file_address(data);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(open_launch(fresh), std::make_pair(200, true));
  EXPECT_FALSE(fs::exists(data / "launch" / "launch.html"));

  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
}

// The device side over the bridge, on the virtual adapter: a search hears the
// virtual strap, the trainer, strap and Click pair, and a restart with the
// same data folder holds all three again and reaches them.
TEST(Program, PairsTheVirtualDevicesAndHoldsThemAgainAfterARestart) {
  quillmost::testing::TempDir dir;
  auto start = [&](const std::string& log) {
    auto command = program_command(dir.path(), "https://127.0.0.1:9/api/send", log);
    command.environment.emplace_back("QUILLMOST_BLUETOOTH", "virtual");
    return process::Child::spawn(std::move(command));
  };
  const std::string trainer = "02:5A:4D:00:00:01";
  const std::string strap = "02:5A:4D:00:00:02";
  const std::string click = "02:5A:4D:00:00:03";
  auto held_when = [](Page& page, auto ready) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<nlohmann::json> held;
    while (std::chrono::steady_clock::now() < deadline) {
      held = page.answer("held_devices", "{}");
      if (held && ready(*held)) break;
      std::this_thread::sleep_for(200ms);
    }
    return held.value_or(nullptr);
  };
  auto all_connected = [](const nlohmann::json& held) {
    for (const char* kind : {"trainer", "heart_rate_monitor", "shifter"}) {
      if (!held.contains(kind) || held[kind].is_null() || held[kind]["state"] != "connected") return false;
    }
    return true;
  };

  {
    auto first = start("first.log");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    process::LineReader lines(first->stdout_fd());
    auto printed = printed_address(lines);
    ASSERT_TRUE(printed) << quillmost::testing::read_text(dir.path() / "first.log");
    Page page(printed->substr(printed->find("http://")));
    EXPECT_EQ(page.answer("held_devices", "{}"), nlohmann::json::parse(R"({"trainer":null,"heart_rate_monitor":null})"));

    auto listening = std::async(std::launch::async, [&page] { return page.events_for(4s); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(page.answer("start_device_search", R"({"kind":"heart_rate"})"), nlohmann::json(nullptr));
    const std::string heard = listening.get();
    EXPECT_NE(heard.find("device_search"), std::string::npos) << heard;
    EXPECT_NE(heard.find("Zembrane Virtual HRM"), std::string::npos) << heard;
    EXPECT_EQ(page.answer("stop_device_search", "{}"), nlohmann::json(nullptr));
    EXPECT_EQ(page.failure("start_device_search", R"({"kind":"Trainer"})"), "unknown device search kind \"Trainer\"");

    auto paired = page.answer("connect_trainer", R"({"id":")" + trainer + R"("})");
    ASSERT_TRUE(paired) << quillmost::testing::read_text(dir.path() / "first.log");
    EXPECT_EQ((*paired)["name"], "Zembrane Virtual Trainer");
    auto monitor = page.answer("pair_heart_rate_monitor", R"({"id":")" + strap + R"("})");
    ASSERT_TRUE(monitor);
    EXPECT_EQ((*monitor)["name"], "Zembrane Virtual HRM");
    auto shifter = page.answer("pair_shifter", R"({"id":")" + click + R"("})");
    ASSERT_TRUE(shifter);
    EXPECT_EQ((*shifter)["name"], "Click (right)");
    EXPECT_TRUE(all_connected(held_when(page, all_connected)));
    EXPECT_EQ(page.answer("export_device_report", R"({"trainer_id":")" + trainer + R"("})"),
              nlohmann::json::parse(R"({"outcome":"nothing_to_export"})"));

    first->kill(SIGTERM);
    auto ended = first->wait_for(60s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success()) << ended->text();
  }
  const auto remembered = nlohmann::json::parse(quillmost::testing::read_text(dir.path() / "data" / "devices.json"));
  EXPECT_EQ(remembered["trainer"]["id"], trainer);
  EXPECT_EQ(remembered["heart_rate_monitor"]["id"], strap);
  EXPECT_EQ(remembered["shifter"]["id"], click);

  auto second = start("second.log");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  process::LineReader lines(second->stdout_fd());
  auto printed = printed_address(lines);
  ASSERT_TRUE(printed) << quillmost::testing::read_text(dir.path() / "second.log");
  Page page(printed->substr(printed->find("http://")));
  const auto held = held_when(page, all_connected);
  EXPECT_TRUE(all_connected(held)) << held.dump();
  EXPECT_EQ(held["trainer"]["name"], "Zembrane Virtual Trainer");
  EXPECT_EQ(held["heart_rate_monitor"]["name"], "Zembrane Virtual HRM");
  EXPECT_EQ(held["shifter"]["name"], "Click (right)");
  EXPECT_EQ(page.answer("unpair_shifter", "{}"), nlohmann::json(nullptr));
  second->kill(SIGTERM);
  auto ended = second->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
}

// Another local process attacks the running program's bridge: endless head
// lines, 200 connections held half-open (each reopened once the program
// closes it) and a burst of large bodies. The head lines are refused at
// their bound with the program's own memory bounded, every call of the
// window is answered while the connections are held, and after the burst
// the program's memory comes back near where it was.
TEST(Program, AnotherLocalProcessNeitherKeepsTheWindowOutNorHoldsItsMemory) {
  using shell::testing::RawPeer;
  using shell::testing::resident_bytes;
  constexpr std::size_t mib = 1024 * 1024;
  quillmost::testing::TempDir dir;
  auto child = process::Child::spawn(program_command(dir.path(), "https://127.0.0.1:9/api/send", "log"));
  ASSERT_TRUE(child.has_value()) << child.error().message();
  process::LineReader lines(child->stdout_fd());
  auto printed = printed_address(lines);
  ASSERT_TRUE(printed) << quillmost::testing::read_text(dir.path() / "log");
  const std::string launch = printed->substr(printed->find("http://"));
  const int port = std::stoi(launch.substr(launch.rfind(':') + 1));
  Page page(launch);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(page.call("held_devices", "{}"));
  const std::size_t idle = resident_bytes(child->pid());
  ASSERT_GT(idle, 0u);

  // Eight connections each pour an endless header line; the program refuses
  // each long before 32 MiB of it, and never holds what they sent.
  {
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::size_t> sent;
    for (int p = 0; p < 8; ++p) {
      peers.push_back(std::make_unique<RawPeer>(port));
      ASSERT_TRUE(peers.back()->send("POST /ipc/held_devices HTTP/1.1\r\nX-Long: "));
      sent.push_back(0);
    }
    const std::string piece(64 * 1024, 'a');
    std::size_t highest = idle;
    for (std::size_t p = 0; p < peers.size(); ++p) {
      while (sent[p] < 64 * mib && peers[p]->send(piece)) {
        sent[p] += piece.size();
        if (sent[p] % (4 * mib) == 0) highest = std::max(highest, resident_bytes(child->pid()));
      }
      highest = std::max(highest, resident_bytes(child->pid()));
    }
    for (std::size_t p = 0; p < peers.size(); ++p) {
      EXPECT_LT(sent[p], 32 * mib) << "the program kept reading a header line";
      bool closed = false;
      const std::string answer = peers[p]->read_until_closed(5s, &closed);
      EXPECT_TRUE(closed);
      if (!answer.empty()) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 40);
      }
    }
    RecordProperty("idle_kib", static_cast<int>(idle / 1024));
    RecordProperty("highest_under_head_lines_kib", static_cast<int>(highest / 1024));
    EXPECT_LT(highest, idle + 32 * mib) << "idle " << idle / mib << " MiB, highest " << highest / mib << " MiB";
  }

  // 200 connections without the session, held half-open and reopened as
  // the program closes them; the window's calls, each on a new connection
  // as a page's may be, are all answered meanwhile.
  {
    std::optional<shell::testing::HalfOpenAttack> attack;
    attack.emplace(port, 200, "POST /ipc/held_devices HTTP/1.1\r\n");
    attack->wait_until_held();
    // Long enough that the held connections pass their deadline and come back.
    const auto until = std::chrono::steady_clock::now() + 3s;
    int answered = 0;
    int calls = 0;
    for (; calls < 200 || std::chrono::steady_clock::now() < until; ++calls) {
      if (page.call("held_devices", "{}")) ++answered;
    }
    const std::size_t opened = attack->opened();
    attack.reset();
    EXPECT_EQ(answered, calls);
    EXPECT_GT(opened, 200u) << "the program never closed a half-open connection";
  }

  // A burst of 8 MiB bodies from four callers at once (malformed: an
  // argument the command does not take); then the memory goes back.
  {
    const std::string body = R"({"padding": ")" + std::string(8 * mib, 'x') + R"("})";
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          if (page.answer("held_devices", body) || page.failure("held_devices", body)) ++answered;
        }
      });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(answered, 40);
    std::size_t after = resident_bytes(child->pid());
    for (int i = 0; i < 50 && after > idle + 64 * mib; ++i) {
      std::this_thread::sleep_for(100ms);
      after = resident_bytes(child->pid());
    }
    RecordProperty("after_large_bodies_kib", static_cast<int>(after / 1024));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' allocators keep freed memory in quarantine, not the C library's pools.)
    EXPECT_LT(after, idle + 64 * mib) << "idle " << idle / mib << " MiB, after " << after / mib << " MiB";
#endif
  }
  EXPECT_TRUE(page.call("held_devices", "{}"));

  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
}

// State files another local process has planted at start-up: FIFOs (which
// would hold a reader for ever), links to /dev/zero (which never ends) and to
// files outside the data folder, and a link at a temporary name. The program
// starts, reads and writes nothing outside its folder, and sets each planted
// name aside.
TEST(Program, StartsPastPlantedStateFilesAndNeverReachesOutside) {
  quillmost::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path outside = dir.path() / "outside.json";
  const std::string precious = R"({"format_version": 1, "share": true, "trainer": ["C8", "KICKR"]})";
  quillmost::testing::write_text(outside, precious);
  ASSERT_EQ(::mkfifo((data / "devices.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((data / "plan-state.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", data / "footfall-sharing.json");
  fs::create_symlink("/dev/zero", data / "revealed.json");
  fs::create_symlink(outside, data / "ride-deletes-pending.json");
  fs::create_symlink(outside, data / "window.json");
  fs::create_symlink(outside, data / "footfall-sharing.json.tmp");
  // Any opening of the outside file, by whatever process, is heard here.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);

  const auto spawned = std::chrono::steady_clock::now();
  auto child = process::Child::spawn(program_command(dir.path(), "https://127.0.0.1:9/api/send", "log"));
  ASSERT_TRUE(child.has_value()) << child.error().message();
  process::LineReader lines(child->stdout_fd());
  auto printed = printed_address(lines);
  ASSERT_TRUE(printed) << "the program did not start; its log:\n" << quillmost::testing::read_text(dir.path() / "log");
  // A FIFO read at start-up would hold the program for ever, the old
  // devices.json wait 15 s: the bound is far above a start's own time and
  // far below either.
  const auto started_in =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - spawned);
  EXPECT_LT(started_in, 10s) << "started in " << started_in.count() << " ms";
  RecordProperty("started_ms", static_cast<int>(started_in.count()));
  // The choice is written anew: a plain file in place of the planted link.
  const auto launch = printed->substr(printed->find("http://"));
  Page page(launch);
  ASSERT_TRUE(page.call("set_footfall_sharing", R"({"on": false})"));
  // Nor does a planted file hold the end: a FIFO once kept SIGTERM waiting 30 s.
  const auto stopping = std::chrono::steady_clock::now();
  child->kill(SIGTERM);
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
  const auto ended_in =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping);
  EXPECT_LT(ended_in, 10s) << "ended in " << ended_in.count() << " ms";
  RecordProperty("ended_ms", static_cast<int>(ended_in.count()));

  alignas(inotify_event) char heard[4096];
  EXPECT_LE(::read(watch, heard, sizeof heard), 0) << "the program opened the file outside its data folder";
  ::close(watch);
  EXPECT_EQ(quillmost::testing::read_text(outside), precious);
  EXPECT_FALSE(fs::exists(dir.path() / "outside.json.corrupt"));
  for (const char* name : {"devices.json", "footfall-sharing.json", "ride-deletes-pending.json"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(data / (std::string(name) + ".corrupt")))) << name << " not set aside";
  }
  EXPECT_FALSE(fs::is_symlink(data / "footfall-sharing.json"));
  EXPECT_EQ(quillmost::testing::read_text(data / "footfall-sharing.json"), R"({"share":false})");
  // What was set aside of an outside link is the link, never a copy of the
  // file it points to.
  EXPECT_TRUE(fs::is_symlink(data / "ride-deletes-pending.json.corrupt"));
}

}  // namespace
}  // namespace quillmost::app
