#pragma once
// A value behind a plain lock that is held only to copy the value in or out,
// never across a wait and never together with another lock.

#include <mutex>
#include <utility>

namespace quillmost {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);  // the old value goes outside the lock
  }
  // Stores `value` and answers the one it replaced (take a pending request
  // with exchange({})).
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillmost
