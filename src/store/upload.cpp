/*
 * Sends finished rides to the directory, one at a time and oldest first, until none is left or the
 * directory's answer ends the run. Each attempt picks a ride and builds its upload under the
 * store's lock, posts it without the lock, then takes the lock again to mark the ride as uploaded
 * or refused; that mark is what moves the loop on to the next ride. The worker object is shared
 * between callers: one call runs the loop, and calls made meanwhile only leave a request and wake
 * it.
 */
#include "store/upload.hpp"

#include "common/errors.hpp"
#include "store/logging.hpp"
#include "protocol/stored_ride.hpp"

#include <algorithm>
#include <limits>

namespace quillmost::store {

namespace {

using namespace std::chrono_literals;

// Gives nothing for a value that is absent, negative or too large. For 16 bits, 65535 passes and
// 70000 does not. The sign is tested first, because a negative number cast to unsigned would turn
// into a huge one.
template <class T, class V>
std::optional<T> fitting(const std::optional<V>& value) {
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*value);
}

template <class T>
bool fits(std::int64_t value) {
  return value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<T>::max();
}

// One required number out of range drops the whole block, so none is cut down to a wrong value by
// the casts below. The average power is optional and is merely left out.
std::optional<RideBlock> wire_block(const RideBlockRow& b) {
  if (!fits<std::uint32_t>(b.block_index) || !fits<std::uint32_t>(b.started_t_s) || !fits<std::uint32_t>(b.extent_s) ||
      !fits<std::uint32_t>(b.pedalled_s) || !fits<std::uint32_t>(b.in_target_s) ||
      !fits<std::uint16_t>(b.target_from_w) || !fits<std::uint16_t>(b.target_to_w) ||
      !fits<std::uint16_t>(b.intensity_pct)) {
    return std::nullopt;
  }
  return RideBlock{.block_index = static_cast<std::uint32_t>(b.block_index),
                   .started_t_s = static_cast<std::uint32_t>(b.started_t_s),
                   .extent_s = static_cast<std::uint32_t>(b.extent_s),
                   .pedalled_s = static_cast<std::uint32_t>(b.pedalled_s),
                   .in_target_s = static_cast<std::uint32_t>(b.in_target_s),
                   .average_power_w = fitting<std::uint16_t>(b.average_power_w),
                   .target_from_w = static_cast<std::uint16_t>(b.target_from_w),
                   .target_to_w = static_cast<std::uint16_t>(b.target_to_w),
                   .intensity_pct = static_cast<std::uint16_t>(b.intensity_pct),
                   .skipped = b.skipped,
                   .resting = b.resting};
}

// Turns rows into columns. Each sample adds one entry to each column, so an index means the same
// sample in all of them; a missing heart rate therefore stays as an empty entry.
protocol::RideSamples columns_of(std::span<const RideSample> samples) {
  protocol::RideSamples c;
  for (const RideSample& s : samples) {
    c.t_s.push_back(s.t_s);
    c.power_w.push_back(s.power_w);
    c.cadence_rpm.push_back(s.cadence_rpm);
    c.speed_ms.push_back(s.speed_ms);
    c.distance_m.push_back(s.distance_m);
    c.route_distance_m.push_back(s.route_distance_m);
    c.elevation_m.push_back(s.elevation_m);
    c.heart_rate_bpm.push_back(s.heart_rate_bpm ? std::optional<std::uint16_t>(*s.heart_rate_bpm) : std::nullopt);
  }
  return c;
}

// The first wait of a run is 30 seconds, the second 120, and later ones 600.
std::chrono::seconds wait_length(std::uint32_t wait_count) {
  if (wait_count == 0) return 30s;
  if (wait_count == 1) return 120s;
  return 600s;
}

// Again looks for the next ride at once, Wait pauses before another attempt, and End finishes the
// run.
enum class Next { Again, Wait, End };

}  // namespace

// An answer that is not an object gives the default result. A member that is null counts as
// absent, and an absent analysis is kept as a JSON null.
UploadAnswer parse_upload_answer(const nlohmann::json& answer) {
  UploadAnswer kept;
  if (!answer.is_object()) return kept;
  auto member = [&](const char* key) -> std::optional<nlohmann::json> {
    auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) return std::nullopt;
    return *found;
  };
  kept.progress = member("progress");
  kept.ftp_update = member("ftp_update");
  kept.analysis = member("analysis").value_or(nullptr);
  return kept;
}

