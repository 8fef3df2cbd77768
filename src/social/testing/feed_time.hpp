#pragma once
// TESTING: a FeedTime whose clock moves only when the test advances it, so
// the feed's 15 s waits and 30 s presence rhythm run in no real time.
//
//   VirtualFeedTime time;
//   link.time = &time;
//   time.wait_for_waiters(1);          // the thread is in its wait
//   time.advance(std::chrono::seconds(15));

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "social/feed.hpp"

namespace quillmost::social::testing {

class VirtualFeedTime final : public FeedTime {
 public:
  async::Instant now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  async::Instant deadline) override;

  // Moves the clock and wakes every waiter, which then looks at the time.
  void advance(async::Duration d);
  // Blocks (up to 10 real seconds) until `n` threads wait on this clock;
  // false when they do not.
  bool wait_for_waiters(std::size_t n);
  std::size_t waiters() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  mutable std::mutex mutex_;
  std::condition_variable waiters_changed_;
  async::Instant now_ = async::Instant{} + std::chrono::hours(1);
  std::vector<Waiter> waiters_;
};

}  // namespace quillmost::social::testing
