#include "platform/ble/bluez_dbus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <cstdint>
#include <exception>

#include "common/log.hpp"
#include "platform/logging.hpp"

namespace quillmost::platform::ble::dbus {

std::shared_ptr<DbusLoop> DbusLoop::start(std::string address) {
  std::shared_ptr<DbusLoop> loop(new DbusLoop(std::move(address)));
  // The thread keeps the loop alive until stop(): it may be the one that
  // lets go of it last (a holder dropped in a callback).
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  loop->thread_ = std::thread([keep = loop, &started_mutex, &started, &ready]() mutable {
    {
      // Notified under the lock: the waiting creator (whose stack holds
      // these) cannot return before this thread is done with them.
      std::lock_guard lock(started_mutex);
      keep->thread_id_ = std::this_thread::get_id();
      ready = true;
      started.notify_one();
    }
    keep->run();
    keep.reset();
  });
  // Only waits for the thread to exist (so that on_loop_thread() is right),
  // never for the bus.
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return ready; });
  return loop;
}

DbusLoop::DbusLoop(std::string address) : address_(std::move(address)) {
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) {
    std::lock_guard lock(mutex_);
    open_error_ = "could not create an event descriptor for the D-Bus loop";
  }
}

DbusLoop::~DbusLoop() {
  // The thread holds a reference until run() has returned, so this runs
  // either on it (at its very end) or after stop() joined it.
  if (thread_.joinable()) {
    if (on_loop_thread())
      thread_.detach();
    else
      thread_.join();
  }
  if (event_fd_ >= 0) ::close(event_fd_);
}

bool DbusLoop::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake();
  return true;
}

void DbusLoop::wake() {
  if (event_fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter still wakes the loop; nothing else can fail here.
  [[maybe_unused]] auto n = ::write(event_fd_, &one, sizeof one);
}

void DbusLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  // Joined even when the loop was asked to end before (from its own thread,
  // or when its poll failed): a thread left to end on its own is ordered
  // with nothing the caller does next.
  if (on_loop_thread()) return;
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::string DbusLoop::open_error() const {
  std::lock_guard lock(mutex_);
  return open_error_;
}

sdbus::IProxy& DbusLoop::proxy(sdbus::IConnection& connection, const std::string& destination,
                               const std::string& path) {
  auto& slot = proxies_[{destination, path}];
  if (!slot) slot = sdbus::createProxy(connection, destination, path);
  return *slot;
}

void DbusLoop::keep(sdbus::Slot slot) { slots_.push_back(std::move(slot)); }

void DbusLoop::on_stop(std::function<void()> hook) { stop_hooks_.push_back(std::move(hook)); }

void DbusLoop::track(const std::shared_ptr<detail::PendingBase>& pending) {
  std::lock_guard lock(mutex_);
  pending_[pending.get()] = pending;
}

void DbusLoop::untrack(const detail::PendingBase* pending) {
  std::lock_guard lock(mutex_);
  pending_.erase(pending);
}

void DbusLoop::cancel_reply(const std::shared_ptr<detail::PendingBase>& pending) {
  post([pending, loop = weak_from_this()](sdbus::IConnection*) {
    sdbus::PendingAsyncCall call;
    {
      std::lock_guard lock(pending->mutex);
      call = pending->call;
      pending->done = true;
    }
    call.cancel();
    if (auto l = loop.lock()) l->untrack(pending.get());
  });
}

namespace {
// The socket of a "unix:path=..." address (the system bus's when `address`
// is empty), or nothing for other kinds of address.
std::optional<std::string> socket_of(const std::string& address) {
  std::string a = address;
  if (a.empty()) {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    a = env != nullptr && *env != '\0' ? env : "unix:path=/run/dbus/system_bus_socket";
  }
  constexpr std::string_view prefix = "unix:path=";
  if (!a.starts_with(prefix)) return std::nullopt;
  auto end = a.find_first_of(",;", prefix.size());
  return a.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}
}  // namespace

void DbusLoop::run() {
  // A bus that is not there is found out here: sd-bus keeps part of a
  // connection that failed to open.
  if (auto socket = socket_of(address_); socket && ::access(socket->c_str(), F_OK) != 0) {
    std::lock_guard lock(mutex_);
    open_error_ = "there is no D-Bus bus at " + *socket;
  } else if (event_fd_ >= 0) {
    try {
      connection_ = address_.empty() ? sdbus::createSystemBusConnection()
                                     : sdbus::createSessionBusConnectionWithAddress(address_);
    } catch (const sdbus::Error& e) {
      std::lock_guard lock(mutex_);
      open_error_ = e.getMessage().empty() ? e.getName() : e.getMessage();
    }
  }
  if (!connection_) logger(LogTarget::Ble).debug("could not open the D-Bus connection", {{"error", open_error()}});

  for (;;) {
    std::vector<Job> jobs;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      stopping = stopping_;
    }
    for (auto& job : jobs) {
      try {
        job(connection_.get());
      } catch (const std::exception& e) {
        logger(LogTarget::Ble).warn("D-Bus job failed", {{"error", e.what()}});
      }
    }
    if (stopping) {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) break;
      continue;
    }

    int timeout_ms = -1;
    pollfd fds[2] = {{event_fd_, POLLIN, 0}, {-1, 0, 0}};
    if (connection_) {
      try {
        while (connection_->processPendingRequest()) {
        }
        const auto data = connection_->getEventLoopPollData();
        fds[1] = {data.fd, data.events, 0};
        timeout_ms = data.getPollTimeout();
      } catch (const std::exception& e) {
        // The bus went away: calls fail from now on, signals stop.
        logger(LogTarget::Ble).warn("D-Bus connection failed", {{"error", e.what()}});
        {
          std::lock_guard lock(mutex_);
          open_error_ = e.what();
        }
        auto hooks = std::move(stop_hooks_);
        for (auto& hook : hooks) hook();
        slots_.clear();
        proxies_.clear();
        connection_.reset();
        fail_waiting(e.what());
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty() || stopping_) continue;
    }
    // Without an event descriptor nothing wakes the loop for a posted job:
    // it looks for jobs every few milliseconds instead of waiting for ever.
    if (event_fd_ < 0 && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;
    const int n = ::poll(fds, connection_ ? 2 : 1, timeout_ms);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value = 0;
      [[maybe_unused]] auto r = ::read(event_fd_, &value, sizeof value);
    }
  }

  // Objects that refer to the connection go first.
  auto hooks = std::move(stop_hooks_);
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      logger(LogTarget::Ble).warn("D-Bus stop hook failed", {{"error", e.what()}});
    }
  }
  slots_.clear();
  proxies_.clear();
  connection_.reset();

  // Nothing runs here any more (also when the loop ended on a failed poll
  // rather than on stop()): what was posted meanwhile runs without a
  // connection, so that its calls fail rather than wait for ever.
  std::vector<Job> leftover;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopped_ = true;
    leftover.swap(jobs_);
  }
  for (auto& job : leftover) {
    try {
      job(nullptr);
    } catch (const std::exception& e) {
      logger(LogTarget::Ble).warn("D-Bus job failed", {{"error", e.what()}});
    }
  }
  fail_waiting("the bus connection has closed");
}

void DbusLoop::fail_waiting(const std::string& reason) {
  // Nobody will answer the calls still waiting.
  std::vector<std::shared_ptr<detail::PendingBase>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, weak] : pending_) {
      if (auto p = weak.lock()) waiting.push_back(std::move(p));
    }
    pending_.clear();
  }
  for (auto& p : waiting) p->fail(CallError{disconnected_error, reason});
}

}  // namespace quillmost::platform::ble::dbus
