#pragma once
// Keeping the display awake while the program is open: an inhibitor of the
// session bus's org.freedesktop.ScreenSaver, held for as long as the request
// lives (released on destruction, and by the bus when the program ends).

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
  static constexpr std::chrono::seconds kAnswerLimit{2};

  // Asks the screen saver on the bus at `bus_address` (the session bus when
  // empty). None, logged as a warning, when nothing answers or it refuses:
  // the program runs on without it.
  static std::unique_ptr<KeepAwake> request(const std::string& application_name, const std::string& reason,
                                            const std::string& bus_address = {});
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  std::uint32_t cookie() const { return cookie_; }

 private:
  KeepAwake(std::unique_ptr<sdbus::IConnection> connection, std::uint32_t cookie);
  std::unique_ptr<sdbus::IConnection> connection_;
  std::uint32_t cookie_;
};

}  // namespace quillmost::app
