#include "app/keep_awake.hpp"

#include "app/testing/stand_in.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace quillmost::app {
namespace {

using testing::TestBus;

// A stand-in screen saver: hands out cookies and records what was held.
class StandInScreenSaver {
 public:
  // The event loop starts last, so no call is handled before both methods are registered.
  explicit StandInScreenSaver(const std::string& address)
      : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
    connection_->requestName("org.freedesktop.ScreenSaver");
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/ScreenSaver");
    object_->registerMethod("Inhibit")
        .onInterface("org.freedesktop.ScreenSaver")
        .implementedAs([this](const std::string& name, const std::string& reason) -> std::uint32_t {
          std::lock_guard lock(mutex_);
          // Counting up first makes the first cookie 1, distinct from the 0 that KeepAwake reports
          // when logind holds the display.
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
  // The loop must stop before the members go: the mutex and the map are declared after the
  // connection, so they are destroyed first, and a late handler would touch them.
  ~StandInScreenSaver() { connection_->leaveEventLoop(); }

  // Returns a copy made under the lock, since handlers change the map on the loop's thread.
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
  StandInScreenSaver saver(bus->address());
  {
    auto awake = KeepAwake::request("Zembrane", "Zembrane is open", {bus->address(), bus->address()});
    ASSERT_TRUE(awake);
    EXPECT_EQ(awake->holder(), KeepAwake::Holder::ScreenSaver);
    // Comparing the whole map shows that exactly one inhibitor is held, under the cookie KeepAwake
    // kept.
    EXPECT_EQ(saver.held(), (std::map<std::uint32_t, std::string>{{awake->cookie(), "Zembrane: Zembrane is open"}}));
  }
  // No wait is needed: the destructor's UnInhibit call waits for its reply, so the removal is
  // already recorded.
  EXPECT_TRUE(saver.held().empty());
}

// A stand-in logind: its idle inhibitor is the write end of a pipe, so the
// read end sees the end of the pipe once every holder has closed it.
class StandInLogind {
 public:
  explicit StandInLogind(const std::string& address)
      : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
    // The pipe is made before the event loop starts, so the handler always has a write end to
    // copy.
    if (::pipe(pipe_) != 0) throw std::runtime_error("no pipe");
    connection_->requestName("org.freedesktop.login1");
    object_ = sdbus::createObject(*connection_, "/org/freedesktop/login1");
    object_->registerMethod("Inhibit")
        .onInterface("org.freedesktop.login1.Manager")
        .implementedAs([this](const std::string& what, const std::string& who, const std::string& why,
                              const std::string& mode) {
          std::lock_guard lock(mutex_);
          asked_ = what + " " + who + " " + why + " " + mode;
          sdbus::UnixFd held(pipe_[1]);  // a copy; ours is closed below
          return held;
        });
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~StandInLogind() {
    connection_->leaveEventLoop();
    ::close(pipe_[0]);
  }
  // Closes our own write end, leaving only what was handed out.
  void let_go() { ::close(pipe_[1]); }
  // Whether every copy of the inhibitor is closed, waiting up to `limit`
  // for the bus to drop the copies it carried.
  bool released(std::chrono::milliseconds limit) const {
    // Nothing is ever written, so the only event to come is POLLHUP, which poll reports unasked
    // once the last write end is closed. With a limit of 0 it looks once and returns.
    pollfd p{.fd = pipe_[0], .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & POLLHUP) != 0;
  }
  std::string asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  // [0] is the read end that is watched, [1] the write end that is copied for callers.
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::string asked_;
};

TEST(KeepAwake, WithoutAScreenSaverLogindsIdleInhibitorIsHeldUntilTheRequestEnds) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  StandInLogind logind(bus->address());
  {
    auto awake = KeepAwake::request("Zembrane", "Zembrane is open", {bus->address(), bus->address()});
    ASSERT_TRUE(awake);
    EXPECT_EQ(awake->holder(), KeepAwake::Holder::Logind);
    // Checks the order of the four arguments: what is inhibited, who asks, why, and the mode.
    EXPECT_EQ(logind.asked(), "idle Zembrane Zembrane is open block");
    // While our own write end stayed open, the pipe could never report its end.
    logind.let_go();
    EXPECT_FALSE(logind.released(std::chrono::milliseconds(0)));
  }
  // poll returns as soon as the pipe ends, so the full ten seconds pass only when the test fails.
  EXPECT_TRUE(logind.released(std::chrono::seconds(10)));
}

TEST(KeepAwake, NeitherOnTheBusGivesNoneAndStartUpGoesOn) {
  auto bus = TestBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  // No one owns either service name on this bus, so both calls throw inside `request`, which must
  // still return null.
  EXPECT_EQ(KeepAwake::request("Zembrane", "Zembrane is open", {bus->address(), bus->address()}), nullptr);
}

}  // namespace
}  // namespace quillmost::app
