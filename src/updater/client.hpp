#pragma once
// The client updater: one shared state for the life of the process that
// checks the update host right after start-up once no ride runs and then an
// hour after each check, downloads a newer release (abandoned at once when a
// ride starts), keeps it for the next start and holds it for the rider's
// restart. A kept update is installed at the next start only when the host
// still offers exactly that version and its signature holds.
//
//   auto updater = start_updater(ClientUpdater::Setup{...});   // blocks for a kept update
//   app.states().manage(updater);                              // the update commands use it
//
// Every change of the update state goes to the interface as the event
// "update_state". Failures end in the failed state with their text; nothing
// here fails its caller but install_pending(), whose refusals are texts.

#include "updater/errors.hpp"
#include "updater/host.hpp"
#include "updater/state.hpp"
#include "common/async/async.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::updater {

struct PendingUpdate {
  OfferedUpdate update;
  bytes::Bytes package;
};

inline constexpr std::string_view ride_is_on = "a ride is on";
inline constexpr std::string_view no_update_ready = "no update is ready";
inline constexpr std::string_view update_not_held = "the update is not held in this run";

class ClientUpdater : public std::enable_shared_from_this<ClientUpdater> {
 public:
  using Emitter = std::function<void(const UpdateState&)>;

  struct Setup {
    bool enabled = true;
    // The cache folder's "update"; none: downloads are held in memory only.
    std::optional<std::filesystem::path> keep_folder;
    SemVer running;
    Emitter emit;
    // True while a ride session runs.
    async::WatchReceiver<bool> riding;
    std::shared_ptr<UpdatePlatform> platform;
    async::Executor executor;
    async::Clock* clock = nullptr;
    async::BlockingPool* pool = nullptr;
    // An hour between the end of one check and the next.
    async::Duration check_interval = std::chrono::hours(1);
    std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds startup_manifest_timeout{std::chrono::seconds(10)};
  };

  static std::shared_ptr<ClientUpdater> create(Setup setup);

  UpdateState state() const;
  void set_state(UpdateState state);
  // Logs "<step> failed" with the reason and sets failed {reason}.
  void fail_step(std::string_view step, const UpdaterError& reason);

  // One check, download and keep; returns at once when disabled, during a
  // ride, or while another check runs.
  asio::awaitable<void> run_check();
  // The schedule: wait for no ride, check, sleep an hour, again. Ends at once
  // when disabled.
  asio::awaitable<void> background();
  // The start-up install of a kept update; blocks (a bounded manifest
  // request, the signature check, the install hand-off).
  void install_kept_update();
  // The rider's restart: installs the held update or answers why not.
  // Blocks for the signature check and the hand-off.
  std::expected<void, UpdaterError> install_pending();

  const Setup& setup() const { return setup_; }

 private:
  explicit ClientUpdater(Setup setup);
  asio::awaitable<void> check_under_permit();
  void idle_unless_ready();

  Setup setup_;
  mutable std::mutex state_mutex_;  // "update state lock"
  UpdateState state_;
  std::mutex pending_mutex_;  // "pending update lock"
  std::optional<PendingUpdate> pending_;
  std::atomic<bool> check_permit_taken_{false};
};

// What the commands hold: the updater's state, a check to await, the restart.
class UpdaterHandle {
 public:
  explicit UpdaterHandle(std::shared_ptr<ClientUpdater> updater) : updater_(std::move(updater)) {}

  UpdateState state() const { return updater_->state(); }
  // Each keeps the updater alive until it ends, whatever becomes of the handle.
  asio::awaitable<void> check() const;
  // On the blocking pool.
  asio::awaitable<std::expected<void, UpdaterError>> install_pending() const;

  const std::shared_ptr<ClientUpdater>& updater() const { return updater_; }

 private:
  std::shared_ptr<ClientUpdater> updater_;
};

// The start-up step: builds the updater, installs a kept update (blocking;
// a successful install ends the process), then starts the schedule on the
// runtime and answers the handle for the commands.
std::shared_ptr<UpdaterHandle> start_updater(ClientUpdater::Setup setup);

}  // namespace quillmost::updater
