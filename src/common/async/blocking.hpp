#pragma once
// A pool of threads for blocking work (file system, blocking HTTP, SQLite),
// awaited from a task without blocking the runtime's workers.
//
//   auto read = [path] { return read_file(path); };
//   auto rows = co_await pool.run(std::move(read));
//
// - Name a function that owns anything (here the path) before the co_await:
//   g++ 12 destroys a closure temporary of a co_await expression twice.
// - The function runs on one of the pool's threads; the awaiting task
//   resumes on its own executor with the function's result. An exception the
//   function throws is rethrown in the awaiting task (module code answers
//   errors as values instead).
// - Cancelling the awaiting task does not stop a function that has started
//   (blocking code cannot be interrupted): it runs to its end and its result
//   is dropped. The function must therefore own what it uses (capture by
//   value). A function that has not started when the pool is destroyed
//   still runs: the destructor waits for every queued function.
// - busy() counts functions queued or running; a TestRuntime does not jump
//   its virtual clock while its pool is busy.

#include "common/async/waker.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmost::async {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 4);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run(F function) {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Job {
      std::mutex mutex;
      bool done = false;
      std::optional<Stored> value;
      std::exception_ptr error;
      std::shared_ptr<Waker> waker;
    };
    auto job = std::make_shared<Job>();
    busy_.fetch_add(1, std::memory_order_acq_rel);
    asio::post(pool_, [this, job, function = std::move(function)]() mutable {
      std::optional<Stored> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<R>) {
          function();
          value.emplace();
        } else {
          value.emplace(function());
        }
      } catch (...) {
        error = std::current_exception();
      }
      std::shared_ptr<Waker> waker;
      {
        std::lock_guard lock(job->mutex);
        job->done = true;
        job->value = std::move(value);
        job->error = error;
        waker = std::move(job->waker);
      }
      if (waker) waker->wake();
      busy_.fetch_sub(1, std::memory_order_acq_rel);
    });
    for (;;) {
      {
        std::lock_guard lock(job->mutex);
        if (job->done) {
          if (job->error) std::rethrow_exception(job->error);
          if constexpr (std::is_void_v<R>)
            co_return;
          else
            co_return std::move(*job->value);
        }
      }
      co_await wait_woken([&job](const std::shared_ptr<Waker>& waker) {
        std::unique_lock lock(job->mutex);
        if (job->done) {
          lock.unlock();
          waker->wake();
          return;
        }
        job->waker = waker;
      });
    }
  }

  // Functions queued or running.
  std::size_t busy() const { return busy_.load(std::memory_order_acquire); }

 private:
  asio::thread_pool pool_;
  std::atomic<std::size_t> busy_{0};
};

}  // namespace quillmost::async
