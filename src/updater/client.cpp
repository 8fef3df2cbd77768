/*
 * Takes an update from the host's offer to the installer, either within one run or across a
 * restart. A check asks for the manifest and downloads on the blocking pool, while the coroutine
 * watches the ride channel so that a ride start can cut the download short. The finished package
 * goes to the keep folder if one is set, then into pending_, and is then announced as ready;
 * install_pending() relies on that order. At start-up, a file kept by an earlier run is tried
 * before the schedule begins.
 */
#include "updater/client.hpp"

#include "updater/logging.hpp"
#include "updater/keep.hpp"
#include "common/state_file.hpp"

#include <algorithm>

namespace quillmost::updater {

namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The check permit: taken only when free, never waited for.
class PermitHold {
 public:
  // Build this only after the flag was won: the destructor clears it unconditionally, so a hold
  // made by a loser would free the winner's permit.
  explicit PermitHold(std::atomic<bool>& taken) : taken_(taken) {}
  ~PermitHold() { taken_.store(false); }
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;

 private:
  std::atomic<bool>& taken_;
};

// One download's progress, shared with the blocking function that runs it:
// once abandoned, late pieces change nothing.
struct DownloadJob {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  // Guarded by mutex, as is received; stop is atomic because download() gets it by reference,
  // outside that lock.
  bool abandoned = false;
  std::uint64_t received = 0;
};

}  // namespace

std::shared_ptr<ClientUpdater> ClientUpdater::create(Setup setup) {
  QUILLMOST_INVARIANT(setup.clock != nullptr && setup.pool != nullptr && setup.platform != nullptr,
                      "the updater has a clock, a blocking pool and a platform");
  return std::shared_ptr<ClientUpdater>(new ClientUpdater(std::move(setup)));
}

ClientUpdater::ClientUpdater(Setup setup)
    : setup_(std::move(setup)), state_(setup_.enabled ? UpdateState(UpdateIdle{}) : UpdateState(UpdateUnavailable{})) {}

UpdateState ClientUpdater::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void ClientUpdater::set_state(UpdateState state) {
  {
    std::lock_guard lock(state_mutex_);
    state_ = state;
  }
  // Emitting after the lock is released lets the emitter call state() without deadlocking.
  if (setup_.emit) setup_.emit(state);
}

void ClientUpdater::fail_step(std::string_view step, const UpdaterError& reason) {
  logger().warn(std::string(step) + " failed", {{"reason", reason.message()}});
  set_state(UpdateFailed{reason.message()});
}

// A ready update survives a check that finds nothing newer, since its package may still be waiting
// for install_pending().
void ClientUpdater::idle_unless_ready() {
  if (!std::holds_alternative<UpdateReady>(state())) set_state(UpdateIdle{});
}

asio::awaitable<void> ClientUpdater::run_check() {
  if (!setup_.enabled || setup_.riding.get()) co_return;
  bool free = false;
  if (!check_permit_taken_.compare_exchange_strong(free, true)) co_return;
  PermitHold hold(check_permit_taken_);
  co_await check_under_permit();
}

