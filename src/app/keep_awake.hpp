#pragma once
// Keeping the display awake while the program is open: an inhibitor of the
// session bus's org.freedesktop.ScreenSaver, or, where no screen saver
// answers, logind's idle inhibitor on the system bus. Either is held for as
// long as the request lives (released on destruction, and by the bus or by
// the closing of logind's descriptor when the program ends).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IConnection;
}

namespace quillmost::app {

class KeepAwake {
 public:
  static constexpr std::chrono::seconds answer_limit{2};

  // Which one holds the display awake.
  enum class Holder { ScreenSaver, Logind };

  // Where to ask: the session bus and the system bus when empty (tests give
  // buses of their own).
  struct Buses {
    std::string session;
    std::string system;
  };

  // Asks the screen saver, then logind. None, logged as a warning, when
  // neither answers or both refuse: the program runs on without it.
  static std::unique_ptr<KeepAwake> request(const std::string& application_name, const std::string& reason,
                                            const Buses& buses = {});
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  Holder holder() const { return holder_; }
  // The screen saver's cookie (0 when logind holds it).
  std::uint32_t cookie() const { return cookie_; }

 private:
  KeepAwake(Holder holder, std::unique_ptr<sdbus::IConnection> connection, std::uint32_t cookie, int inhibitor);
  Holder holder_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::uint32_t cookie_ = 0;
  int inhibitor_ = -1;  // logind's descriptor: the inhibitor lives while it is open
};

}  // namespace quillmost::app
