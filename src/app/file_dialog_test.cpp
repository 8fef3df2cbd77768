#include "app/file_dialog.hpp"

#include "app/testing/stand_in.hpp"

#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;

using testing::TestBus;

// A stand-in desktop portal: OpenFile answers a request path and then sends
// the rider's answer on it, as the real portal does.
class StandInPortal {
 public:
  // The event loop starts last, so no call is handled before the object and its method are
  // registered. `response` and `uris` are captured by value because the handler runs after the
  // constructor has returned.
  StandInPortal(const std::string& address, std::uint32_t response, std::vector<std::string> uris)
      : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
    connection_->requestName("org.freedesktop.portal.Desktop");
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
    object_->registerMethod("OpenFile")
        .onInterface("org.freedesktop.portal.FileChooser")
        .implementedAs([this, response, uris](const std::string&, const std::string& title,
                                              const std::map<std::string, sdbus::Variant>& options) {
          title_ = title;
          if (auto f = options.find("filters"); f != options.end()) filters_seen_ = true;
          // The path is built from the caller's bus name and token, just as portal_open_file
          // predicts it: sender ":1.7" gives "…/request/1_7/<token>". If the two rules differed,
          // the signal would go to a path nobody listens on and the call would time out.
          std::string sender = object_->getCurrentlyProcessedMessage()->getSender().substr(1);
          for (char& c : sender) {
            if (c == '.') c = '_';
          }
          std::string token = options.at("handle_token").get<std::string>();
          std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
          // The answer comes from a thread of its own because the method must first return the
          // request path. The short sleep gives that reply time to leave before the signal. One
          // instance serves one OpenFile call: assigning over a thread that is still joinable
          // would end the program.
          answer_ = std::thread([this, path, response, uris] {
            std::this_thread::sleep_for(20ms);
            auto request = sdbus::createObject(*connection_, path);
            request->registerSignal("Response")
                .onInterface("org.freedesktop.portal.Request")
                .withParameters<std::uint32_t, std::map<std::string, sdbus::Variant>>();
            request->finishRegistration();
            std::map<std::string, sdbus::Variant> results;
            // Without URIs the key is left out altogether, as for a cancelled dialog.
            if (!uris.empty()) results.emplace("uris", sdbus::Variant(uris));
            request->emitSignal("Response").onInterface("org.freedesktop.portal.Request").withArguments(response, results);
          });
          return sdbus::ObjectPath(path);
        });
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~StandInPortal() {
    // The thread uses connection_, so it is joined before the loop stops and the members go.
    // Destroying a joinable std::thread would end the program.
    if (answer_.joinable()) answer_.join();
    connection_->leaveEventLoop();
  }

  // Written by the handler on the loop's thread; the test reads both only after portal_open_file
  // has returned.
  std::string title_;
  bool filters_seen_ = false;

 private:
  // object_ and the thread's request object are created on this connection, so it is declared
  // first and destroyed last.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::thread answer_;
};

const OpenFileRequest ride_file_request{"Choose a ride file", {{"FIT, TCX, GPX", {"fit", "FIT", "gpx"}}}};

TEST(PortalFileDialog, AnswersTheChosenPathOrNoneWhenCancelled) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  {
    StandInPortal portal(bus->address(), 0, {"file:///home/rider/My%20Rides/morning.fit"});
    auto chosen = portal_open_file(ride_file_request, bus->address(), 5s);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(*chosen, "/home/rider/My Rides/morning.fit");
    EXPECT_EQ(portal.title_, "Choose a ride file");
    EXPECT_TRUE(portal.filters_seen_);
  }
  {
    StandInPortal portal(bus->address(), 1, {});
    auto chosen = portal_open_file(ride_file_request, bus->address(), 5s);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_FALSE(chosen->has_value());
  }
  // No portal on the bus.
  auto none = portal_open_file(ride_file_request, bus->address(), 5s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no file dialog is available on this desktop");
}

// A stand-in zenity first on PATH: it writes its arguments, one a line,
// beside itself, prints `says` and ends with `code`.
class StandInZenity {
 public:
  // `says` stands between single quotes in the script, so it must hold none itself. It is printed
  // through '%s', which keeps percent signs and adds no newline, so a case that wants one has to
  // include it.
  StandInZenity(std::string_view says, int code) {
    auto script = dir_ / "zenity";
    quillmost::testing::write_text(
        script, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{}'\nprintf '%s' '{}'\nexit {}\n",
                            (dir_ / "args").string(), says, code));
    ::chmod(script.c_str(), 0755);
    // The old PATH is kept behind the new directory, so other programs are still found, while this
    // script hides an installed zenity.
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that follow.
  ~StandInZenity() { ::setenv("PATH", old_path_.c_str(), 1); }

  std::filesystem::path program() const { return dir_ / "zenity"; }
  bool ran() const { return std::filesystem::exists(dir_ / "args"); }
  std::string args() const { return quillmost::testing::read_text(dir_ / "args"); }

 private:
  quillmost::testing::TempDir dir_{"quillmost-zenity"};
  std::string old_path_;
};

TEST(GtkFileDialog, ArgumentsCarryTitleAndFilters) {
  const OpenFileRequest video{"Choose a video", {{"Video", {"mp4", "MP4", "360"}}, {"A|B", {"x"}}}};
  EXPECT_EQ(zenity_arguments(video), (std::vector<std::string>{"--file-selection", "--title=Choose a video",
                                                                "--file-filter=Video | *.mp4 *.MP4 *.360",
                                                                "--file-filter=A/B | *.x"}));
  // An empty title and an empty filter list add no arguments at all.
  EXPECT_EQ(zenity_arguments({}), std::vector<std::string>{"--file-selection"});
}

