#pragma once
// A value behind a plain lock that is held only to copy the value in or out
// (or, for a value that is never copied whole, to run a short function on it
// with with()), never across a wait. Its lock is taken last: nothing else is
// locked while it is held, except other Guarded values set from with().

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
  // Runs f(value) under the lock and answers what f answers: to look into or
  // change a value that is not copied in or out whole. f never waits.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillmost
