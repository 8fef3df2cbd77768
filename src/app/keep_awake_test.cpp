#include "app/keep_awake.hpp"

#include "app/testing/stand_in.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <mutex>

namespace quillmost::app {
namespace {

using testing::TestBus;

// A stand-in screen saver: hands out cookies and records what was held.
class StandInScreenSaver {
 public:
  explicit StandInScreenSaver(const std::string& address)
      : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
    connection_->requestName("org.freedesktop.ScreenSaver");
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/ScreenSaver");
    object_->registerMethod("Inhibit")
        .onInterface("org.freedesktop.ScreenSaver")
        .implementedAs([this](const std::string& name, const std::string& reason) -> std::uint32_t {
          std::lock_guard lock(mutex_);
          held_[++next_] = name + ": " + reason;
          return next_;
        });
    object_->registerMethod("UnInhibit")
        .onInterface("org.freedesktop.ScreenSaver")
        .implementedAs([this](std::uint32_t cookie) {
          std::lock_guard lock(mutex_);
          held_.erase(cookie);
        });
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~StandInScreenSaver() { connection_->leaveEventLoop(); }

  std::map<std::uint32_t, std::string> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::string> held_;
  std::uint32_t next_ = 0;
};

TEST(KeepAwake, HeldWhileTheRequestLivesAndReleasedAfter) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  StandInScreenSaver saver(bus->address);
  {
    auto awake = KeepAwake::request("Zembrane", "Zembrane is open", bus->address);
    ASSERT_TRUE(awake);
    EXPECT_EQ(saver.held(), (std::map<std::uint32_t, std::string>{{awake->cookie(), "Zembrane: Zembrane is open"}}));
  }
  EXPECT_TRUE(saver.held().empty());
}

TEST(KeepAwake, NoScreenSaverOnTheBusGivesNoneAndStartUpGoesOn) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  EXPECT_EQ(KeepAwake::request("Zembrane", "Zembrane is open", bus->address), nullptr);
}

}  // namespace
}  // namespace quillmost::app