// Errors here are codes, which the worker stores as the reason for refusing the ride.
HistoryResult<RideUpload> build_ride_upload(const RideRow& row, std::span<const RideBlockRow> blocks,
                                            std::span<const RideSample> samples) {
  if (samples.empty()) return std::unexpected(RideHistoryError::coded("no_samples"));
  if (!row.summary) return std::unexpected(RideHistoryError::coded("no_summary"));
  const RideTotals& t = *row.summary;
  RideUpload u;
  u.uid = row.uid;
  RideSummary& s = u.summary;
  s.name = row.name;
  s.started_at_unix_s = row.started_at_unix_s;
  s.duration_s = t.duration_s;
  s.distance_m = t.distance_m;
  s.elevation_gain_m = t.elevation_gain_m;
  s.average_power_w = t.average_power_w;
  s.max_power_w = t.max_power_w;
  s.average_cadence_rpm = t.average_cadence_rpm;
  s.normalised_power_w = t.normalised_power_w;
  if (t.average_heart_rate_bpm) s.average_heart_rate_bpm = *t.average_heart_rate_bpm;
  if (t.max_heart_rate_bpm) s.max_heart_rate_bpm = *t.max_heart_rate_bpm;
  s.workout_name = row.workout_name;
  s.workout_ftp_w = fitting<std::uint16_t>(row.workout_ftp_w);
  if (row.workout_plan) {
    // Parsed without exceptions: a plan that is not valid JSON is left out and the ride is still
    // sent.
    nlohmann::json plan = nlohmann::json::parse(*row.workout_plan, nullptr, /*allow_exceptions=*/false);
    if (!plan.is_discarded()) s.workout_plan = std::move(plan);
  }
  s.ride_sha256 = row.ride_sha256;
  s.ftp_test_protocol = row.ftp_test_protocol;
  s.ftp_test_ftp_w = fitting<std::uint16_t>(row.ftp_test_ftp_w);
  s.ftp_test_effort_w = fitting<std::uint16_t>(row.ftp_test_effort_w);
  s.ftp_test_effort_s = fitting<std::uint32_t>(row.ftp_test_effort_s);
  s.ftp_test_invalid = row.ftp_test_invalid;
  s.ftp_offer = row.ftp_offer;
  u.ftp_w = fitting<std::uint16_t>(row.ftp_w);
  u.rider_kg = row.rider_kg;
  u.lease = row.lease;
  for (const RideBlockRow& b : blocks) {
    // A block that does not fit the wire types is left out, and the others are kept.
    if (std::optional<RideBlock> w = wire_block(b)) u.blocks.push_back(*w);
  }
  u.samples_gz = protocol::write_ride_samples(columns_of(samples));
  // Measures the complete encoded upload, compressed samples included, so it has to come after all
  // fields are filled.
  if (encode_ride_upload(u).size() > most_upload_bytes) return std::unexpected(RideHistoryError::coded("too_large"));
  return u;
}

