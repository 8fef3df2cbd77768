/*
 * Asks the desktop over D-Bus to keep the display awake and returns an object that holds the
 * inhibitor until it is destroyed. `request` tries the screen saver, then logind, each in a try
 * block of its own because sdbus-c++ reports failures as exceptions. A screen saver's hold is a
 * connection and a cookie, logind's is a bare descriptor, and the destructor releases whichever is
 * there.
 */
#include "app/keep_awake.hpp"

#include "app/logging.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

namespace quillmost::app {

namespace {

// Serves as both the bus name and the interface name; logind's interface has a name of its own.
constexpr const char* screen_saver_service = "org.freedesktop.ScreenSaver";
constexpr const char* screen_saver_path = "/org/freedesktop/ScreenSaver";
constexpr const char* logind_service = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";

// A D-Bus error also has a name, which tells an absent service from a refusal.
std::string refusal_text(const std::exception& e) {
  if (const auto* bus = dynamic_cast<const sdbus::Error*>(&e)) return bus->getName() + " " + bus->getMessage();
  return e.what();
}

}  // namespace

// Blocks the caller: the two calls may each wait `answer_limit`, 2 + 2 = 4 seconds in all.
std::unique_ptr<KeepAwake> KeepAwake::request(const std::string& application_name, const std::string& reason,
                                              const Buses& buses) {
  std::string screen_saver_refusal;
  try {
    auto connection = buses.session.empty() ? sdbus::createSessionBusConnection()
                                            : sdbus::createSessionBusConnectionWithAddress(buses.session);
    auto proxy = sdbus::createProxy(*connection, screen_saver_service, screen_saver_path);
    std::uint32_t cookie = 0;
    proxy->callMethod("Inhibit")
        .onInterface(screen_saver_service)
        .withTimeout(answer_limit)
        .withArguments(application_name, reason)
        .storeResultsTo(cookie);
    logger(LogTarget::KeepAwake).info("the display is kept awake while the program is open");
    // The connection moves into the object because the inhibitor ends when its connection closes.
    // Plain `new` is used since make_unique cannot reach the private constructor.
    return std::unique_ptr<KeepAwake>(new KeepAwake(Holder::ScreenSaver, std::move(connection), cookie, -1));
  } catch (const std::exception& e) {
    // Kept for the warning below, which is logged only if logind fails too.
    screen_saver_refusal = refusal_text(e);
  }
  try {
    // The system bus's address is the system's own; a test's bus stands in
    // for it by address.
    auto connection = buses.system.empty() ? sdbus::createSystemBusConnection()
                                           : sdbus::createSessionBusConnectionWithAddress(buses.system);
    auto proxy = sdbus::createProxy(*connection, logind_service, logind_path);
    sdbus::UnixFd inhibitor;
    proxy->callMethod("Inhibit")
        .onInterface(logind_manager)
        .withTimeout(answer_limit)
        .withArguments(std::string("idle"), application_name, reason, std::string("block"))
        .storeResultsTo(inhibitor);
    logger(LogTarget::KeepAwake).info("the display is kept awake while the program is open (logind)");
    // release() keeps the UnixFd from closing the descriptor at the end of this scope. The
    // descriptor alone holds the inhibitor, so the system bus connection can go.
    return std::unique_ptr<KeepAwake>(new KeepAwake(Holder::Logind, nullptr, 0, inhibitor.release()));
  } catch (const std::exception& e) {
    logger(LogTarget::KeepAwake).warn("the display may sleep: the OS refused to keep it awake",
                                      {{"screen_saver", screen_saver_refusal}, {"logind", refusal_text(e)}});
  }
  return nullptr;
}

KeepAwake::KeepAwake(Holder holder, std::unique_ptr<sdbus::IConnection> connection, std::uint32_t cookie,
                     int inhibitor)
    : holder_(holder), connection_(std::move(connection)), cookie_(cookie), inhibitor_(inhibitor) {}

KeepAwake::~KeepAwake() {
  if (inhibitor_ >= 0) ::close(inhibitor_);
  if (!connection_) return;
  // An exception leaving a destructor would end the program.
  try {
    auto proxy = sdbus::createProxy(*connection_, screen_saver_service, screen_saver_path);
    proxy->callMethod("UnInhibit")
        .onInterface(screen_saver_service)
        .withTimeout(answer_limit)
        .withArguments(cookie_);
  } catch (const std::exception&) {
    // Closing the connection releases the inhibitor all the same.
  }
}

}  // namespace quillmost::app