asio::awaitable<void> ClientUpdater::check_under_permit() {
  // The progress callback can run on a pool thread after this coroutine has ended, so it needs its
  // own owner of the updater.
  auto self = shared_from_this();
  auto platform = setup_.platform;
  const auto timeout = setup_.manifest_timeout;
  auto ask = [platform, timeout] { return platform->check_manifest(timeout); };
  auto offered = co_await setup_.pool->run(std::move(ask));
  if (!offered) {
    fail_step("checking for an update", offered.error());
    co_return;
  }
  std::optional<SemVer> version;
  if (*offered) {
    if (auto parsed = parse_semver((*offered)->version)) version = std::move(*parsed);
  }
  // The offer is compared again here: only a newer SemVer is downloaded.
  if (!version || !is_newer(*version, setup_.running)) {
    idle_unless_ready();
    co_return;
  }
  const OfferedUpdate update = **offered;
  // Compared by exact text. With 1.1.0 ready, an offer of 1.1.0 stops here, while 1.0.5 goes on to
  // be downloaded if it is newer than the running release.
  if (auto ready = state(); std::holds_alternative<UpdateReady>(ready) &&
                            std::get<UpdateReady>(ready).version == update.version) {
    co_return;
  }

  set_state(UpdateDownloading{update.version, 0, std::nullopt});
  auto job = std::make_shared<DownloadJob>();
  UpdatePlatform::Progress progress = [self, job, version_text = update.version](
                                          std::uint64_t piece, std::optional<std::uint64_t> total) {
    // The lock is held through set_state(), so a piece is reported either wholly before the
    // abandonment or not at all, and this job's progress cannot follow the idle state set below.
    // Pieces of 3 and 4 bytes report 3, then 7.
    std::lock_guard lock(job->mutex);
    if (job->abandoned) return;
    job->received += piece;
    self->set_state(UpdateDownloading{version_text, job->received, total});
  };
  auto fetch = [platform, update, progress, job] { return platform->download(update, progress, job->stop); };
  auto download = async::spawn(setup_.executor, setup_.pool->run(std::move(fetch)));
  auto riding = setup_.riding;
  // Reading the value here catches a ride that began since run_check() looked, and marks it seen
  // so that the select below waits for later changes.
  bool ride_started = riding.get_and_update();
  std::optional<std::expected<bytes::Bytes, UpdaterError>> result;
  while (!ride_started && !result) {
    auto which = co_await async::select(download, riding);
    if (which.index() == 0) {
      auto& joined = std::get<0>(which);
      if (joined) {
        result = std::move(*joined);
      } else {
        result = std::unexpected(UpdaterError(joined.error().message()));
      }
    } else {
      // A closed channel ends the wait as a ride start does.
      ride_started = !std::get<1>(which) || riding.get();
    }
  }
  if (ride_started) {
    {
      std::lock_guard lock(job->mutex);
      job->abandoned = true;
    }
    job->stop.store(true);
    logger().info("a ride started: the update download is abandoned", {{"version", update.version}});
    set_state(UpdateIdle{});
    co_return;  // dropping the task lets the transfer end at its next piece
  }
  if (!*result) {
    fail_step("downloading the update", result->error());
    co_return;
  }
  auto package = std::make_shared<bytes::Bytes>(std::move(**result));
  if (setup_.keep_folder) {
    // Jobs are named before they are awaited: g++ 12 destroys a lambda's
    // captures twice when the lambda is made inside a co_await expression.
    auto keep = [folder = *setup_.keep_folder, version_text = update.version, package] {
      return keep_update_file(folder, version_text, *package);
    };
    auto kept = co_await setup_.pool->run(std::move(keep));
    if (!kept) {
      fail_step("keeping the update", kept.error());
      co_return;
    }
  }
  {
    // Filled before ready is announced: a restart that saw ready first would be told the update is
    // not held.
    std::lock_guard lock(pending_mutex_);
    pending_ = PendingUpdate{update, std::move(*package)};
  }
  set_state(UpdateReady{update.version});
}

asio::awaitable<void> ClientUpdater::background() {
  if (!setup_.enabled) co_return;
  auto riding = setup_.riding;
  for (;;) {
    while (riding.get_and_update()) {
      // The wait also ends when the channel is closed. If its last value was true, run_check()
      // declines and the loop still sleeps before looking again.
      if (!co_await riding.changed()) break;
    }
    co_await run_check();
    co_await setup_.clock->sleep_for(setup_.check_interval);
  }
}

