#include "social/testing/feed_time.hpp"

#include <algorithm>

namespace quillmost::social::testing {

async::Instant VirtualFeedTime::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualFeedTime::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                 async::Instant deadline) {
  {
    std::lock_guard own(mutex_);
    if (now_ >= deadline) return;
    waiters_.push_back(Waiter{lock.mutex(), &cv});
  }
  waiters_changed_.notify_all();
  cv.wait(lock);
  std::lock_guard own(mutex_);
  auto found = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; });
  if (found != waiters_.end()) waiters_.erase(found);
}

void VirtualFeedTime::advance(async::Duration d) {
  std::vector<Waiter> woken;
  {
    std::lock_guard own(mutex_);
    now_ += d;
    woken = waiters_;
  }
  // The waiter's own lock, taken and released, means it is inside its wait
  // (or has not yet looked at the time): the notification cannot be lost.
  for (const Waiter& w : woken) {
    { std::lock_guard feed(*w.mutex); }
    w.cv->notify_all();
  }
}

bool VirtualFeedTime::wait_for_waiters(std::size_t n) {
  std::unique_lock own(mutex_);
  return waiters_changed_.wait_for(own, std::chrono::seconds(10), [&] { return waiters_.size() >= n; });
}

std::size_t VirtualFeedTime::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace quillmost::social::testing

