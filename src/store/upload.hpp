#pragma once
// The upload worker: sends every finished ride that is neither uploaded nor
// refused to the rider's account, oldest first, one per request; keeps the
// directory's answer; marks the ride uploaded (with the time) or refused
// (with the reason) so it is never sent again. An unreachable directory
// means a wait of 30 s, then 120 s, then 600 s (and 600 s after that); a
// start during a wait cuts it short. A missing sign-in or a build the
// directory calls too old ends the run, leaving the ride for a later start.
//
// Any number of threads may call run_upload_worker on one UploadWorker: one
// runs the loop, the others only ask it to look again and return at once.

#include "common/async/clock.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"
#include "store/ride_report.hpp"
#include "store/wire.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmost::store {

// What is kept of the directory's answer to an upload.
struct UploadAnswer {
  std::optional<nlohmann::json> progress;
  std::optional<nlohmann::json> ftp_update;
  nlohmann::json analysis;  // null when missing
  friend bool operator==(const UploadAnswer&, const UploadAnswer&) = default;
};
UploadAnswer parse_upload_answer(const nlohmann::json& answer);

// The longest upload sent, as compact JSON text: 1008 KiB.
inline constexpr std::size_t most_upload_bytes = 1008 * 1024;

// The upload of a stored ride, or the local refusal reason: "no_samples",
// "no_summary", "too_large". Values that do not fit the wire record are
// left out (a block with an out-of-range number is left out whole).
HistoryResult<RideUpload> build_ride_upload(const RideRow& row, std::span<const RideBlockRow> blocks,
                                            std::span<const RideSample> samples);

struct UploadCalls;

// The worker's shared state: one per process.
class UploadWorker {
 public:
  // The retry wait the loop is in now, for tests (zero when not waiting).
  async::Duration waiting_for() const { return std::chrono::nanoseconds(waiting_ns_.load()); }
  // How many retry waits have begun, for tests.
  std::uint64_t waits_begun() const { return waits_begun_.load(); }
  // Wakes a wait so that it looks at the clock again (a virtual clock moved).
  void poke() { signal_.notify_all(); }

 private:
  friend void run_upload_worker(SharedStore, UploadWorker&, const UploadCalls&, async::Clock&);
  std::atomic<bool> running_{false};
  std::atomic<bool> run_again_{false};
  std::mutex lock_;
  bool wake_ = false;  // guarded by lock_
  std::condition_variable signal_;
  std::atomic<std::int64_t> waiting_ns_{0};
  std::atomic<std::uint64_t> waits_begun_{0};
};

// What the worker needs of the world.
struct UploadCalls {
  // POST "rides/upload" with {"ride": upload} (60 s), dropping the cached
  // ID token on a SignIn answer.
  std::function<DirectoryResult<nlohmann::json>(const nlohmann::json& upload)> post;
  // Keeps the answer under the ride's uid in the kept ride answers.
  std::function<void(std::string_view uid, const UploadAnswer& answer)> keep_answer;
  // Whole seconds since 1970 (0 before).
  std::function<std::int64_t()> now_unix_s;
};

void run_upload_worker(SharedStore shared, UploadWorker& worker, const UploadCalls& calls, async::Clock& clock);

}  // namespace quillmost::store