void ClientUpdater::install_kept_update() {
  if (!setup_.enabled || !setup_.keep_folder) return;
  auto kept = drop_stale_kept_updates(kept_update_files(*setup_.keep_folder), setup_.running);
  // Newest first: with 2.0.0 and 2.1.0 kept, 2.1.0 becomes the candidate and 2.0.0 is deleted. An
  // empty list passes through the sort and the loop untouched.
  std::stable_sort(kept.begin(), kept.end(), [](const KeptUpdate& a, const KeptUpdate& b) {
    return compare_versions(a.version, b.version) == std::strong_ordering::greater;
  });
  for (std::size_t i = 1; i < kept.size(); ++i) remove_quietly(kept[i].path);
  if (kept.empty()) return;
  const KeptUpdate candidate = kept.front();

  auto offered = setup_.platform->check_manifest(setup_.startup_manifest_timeout);
  if (!offered) {
    logger().info("kept update not installed: the update manifest is unreachable",
                                    {{"reason", offered.error().message()}});
    return;
  }
  if (!*offered) return;
  const OfferedUpdate update = **offered;
  // Unlike an unreachable host or no offer, a different version deletes the file. Build metadata
  // counts: a kept 2.1.0 does not match an offered 2.1.0+b1.
  if (auto version = parse_semver(update.version); !version || *version != candidate.version) {
    remove_quietly(candidate.path);
    return;
  }
  auto package = json::read_whole_file(candidate.path);
  if (!package) return;
  const bytes::ByteView bytes(reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
  if (auto verified = setup_.platform->verify(update, bytes); !verified) {
    remove_quietly(candidate.path);
    fail_step("verifying the kept update", verified.error());
    return;
  }
  if (auto installed = setup_.platform->install(update, bytes); !installed) {
    logger().warn("installing the kept update failed", {{"reason", installed.error().message()}});
    remove_quietly(candidate.path);
    set_state(UpdateFailed{installed.error().message()});
  }
}

std::expected<void, UpdaterError> ClientUpdater::install_pending() {
  if (setup_.riding.get()) return std::unexpected(UpdaterError(std::string(ride_is_on)));
  if (!std::holds_alternative<UpdateReady>(state())) return std::unexpected(UpdaterError(std::string(no_update_ready)));
  std::optional<PendingUpdate> held;
  {
    // Swapping under the lock gives the package to one caller; verification and install then run
    // unlocked. A failed attempt does not put it back.
    std::lock_guard lock(pending_mutex_);
    held.swap(pending_);
  }
  if (!held) return std::unexpected(UpdaterError(std::string(update_not_held)));
  auto done = setup_.platform->verify(held->update, held->package);
  if (done) done = setup_.platform->install(held->update, held->package);
  if (!done) {
    if (setup_.keep_folder) remove_quietly(kept_update_path(*setup_.keep_folder, held->update.version));
    fail_step("installing the update", done.error());
    return std::unexpected(done.error());
  }
  return {};
}

namespace {

// The pointer is a by-value parameter, so the coroutine frame owns the updater even after the
// handle is gone.
asio::awaitable<void> check_with(std::shared_ptr<ClientUpdater> updater) { co_await updater->run_check(); }

asio::awaitable<std::expected<void, UpdaterError>> install_with(std::shared_ptr<ClientUpdater> updater) {
  auto install = [updater] { return updater->install_pending(); };
  co_return co_await updater->setup().pool->run(std::move(install));
}

}  // namespace

asio::awaitable<void> UpdaterHandle::check() const { return check_with(updater_); }

asio::awaitable<std::expected<void, UpdaterError>> UpdaterHandle::install_pending() const {
  return install_with(updater_);
}

std::shared_ptr<UpdaterHandle> start_updater(ClientUpdater::Setup setup) {
  auto updater = ClientUpdater::create(std::move(setup));
  // Must finish before the schedule starts, or a check could download and change the keep folder
  // while the kept file is being installed.
  updater->install_kept_update();
  // The updater is passed as a parameter because captures live in the closure, which is destroyed
  // at the end of this statement while the coroutine runs on.
  async::spawn(updater->setup().executor, [](std::shared_ptr<ClientUpdater> u) -> asio::awaitable<void> {
    co_await u->background();
  }(updater)).detach();
  return std::make_shared<UpdaterHandle>(std::move(updater));
}

}  // namespace quillmost::updater
