#pragma once
// An asynchronous lock around a value, fair in FIFO order, that may be held
// across co_await.
//
//   async::Mutex<std::optional<LinkSlot>> slot;
//   {
//     auto guard = co_await slot.lock();        // waits its turn
//     guard->reset();
//     co_await link.disconnect();                // still held
//   }                                            // released here
//   if (auto guard = slot.try_lock()) { ... }    // never waits
//
// - Waiters get the lock in the order they asked for it; an unlock hands it
//   straight to the first waiter, so no late comer can barge in.
// - A waiter that is cancelled before it gets the lock leaves the queue; one
//   cancelled just after the hand-over passes the lock straight on to the
//   next waiter as it unwinds. The lock is never lost.
// - The guard may be released on any thread; the next holder resumes on its
//   own executor. The mutex must outlive its guards.

#include "common/async/waker.hpp"
#include "common/errors.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmost::async {

template <class T>
class Mutex;

template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { unlock(); }

  T& operator*() const { return mutex_->value_; }
  T* operator->() const { return &mutex_->value_; }

  // Releases early.
  void unlock() {
    if (mutex_) std::exchange(mutex_, nullptr)->release();
  }

 private:
  friend class Mutex<T>;
  explicit MutexGuard(Mutex<T>* mutex) : mutex_(mutex) {}
  Mutex<T>* mutex_;
};

template <class T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  asio::awaitable<MutexGuard<T>> lock() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!locked_ && queue_.empty()) {
        locked_ = true;
        co_return MutexGuard<T>(this);
      }
      waiter = std::make_shared<Waiter>();
      queue_.push_back(waiter);
    }
    try {
      co_await wait_woken([&](const std::shared_ptr<Waker>& waker) {
        std::unique_lock lock(mutex_);
        if (waiter->granted) {
          lock.unlock();
          waker->wake();
          return;
        }
        waiter->waker = waker;
      });
    } catch (...) {
      // Cancelled. If the lock was handed over meanwhile, pass it on;
      // otherwise leave the queue.
      bool granted;
      {
        std::lock_guard lock(mutex_);
        granted = waiter->granted;
        if (!granted) std::erase(queue_, waiter);
        waiter->waker.reset();
      }
      if (granted) release();
      throw;
    }
    co_return MutexGuard<T>(this);
  }

  std::optional<MutexGuard<T>> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_ || !queue_.empty()) return std::nullopt;
    locked_ = true;
    return MutexGuard<T>(this);
  }

  bool is_locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }

 private:
  friend class MutexGuard<T>;
  struct Waiter {
    bool granted = false;
    std::shared_ptr<Waker> waker;
  };

  void release() {
    std::shared_ptr<Waker> to_wake;
    {
      std::lock_guard lock(mutex_);
      QUILLMOST_INVARIANT(locked_, "an async mutex is released only while locked");
      if (queue_.empty()) {
        locked_ = false;
        return;
      }
      // Hand the lock to the first waiter; it stays locked.
      auto next = std::move(queue_.front());
      queue_.pop_front();
      next->granted = true;
      to_wake = std::move(next->waker);
    }
    if (to_wake) to_wake->wake();
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
  T value_{};
};

}  // namespace quillmost::async
