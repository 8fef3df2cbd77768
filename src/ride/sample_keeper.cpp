/*
 * Moves ridden samples to a writing thread through fields that both sides touch under mutex_. Each
 * round takes the queue out, writes it with the lock released, then counts it in kept_ or puts it
 * back. What is still queued at the stop is left unwritten.
 */
#include "ride/sample_keeper.hpp"

#include "ride/logging.hpp"

namespace quillmost::ride {

SampleKeeper::~SampleKeeper() { (void)stop(); }

void SampleKeeper::hand(const RideSample& sample, std::optional<std::vector<workout::BlockRecord>> records) {
  std::lock_guard lock(mutex_);
  queued_.push_back(sample);
  // Sample times count from 0, so a sample at second 4 makes the ride 5 seconds long.
  length_s_ = sample.t_s + 1ULL;
  if (records) {
    records_ = std::move(records);
    records_new_ = true;
  }
}

void SampleKeeper::start(RideRowId row, Write write, std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this, row, write = std::move(write), period] { run(row, write, period); });
}

std::size_t SampleKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // mutex_ must be free during the join, because run needs it to leave its wait; a thread cannot
  // join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard lock(mutex_);
  return kept_;
}

void SampleKeeper::run(RideRowId row, const Write& write, std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  bool failing = false;
  for (;;) {
    if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
    if (queued_.empty() && !records_new_) continue;
    std::vector<RideSample> samples = std::move(queued_);
    queued_.clear();
    std::optional<std::vector<workout::BlockRecord>> records;
    // Copied, not moved: after a failed write records_ must still hold them to be sent again.
    if (records_new_) records = records_;
    records_new_ = false;
    const std::uint64_t length_s = length_s_;
    lock.unlock();
    auto written = write(row, samples, records ? &*records : nullptr, length_s);
    lock.lock();
    if (written) {
      kept_ += samples.size();
      failing = false;
      continue;
    }
    // Said once per run of failures, not every period.
    if (!failing) {
      logger(LogTarget::Engine).warn("the samples ridden so far could not be kept; the next write tries again",
                                     {{"error", written.error().message()}, {"ride_id", row}});
    }
    failing = true;
    // More samples may have been handed during the write, so the failed ones go in front to keep
    // ride order.
    queued_.insert(queued_.begin(), samples.begin(), samples.end());
    if (records && !records_new_) records_new_ = true;
  }
}

}  // namespace quillmost::ride
