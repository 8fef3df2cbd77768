#pragma once
// One program per data folder. The first start holds a lock on
// `instance.lock` in the data folder for as long as it runs, and listens on
// `instance.sock` beside it; a second start finds the lock taken, asks the
// first one (over that socket) to show its window, and ends. So two
// processes never open the ride database together, and a second start
// neither replaces the first window's session nor leaves a window that dies
// with it.

#include "app/errors.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace quillmost::app {

class ApplicationInstance {
 public:
  // The running instance for `data` (the folder is made when missing), with
  // `on_show` called, on a thread of its own, each time a later start asks
  // for the window. None when another program already runs for this folder:
  // it has been asked to show its window (when it could be reached).
  static std::expected<std::unique_ptr<ApplicationInstance>, AppError> claim(const std::filesystem::path& data,
                                                                            std::function<void()> on_show);
  ~ApplicationInstance();
  ApplicationInstance(const ApplicationInstance&) = delete;
  ApplicationInstance& operator=(const ApplicationInstance&) = delete;

 private:
  ApplicationInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::function<void()> on_show);
  void listen();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::function<void()> on_show_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace quillmost::app