TEST(GtkFileDialog, AnswersOfTheDialogProgram) {
  struct Case {
    const char* what;
    const char* says;
    int code;
    std::optional<std::string> path;  // when it answers
    const char* error;                // when it fails
  };
  // Exit code 1 is an answer without a path, while 255 is an error. The last case ends with 0 and
  // still fails, because its output is not an absolute path.
  const Case cases[] = {
      {"chosen", "/home/rider/My Rides/morning.fit\n", 0, "/home/rider/My Rides/morning.fit", nullptr},
      {"cancelled", "", 1, std::nullopt, nullptr},
      {"no display or a crash", "", 255, std::nullopt, "the file dialog failed"},
      {"not a path", "morning.fit\n", 0, std::nullopt, "the file dialog gave an answer that is not a path"},
  };
  for (const auto& c : cases) {
    StandInZenity zenity(c.says, c.code);
    auto answer = gtk_open_file(ride_file_request, zenity.program(), 10s);
    if (c.error) {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error().message();
      EXPECT_EQ(*answer, c.path) << c.what;
    }
    // With one argument per line, the blanks and commas of the filter show that it arrived as a
    // single argument.
    EXPECT_EQ(zenity.args(), "--file-selection\n--title=Choose a ride file\n--file-filter=FIT, TCX, GPX | *.fit *.FIT *.gpx\n")
        << c.what;
  }
}

TEST(ChooseFile, ScriptedThenPortalThenGtkWhereThereIsADisplay) {
  // A bus where no portal answers, as on a desktop without one. (A bus address
  // that cannot be reached would do too, but the bus library keeps the half-made
  // connection of a failed address for ever, which the leak check reports.)
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  StandInZenity zenity("/rides/evening.tcx\n", 0);
  auto env_of = [](std::map<std::string, std::string> vars) -> Environment {
    // Captures the map by value, since the returned function is called after env_of's parameter is
    // gone.
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  };

  // The variable is set but empty, so the rider is taken to have cancelled and zenity stays unused
  // although a display is named.
  auto scripted = choose_file(ride_file_request,
                              {bus->address(), env_of({{"QUILLMOST_FILE_DIALOG_ANSWER", ""}, {"DISPLAY", ":0"}}), 10s});
  ASSERT_TRUE(scripted);
  EXPECT_EQ(*scripted, std::nullopt);
  EXPECT_FALSE(zenity.ran());

  // zenity is on PATH here, but no display is named, so the portal's error is returned.
  auto no_display = choose_file(ride_file_request, {bus->address(), env_of({}), 10s});
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().message(), no_file_dialog);
  EXPECT_FALSE(zenity.ran());

  auto gtk = choose_file(ride_file_request, {bus->address(), env_of({{"WAYLAND_DISPLAY", "wayland-0"}}), 10s});
  ASSERT_TRUE(gtk) << gtk.error().message();
  EXPECT_EQ(*gtk, "/rides/evening.tcx");
  EXPECT_TRUE(zenity.ran());

  // Clears the trace of the run above, so that ran() can tell whether the next call starts zenity
  // again.
  std::filesystem::remove(zenity.program().parent_path() / "args");
  StandInPortal portal(bus->address(), 0, {"file:///rides/portal.gpx"});
  // Display and zenity are both there, yet the portal now on the bus answers first.
  auto from_portal = choose_file(ride_file_request, {bus->address(), env_of({{"DISPLAY", ":0"}}), 10s});
  ASSERT_TRUE(from_portal) << from_portal.error().message();
  EXPECT_EQ(*from_portal, "/rides/portal.gpx");
  EXPECT_FALSE(zenity.ran());
}

TEST(FileDialogOptions, OneFileWithPlainExtensions) {
  auto ok = read_open_file_request(
      {{"title", "Choose a video"}, {"multiple", false}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "360"}}}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->filters.at(0).extensions.at(1), "360");
  EXPECT_FALSE(read_open_file_request({{"multiple", true}}));
  EXPECT_FALSE(read_open_file_request({{"directory", true}}));
  // These stand for a glob character, an empty text, a blank, zenity's separator and a bracket.
  for (const char* extension : {"*", "", "fit gpx", "a|b", "x]"}) {
    EXPECT_FALSE(read_open_file_request({{"filters", {{{"name", "x"}, {"extensions", {extension}}}}}})) << extension;
  }
  // A JSON text in place of the options object is refused as a whole.
  EXPECT_FALSE(read_open_file_request("text"));
}

TEST(FileDialogOptions, FileUris) {
  // The escaped slash is decoded like any other byte and becomes a separator in the path.
  EXPECT_EQ(path_from_file_uri("file:///a/b%2Fc.fit"), "/a/b/c.fit");
  EXPECT_FALSE(path_from_file_uri("file://server/share/x.fit"));
  EXPECT_FALSE(path_from_file_uri("https://example.com/x.fit"));
  EXPECT_FALSE(path_from_file_uri("file:///a%00b"));
  EXPECT_FALSE(path_from_file_uri(std::string_view("file:///a\0b", 11)));
  EXPECT_FALSE(path_from_file_uri("file:///a%2"));
}

}  // namespace
}  // namespace quillmost::app