void run_upload_worker(SharedStore shared, UploadWorker& worker, const UploadCalls& calls, async::Clock& clock) {
  // The exchange lets one caller through. The others ask for another round first and then wake the
  // loop; setting wake_ under the lock keeps the signal from falling between the loop's check and
  // its sleep.
  if (worker.running_.exchange(true)) {
    worker.run_again_.exchange(true);
    {
      std::lock_guard lock(worker.lock_);
      worker.wake_ = true;
    }
    worker.signal_.notify_all();
    return;
  }
  std::uint32_t wait_count = 0;

  // One attempt: the oldest candidate, built under the store's lock, sent
  // without it, its outcome stored under it again.
  auto attempt = [&]() -> Next {
    std::optional<RideUpload> upload;
    // The uid and id are copied out, since the rows they come from are gone once the locked block
    // ends.
    std::string uid;
    RideId id;
    std::optional<std::string> refused;
    {
      std::lock_guard lock(shared.lock);
      auto rows = list_ride_rows(shared.store);
      if (!rows) {
        logger(LogTarget::RideUpload).warn("the rides to upload could not be read", {{"err", rows.error().message()}});
        return Next::Wait;
      }
      const RideRow* oldest = nullptr;
      for (const RideRow& r : *rows) {
        // Unfinished rides and those already uploaded or refused are no candidates.
        if (!r.finished || r.uploaded_at_unix_s || r.upload_refused) continue;
        // The id decides between equal start times: of rides 4 and 7 begun in the same second, 4
        // goes first.
        if (oldest == nullptr || std::pair(r.started_at_unix_s, r.id.value) <
                                     std::pair(oldest->started_at_unix_s, oldest->id.value)) {
          oldest = &r;
        }
      }
      if (oldest == nullptr) return Next::End;
      id = oldest->id;
      uid = oldest->uid;
      auto blocks = ride_block_rows(shared.store, id);
      // The samples are read only if the blocks were; otherwise an unused default fills the place
      // and the blocks' error is the one logged.
      auto samples = blocks ? ride_sample_rows(shared.store, id) : StoreResult<std::vector<RideSample>>();
      if (!blocks || !samples) {
        logger(LogTarget::RideUpload).warn("a ride to upload could not be read",
                      {{"err", (!blocks ? blocks.error() : samples.error()).message()}});
        return Next::Wait;
      }
      auto built = build_ride_upload(*oldest, *blocks, *samples);
      if (built) {
        upload = std::move(*built);
      } else {
        // A ride that cannot be built is treated like one the directory refused. Left unmarked, it
        // would stay the oldest candidate and hold up the rides after it.
        refused = built.error().message();
      }
    }
    if (upload) {
      // Posting can take long, so the store stays free for others meanwhile.
      DirectoryResult<nlohmann::json> answer = calls.post(ride_upload_to_json(*upload));
      if (answer) {
        calls.keep_answer(uid, parse_upload_answer(*answer));
        std::lock_guard lock(shared.lock);
        // If the mark cannot be stored, the ride is still a candidate and is sent again after the
        // wait.
        if (auto r = set_ride_uploaded_at(shared.store, id, std::max<std::int64_t>(0, calls.now_unix_s())); !r) {
          logger(LogTarget::RideUpload)
              .warn("what the directory said of a ride could not be kept", {{"err", r.error().message()}});
          return Next::Wait;
        }
        return Next::Again;
      }
      // A needed sign-in or a build that is too old ends the run and leaves the ride unmarked, so
      // a later run can send it. An unreachable directory leads to a wait. Any other refusal
      // concerns the ride itself and is stored below.
      switch (answer.error().kind) {
        case DirectoryFailure::Kind::SignIn: return Next::End;
        case DirectoryFailure::Kind::Unreachable: return Next::Wait;
        case DirectoryFailure::Kind::Refused:
          if (answer.error().reason == "build_too_old") return Next::End;
          refused = answer.error().reason;
      }
    }
    logger(LogTarget::RideUpload)
        .warn("a ride is refused and will not be sent again", {{"uid", uid}, {"reason", *refused}});
    std::lock_guard lock(shared.lock);
    if (auto r = set_ride_upload_refused(shared.store, id, *refused); !r) {
      logger(LogTarget::RideUpload)
          .warn("what the directory said of a ride could not be kept", {{"err", r.error().message()}});
      return Next::Wait;
    }
    return Next::Again;
  };

  // Sleeps until the deadline on the given clock or until another caller sets wake_. A wake set
  // while an attempt was under way makes this return at once.
  auto retry_wait = [&] {
    const async::Duration length = wait_length(wait_count);
    const async::Instant deadline = clock.now() + length;
    std::unique_lock lock(worker.lock_);
    worker.waiting_ns_ = length.count();
    ++worker.waits_begun_;
    // The condition is tested again after each wake-up, so a spurious one does not cut the wait
    // short.
    while (!worker.wake_) {
      const async::Instant now = clock.now();
      if (now >= deadline) break;
      // The clock may be a test's virtual one that real time does not move:
      // a poke makes the wait look at it again.
      worker.signal_.wait_for(lock, std::min<async::Duration>(deadline - now, 1s));
    }
    worker.waiting_ns_ = 0;
    worker.wake_ = false;
    // The attempt that follows already serves the request, so it must not cause another round at
    // the end.
    worker.run_again_.exchange(false);
    // Counts waits that were cut short too, and starts from zero only with a new round.
    ++wait_count;
  };

  for (;;) {
    Next next = attempt();
    if (next == Next::Again) continue;
    if (next == Next::Wait) {
      retry_wait();
      continue;
    }
    // The end of the run, unless a start came meanwhile.
    worker.running_.exchange(false);
    // Checked after running_ is cleared: a caller who came before that has left its request here,
    // and one who comes later can start a run itself.
    if (!worker.run_again_.exchange(false)) return;
    // Another caller may have taken over in between; its run then serves the request.
    if (worker.running_.exchange(true)) return;
    wait_count = 0;
  }
}

}  // namespace quillmost::store
