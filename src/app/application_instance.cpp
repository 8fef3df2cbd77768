/*
 * Makes one process the owner of a data folder through an exclusive file lock, and lets later
 * starts reach it over a Unix socket beside that lock. The lock is tried first: its holder
 * replaces the socket and starts a listener thread, while a start that finds the lock held sends a
 * short request and gets a null pointer, not an error. The listener hands a matching request to
 * the callback on its own thread, so the callback must be fit to run beside the owner's code.
 */
#include "app/application_instance.hpp"

#include "app/logging.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view show_request = "show\n";

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // `sun_path` must also hold the terminating zero. With Linux's 108 bytes, a path of 107 bytes
  // fits and one of 108 yields no address.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the running instance to show its window; a start that cannot reach it
// still ends (the data folder is that instance's).
void ask_to_show(const fs::path& path) {
  auto address = socket_address(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The chain stops at the first failure, so `address` is read only when it is set. `MSG_NOSIGNAL`
  // turns a closed peer into an error, where SIGPIPE could end the process.
  bool asked = address && fd >= 0 &&
               ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
               ::send(fd, show_request.data(), show_request.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(show_request.size());
  if (fd >= 0) ::close(fd);
  if (!asked) logger(LogTarget::App).warn("the running instance could not be asked to show its window");
}

}  // namespace

std::expected<std::unique_ptr<ApplicationInstance>, AppError> ApplicationInstance::claim(
    const fs::path& data, std::function<void()> on_show) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(AppError(fmt::format("the data folder {} could not be made: {}", data.string(), ec.message())));
  const fs::path lock_path = data / "instance.lock";
  // `flock` locks the open file, which child processes would share: without `O_CLOEXEC` a browser
  // that outlives this process would keep the folder locked.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return std::unexpected(
        AppError(fmt::format("the instance lock {} could not be opened: {}", lock_path.string(), std::strerror(errno))));
  }
  const fs::path socket_path = data / "instance.sock";
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before `close`, which may change `errno`; only `EWOULDBLOCK` means that another
    // instance holds the lock.
    int error = errno;
    ::close(lock_fd);
    if (error != EWOULDBLOCK) {
      return std::unexpected(
          AppError(fmt::format("the instance lock {} could not be taken: {}", lock_path.string(), std::strerror(error))));
    }
    ask_to_show(socket_path);
    return nullptr;
  }

  // The lock is ours: a socket left by a program that was killed is stale.
  int listen_fd = -1;
  if (auto address = socket_address(socket_path)) {
    ::unlink(socket_path.c_str());
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed before `listen`, since a bound socket refuses connections until then.
    if (listen_fd >= 0 &&
        (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
         ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 4) != 0)) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
  // Not an error: the lock alone keeps the folder to one process, so the instance runs on without
  // a listener.
  if (listen_fd < 0) {
    logger(LogTarget::App).warn("a later start cannot ask for this window", {{"socket", socket_path.string()}});
  }
  return std::unique_ptr<ApplicationInstance>(
      new ApplicationInstance(lock_fd, listen_fd, socket_path, std::move(on_show)));
}

ApplicationInstance::ApplicationInstance(int lock_fd, int listen_fd, fs::path socket_path,
                                         std::function<void()> on_show)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), on_show_(std::move(on_show)) {
  if (listen_fd_ >= 0) listener_ = std::thread([this] { listen(); });
}

ApplicationInstance::~ApplicationInstance() {
  // The flag comes first, then the join, and only then are the descriptors closed, so the listener
  // never polls a closed one. An idle listener sees the flag within its 100 ms poll.
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Closing the lock's file releases the lock; the file itself stays (removing
  // it would let two starts lock two different files).
  ::close(lock_fd_);
}

void ApplicationInstance::listen() {
  while (!stopping_) {
    pollfd waiting{.fd = listen_fd_, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only a start by the same user may ask.
    ucred peer{};
    socklen_t length = sizeof(peer);
    bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
    char request[16] = {};
    pollfd reading{.fd = fd, .events = POLLIN, .revents = 0};
    // A silent client holds the listener for one second at most; a peer of another user is not
    // read from at all.
    ssize_t got = ours && ::poll(&reading, 1, 1000) > 0 ? ::recv(fd, request, sizeof(request), 0) : -1;
    ::close(fd);
    if (got > 0 && std::string_view(request, static_cast<std::size_t>(got)) == show_request) {
      logger(LogTarget::App).info("another start asked for the window");
      if (on_show_) on_show_();
    }
  }
}

}  // namespace quillmost::app
