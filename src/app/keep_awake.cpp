#include "app/keep_awake.hpp"

#include "common/log.hpp"

#include <sdbus-c++/sdbus-c++.h>

namespace quillmost::app {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

const log::Logger& logger() {
  static const log::Logger l("quillmost_app::awake");
  return l;
}

}  // namespace

std::unique_ptr<KeepAwake> KeepAwake::request(const std::string& application_name, const std::string& reason,
                                              const std::string& bus_address) {
  try {
    auto connection = bus_address.empty() ? sdbus::createSessionBusConnection()
                                          : sdbus::createSessionBusConnectionWithAddress(bus_address);
    auto proxy = sdbus::createProxy(*connection, kService, kPath);
    std::uint32_t cookie = 0;
    proxy->callMethod("Inhibit")
        .onInterface(kService)
        .withTimeout(kAnswerLimit)
        .withArguments(application_name, reason)
        .storeResultsTo(cookie);
    logger().info("the display is kept awake while the program is open");
    return std::unique_ptr<KeepAwake>(new KeepAwake(std::move(connection), cookie));
  } catch (const sdbus::Error& e) {
    logger().warn("the display may sleep: the OS refused to keep it awake: " + e.getName() + " " + e.getMessage());
  } catch (const std::exception& e) {
    logger().warn(std::string("the display may sleep: the OS refused to keep it awake: ") + e.what());
  }
  return nullptr;
}

KeepAwake::KeepAwake(std::unique_ptr<sdbus::IConnection> connection, std::uint32_t cookie)
    : connection_(std::move(connection)), cookie_(cookie) {}

KeepAwake::~KeepAwake() {
  try {
    auto proxy = sdbus::createProxy(*connection_, kService, kPath);
    proxy->callMethod("UnInhibit").onInterface(kService).withTimeout(kAnswerLimit).withArguments(cookie_);
  } catch (const std::exception&) {
    // Closing the connection releases the inhibitor all the same.
  }
}

}  // namespace quillmost::app
