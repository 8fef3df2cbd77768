#include "app/file_dialog.hpp"

#include "app/testing/stand_in.hpp"

#include "common/process.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <thread>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;

using testing::TestBus;

// A stand-in desktop portal: OpenFile answers a request path and then sends
// the rider's answer on it, as the real portal does.
class StandInPortal {
 public:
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
          std::string sender = object_->getCurrentlyProcessedMessage()->getSender().substr(1);
          for (char& c : sender) {
            if (c == '.') c = '_';
          }
          std::string token = options.at("handle_token").get<std::string>();
          std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
          answer_ = std::thread([this, path, response, uris] {
            std::this_thread::sleep_for(20ms);
            auto request = sdbus::createObject(*connection_, path);
            request->registerSignal("Response")
                .onInterface("org.freedesktop.portal.Request")
                .withParameters<std::uint32_t, std::map<std::string, sdbus::Variant>>();
            request->finishRegistration();
            std::map<std::string, sdbus::Variant> results;
            if (!uris.empty()) results.emplace("uris", sdbus::Variant(uris));
            request->emitSignal("Response").onInterface("org.freedesktop.portal.Request").withArguments(response, results);
          });
          return sdbus::ObjectPath(path);
        });
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~StandInPortal() {
    if (answer_.joinable()) answer_.join();
    connection_->leaveEventLoop();
  }

  std::string title_;
  bool filters_seen_ = false;

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::thread answer_;
};

const OpenFileRequest kRideFile{"Choose a ride file", {{"FIT, TCX, GPX", {"fit", "FIT", "gpx"}}}};

TEST(PortalFileDialog, AnswersTheChosenPathOrNoneWhenCancelled) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  {
    StandInPortal portal(bus->address, 0, {"file:///home/rider/My%20Rides/morning.fit"});
    auto chosen = portal_open_file(kRideFile, bus->address, 5s);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(*chosen, "/home/rider/My Rides/morning.fit");
    EXPECT_EQ(portal.title_, "Choose a ride file");
    EXPECT_TRUE(portal.filters_seen_);
  }
  {
    StandInPortal portal(bus->address, 1, {});
    auto chosen = portal_open_file(kRideFile, bus->address, 5s);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_FALSE(chosen->has_value());
  }
  // No portal on the bus.
  auto none = portal_open_file(kRideFile, bus->address, 5s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no file dialog is available on this desktop");
}

TEST(FileDialogOptions, OneFileWithPlainExtensions) {
  auto ok = read_open_file_request(
      {{"title", "Choose a video"}, {"multiple", false}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "360"}}}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->filters.at(0).extensions.at(1), "360");
  EXPECT_FALSE(read_open_file_request({{"multiple", true}}));
  EXPECT_FALSE(read_open_file_request({{"directory", true}}));
  EXPECT_FALSE(read_open_file_request({{"filters", {{{"name", "x"}, {"extensions", {"*"}}}}}}));
  EXPECT_FALSE(read_open_file_request("text"));
}

TEST(FileDialogOptions, FileUris) {
  EXPECT_EQ(path_from_file_uri("file:///a/b%2Fc.fit"), "/a/b/c.fit");
  EXPECT_FALSE(path_from_file_uri("file://server/share/x.fit"));
  EXPECT_FALSE(path_from_file_uri("https://example.com/x.fit"));
  EXPECT_FALSE(path_from_file_uri("file:///a%00b"));
  EXPECT_FALSE(path_from_file_uri("file:///a%2"));
}

}  // namespace
}  // namespace quillmost::app
