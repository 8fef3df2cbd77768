#pragma once
// Keeps a running ride on disk as it is ridden, so that a killed program
// loses only its last few seconds. The ride step hands each sample (with the
// workout's block records so far) to the keeper, which only queues it; a
// thread of the keeper's own writes what was queued every `period`, as one
// commit, so the ride's tick never waits for the disk.
//
//   auto keeper = std::make_shared<SampleKeeper>();
//   session.keeper = keeper;                 // the step hands samples
//   keeper->start(row, write, 2s);           // once the ride has its row
//   std::size_t on_disk = keeper->stop();    // at the finish, before it writes the rest
//
// A write that fails keeps its samples queued for the next one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "ride/recorder.hpp"
#include "workout/player.hpp"

namespace quillmost::ride {

inline constexpr std::chrono::milliseconds sample_keep_period{2000};

class SampleKeeper {
 public:
  // Writes new samples and, when given, the block records so far (of a ride
  // `length_s` seconds long) into the ride's row, all or nothing.
  using Write = std::function<std::expected<void, RideRecorder::Failure>(
      RideRowId row, std::span<const RideSample> samples, const std::vector<workout::BlockRecord>* records,
      std::uint64_t length_s)>;

  SampleKeeper() = default;
  ~SampleKeeper();
  SampleKeeper(const SampleKeeper&) = delete;
  SampleKeeper& operator=(const SampleKeeper&) = delete;

  // From the ride step: the sample just taken and, in a workout, the block
  // records as they stand.
  void hand(const RideSample& sample, std::optional<std::vector<workout::BlockRecord>> records);

  // Starts the writing thread; a second call does nothing.
  void start(RideRowId row, Write write, std::chrono::milliseconds period);

  // Ends the thread after the write in progress, if any; answers how many of
  // the samples handed, from the first, are on disk. Call it without holding
  // the lock the writes take.
  std::size_t stop();

 private:
  void run(RideRowId row, const Write& write, std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                                   // guarded by mutex_
  std::vector<RideSample> queued_;                          // guarded by mutex_
  std::optional<std::vector<workout::BlockRecord>> records_;  // guarded by mutex_, the newest
  bool records_new_ = false;                                // guarded by mutex_
  std::uint64_t length_s_ = 0;                              // guarded by mutex_
  std::size_t kept_ = 0;                                    // guarded by mutex_
  std::thread thread_;
};

}  // namespace quillmost::ride
