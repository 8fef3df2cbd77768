#pragma once
// The program's asynchronous runtime and the single-threaded test runtime.
//
//   async::Runtime runtime;                       // io_context + worker threads
//   auto session = runtime.spawn(run_session(...));
//   auto answer = runtime.block_on(command(...)); // from a thread outside it
//
//   TEST(Probe, BacksOffForTenMinutes) {
//     async::TestRuntime rt;                      // VirtualClock, auto-advance
//     rt.block_on([&]() -> asio::awaitable<void> {
//       co_await rt.clock().sleep_for(std::chrono::seconds(600));   // instant
//     }());
//   }
//
// Runtime: tasks run on the worker threads, each task on its own strand;
// the clock is the SteadyClock; blocking work goes to blocking_pool().
// Destroying (or shutdown()) stops the workers, waits for blocking functions
// already queued, then destroys every task still waiting (its destructors
// run). Tasks and channels must not be used after that.
//
// TestRuntime: everything runs on the thread that calls block_on(),
// run_until_idle() or advance(), so tests are deterministic. Its clock is a
// VirtualClock; with auto-advance (the default) block_on() moves the clock
// straight to the next pending deadline whenever every task is idle and no
// blocking function is running — like a paused runtime. Real I/O does not
// hold the clock back: a test with real sockets and time-outs should turn
// auto-advance off and advance() itself.

#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "common/async/task.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmost::async {

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one per hardware thread (at least 2)
    std::size_t blocking_threads = 4;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return context_.get_executor(); }
  Clock& clock() { return SteadyClock::instance(); }
  BlockingPool& blocking_pool() { return blocking_; }

  template <class T>
  Task<T> spawn(asio::awaitable<T> body) {
    return async::spawn(executor(), std::move(body));
  }

  // Runs `body` as a task and waits for its end. Call it from a thread that
  // is not one of the runtime's workers.
  template <class T>
  std::expected<T, TaskError> block_on(asio::awaitable<T> body) {
    std::promise<std::expected<T, TaskError>> promise;
    auto future = promise.get_future();
    auto task = spawn(std::move(body));
    spawn([](Task<T> t, std::promise<std::expected<T, TaskError>>* p) -> asio::awaitable<void> {
      p->set_value(co_await t.join());
    }(std::move(task), &promise))
        .detach();
    return future.get();
  }

  void shutdown();

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  BlockingPool blocking_;
  bool stopped_ = false;
};

class TestRuntime {
 public:
  struct Options {
    bool auto_advance = true;
    std::size_t blocking_threads = 2;
    // Real time block_on() waits for real I/O when nothing else can move
    // before it reports a stall.
    std::chrono::milliseconds stall_limit{5000};
  };

  TestRuntime() : TestRuntime(Options{}) {}
  explicit TestRuntime(Options options);
  ~TestRuntime();
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  VirtualClock& clock() { return clock_; }
  Executor executor() { return context_.get_executor(); }
  BlockingPool& blocking_pool() { return blocking_; }

  template <class T>
  Task<T> spawn(asio::awaitable<T> body) {
    return async::spawn(executor(), std::move(body));
  }

  // Runs `body` to its end on this thread, moving virtual time as needed,
  // and answers its value. For test convenience an aborted or failed body,
  // or a stall (every task waits, no deadline pending, nothing running
  // elsewhere), throws std::runtime_error.
  template <class T>
  T block_on(asio::awaitable<T> body) {
    auto task = spawn(std::move(body));
    drive([&] { return task.is_finished(); });
    auto result = task.try_join();
    if (!result->has_value()) throw std::runtime_error(result->error().message());
    if constexpr (!std::is_void_v<T>) return std::move(**result);
  }

  // Runs every ready handler without moving time; answers how many ran.
  std::size_t run_until_idle();

  // Moves time forward by `d`, stopping at each pending deadline on the way
  // so that the tasks woken there run (and set their next deadlines) before
  // time moves on.
  void advance(Duration d);

 private:
  void drive(const std::function<bool()>& done);
  // Waits (up to the stall limit, in real time) for a real operation to
  // complete; false when none did.
  bool wait_for_io();

  VirtualClock clock_;
  asio::io_context context_{1};
  BlockingPool blocking_;
  bool auto_advance_;
  std::chrono::milliseconds stall_limit_;
};

}  // namespace quillmost::async
