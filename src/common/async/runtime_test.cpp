/*
 * Stresses tasks, channels, the mutex and timers on a multi-threaded runtime, then checks task
 * lifetime on the single-threaded one. Most tests spawn coroutines, push on them from a plain
 * std::thread, join that thread and only then collect results with block_on() or read counters.
 * Teardown tests put the runtime in an inner scope, so that its destructor runs before the final
 * checks. The coroutine lambdas capture nothing and take their state as parameters: parameters
 * live in the coroutine frame, while the lambda object is gone after the full expression.
 */
#include "common/async/async.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quillmost::async {
namespace {

using namespace std::chrono_literals;

// Suspends by posting to the coroutine's own executor, so the rest of the caller runs as a later
// handler, possibly on another worker.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

TEST(Runtime, MutexHeldAcrossWaitsExcludesOtherWorkers) {
  Runtime runtime({.worker_threads = 4});
  Mutex<long> counter;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(runtime.spawn([](Mutex<long>& counter, std::atomic<int>& inside,
                                     std::atomic<bool>& overlap) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await counter.lock();
        // fetch_add answers the count before the increment, so anything but 0 means another task
        // is between lock and release.
        if (inside.fetch_add(1) != 0) overlap = true;
        const long seen = *guard;
        // Suspends between the read and the write while holding the guard. Without exclusion, two
        // tasks could both read 5 and both write 6, and the final total would fall short of 1600.
        co_await yield();
        *guard = seen + 1;
        inside.fetch_sub(1);
      }
    }(counter, inside, overlap)));
  }
  for (auto& t : tasks) {
    auto r = runtime.block_on(t.join());
    ASSERT_TRUE(r.has_value());
  }
  EXPECT_FALSE(overlap);
  // Every task has ended, so the lock is free and try_lock() has to succeed; the second * reads
  // the guarded value.
  EXPECT_EQ(**counter.try_lock(), 8 * 200);
}

TEST(Runtime, BroadcastFromAnotherThreadReachesEveryReceiverOrCountsTheLoss) {
  Runtime runtime({.worker_threads = 4});
  constexpr int value_count = 5000;
  auto tx = broadcast<int>(16);
  std::vector<Task<std::uint64_t>> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader subscribes here, before the sender thread starts, so all 5000 values count for
    // it.
    readers.push_back(runtime.spawn([](BroadcastReceiver<int> rx) -> asio::awaitable<std::uint64_t> {
      std::uint64_t accounted = 0;
      int last = -1;
      for (;;) {
        auto v = co_await rx.recv();
        if (v) {
          EXPECT_GT(*v, last);  // in order, never twice
          last = *v;
          ++accounted;
        } else if (v.error().lagged) {
          // Missed values count as well: ten received and then an error with lagged 20 makes 30.
          // An error with lagged 0 ends the loop.
          accounted += v.error().lagged;
        } else {
          co_return accounted;
        }
      }
    }(tx.subscribe())));
  }
  // The thread owns the only sender, which dies with the closure; that closure is what ends the
  // readers.
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < value_count; ++i) tx.send(i);
  });
  sender.join();
  for (auto& reader : readers) {
    auto accounted = runtime.block_on(reader.join());
    ASSERT_TRUE(accounted.has_value());
    // The outer expected comes from block_on(), the inner one from join().
    EXPECT_EQ(**accounted, static_cast<std::uint64_t>(value_count));
  }
}

TEST(Runtime, WatchFromAnotherThreadEndsOnTheLatestValue) {
  Runtime runtime({.worker_threads = 2});
  auto [tx, rx] = watch<int>(0);
  auto reader = runtime.spawn([](WatchReceiver<int> rx) -> asio::awaitable<int> {
    int last = 0;
    while (co_await rx.changed()) {
      const int v = rx.get();
      // Values may be skipped between two wake-ups, and a newer one may arrive before get(), so
      // only going backwards is wrong.
      EXPECT_GE(v, last);
      last = v;
    }
    // Reads once more after changed() has reported the end, which must show the last value
    // written.
    co_return rx.get();
  }(std::move(rx)));
  std::thread writer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 10000; ++i) tx.send(i);
  });
  writer.join();
  auto last = runtime.block_on(reader.join());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(**last, 10000);
}

TEST(Runtime, AbortFromAnotherThreadWhileTasksWait) {
  Runtime runtime({.worker_threads = 4});
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  std::vector<QueueSender<int>> senders;
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 50; ++i) {
    auto [tx, rx] = unbounded_queue<int>();
    // Keeps a sender per queue alive, so recv() never reports closure and the loops below end only
    // by abort.
    senders.push_back(tx);
    tasks.push_back(runtime.spawn([](QueueReceiver<int> rx, std::shared_ptr<std::atomic<int>> d)
                                      -> asio::awaitable<void> {
      struct Tracker {
        std::shared_ptr<std::atomic<int>> d;
        ~Tracker() { ++*d; }
      } tracker{std::move(d)};
      while (co_await rx.recv()) {
      }
    }(std::move(rx), destroyed)));
  }
  // Sends race with the aborts: a receiver may already be gone, in which case send() hands the
  // value back and it is dropped.
  std::thread feeder([&senders] {
    for (int round = 0; round < 20; ++round)
      for (auto& s : senders) (void)s.send(round);
  });
  std::thread aborter([&tasks] {
    for (auto& t : tasks) t.abort();
  });
  feeder.join();
  aborter.join();
  for (auto& t : tasks) (void)runtime.block_on(t.join());
  EXPECT_EQ(destroyed->load(), 50);
}

TEST(Runtime, ShutdownDestroysTasksStillWaiting) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  // The sender stays outside the runtime's scope, so the first task cannot end through closure.
  auto [tx, rx] = unbounded_queue<int>();
  {
    Runtime runtime({.worker_threads = 2});
    runtime
        .spawn([](QueueReceiver<int> rx, std::shared_ptr<std::atomic<int>> d) -> asio::awaitable<void> {
          struct Tracker {
            std::shared_ptr<std::atomic<int>> d;
            ~Tracker() { ++*d; }
          } tracker{std::move(d)};
          (void)co_await rx.recv();
        }(std::move(rx), destroyed))
        .detach();
    runtime
        .spawn([](std::shared_ptr<std::atomic<int>> d) -> asio::awaitable<void> {
          struct Tracker {
            std::shared_ptr<std::atomic<int>> d;
            ~Tracker() { ++*d; }
          } tracker{std::move(d)};
          co_await SteadyClock::instance().sleep_for(1h);
        }(destroyed))
        .detach();
    // Gives both tasks time to start and reach their waits; a Tracker counts only once its body
    // has begun.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(destroyed->load(), 2);
  // The receiver was moved into the destroyed frame, and its destructor closed the queue.
  EXPECT_TRUE(tx.is_closed());
}

// A thread outside the runtime keeps waking the receivers while the runtime
// is destroyed: the shutdown takes the completions of the waiting tasks while
// that thread drops its references to the very same wakers.
TEST(Runtime, ShutdownWhileAnotherThreadWakesTheWaiters) {
  for (int round = 0; round < 40; ++round) {
    auto tx = broadcast<int>(4);
    std::atomic<bool> stop{false};
    std::thread sender;
    {
      Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
      for (int i = 0; i < 16; ++i) {
        runtime
            .spawn([](BroadcastReceiver<int> rx) -> asio::awaitable<void> {
              for (;;) (void)co_await rx.recv();
            }(tx.subscribe()))
            .detach();
      }
      // The thread works on a copy of tx and is stopped only after the inner scope, so it keeps
      // sending throughout the runtime's destruction.
      sender = std::thread([tx, &stop]() mutable {
        for (int v = 0; !stop.load(std::memory_order_relaxed); ++v) tx.send(v);
      });
      std::this_thread::sleep_for(2ms);
    }
    stop = true;
    sender.join();
    // The receivers live in the coroutine frames, so zero proves that all 16 frames were
    // destroyed.
    EXPECT_EQ(tx.receiver_count(), 0u) << round;
  }
}

// Tasks aborted from another thread while their runtime is destroyed: an
// abort must never post to a context that is going away.
TEST(Runtime, AbortsFromAnotherThreadDuringShutdown) {
  for (int round = 0; round < 20; ++round) {
    // Declared outside the scope because the aborter still uses the handles after the runtime is
    // gone.
    std::vector<Task<void>> tasks;
    std::thread aborter;
    {
      Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
      for (int i = 0; i < 400; ++i) tasks.push_back(runtime.spawn(SteadyClock::instance().sleep_for(1h)));
      aborter = std::thread([&tasks] {
        for (auto& t : tasks) t.abort();
      });
      // Waits 0, 100, 200, 300 or 400 microseconds by round, so that shutdown meets the abort loop
      // at different points.
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 5)));
    }
    aborter.join();
  }
}

// Receives cut short by time-outs and selects on worker threads, with the
// values sent from another thread: every value is either received once or
// still queued, never lost and never taken twice.
TEST(Runtime, TimeOutsAndSelectsOnWorkersLoseNoValue) {
  Runtime runtime({.worker_threads = 4});
  auto [tx, rx] = unbounded_queue<int>();
  auto received = std::make_shared<std::vector<int>>();
  auto stop = broadcast<int>(1);
  constexpr int value_count = 3000;
  auto receiver = runtime.spawn([](QueueReceiver<int> rx, std::shared_ptr<std::vector<int>> out,
                                   BroadcastReceiver<int> stop) -> asio::awaitable<QueueReceiver<int>> {
    auto& clock = SteadyClock::instance();
    for (int round = 0; static_cast<int>(out->size()) < value_count; ++round) {
      if (round % 2 == 0) {
        auto got = co_await with_timeout(clock, std::chrono::microseconds(50), rx.recv());
        // The outer check is for the time-out, the inner one for a closed queue.
        if (got && *got) out->push_back(**got);
      } else {
        auto which = co_await select(rx, stop, deadline(clock, clock.now() + std::chrono::microseconds(30)));
        // Index 0 with an empty optional means closed and drained, not a value.
        if (which.index() == 0 && std::get<0>(which)) out->push_back(*std::get<0>(which));
        if (which.index() == 1) break;
      }
    }
    co_return std::move(rx);
  }(std::move(rx), received, stop.subscribe()));
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int v = 0; v < value_count; ++v) {
      tx.send(v);
      // Pauses after 0, 64, 128 and so on, so the receiver can find the queue empty and run into
      // its time limits.
      if (v % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  sender.join();
  auto rest = runtime.block_on(std::move(receiver).join());
  stop.send(0);
  ASSERT_TRUE(rest.has_value());
  ASSERT_TRUE(rest->has_value());
  ASSERT_EQ(received->size(), static_cast<std::size_t>(value_count));
  // One sender and one receiver keep the order, so a value taken twice would shift the rest: a
  // second 5 would sit at index 6.
  for (int v = 0; v < value_count; ++v) EXPECT_EQ((*received)[v], v);
}

TEST(TestRuntime, TaskHandlesMayOutliveTheirRuntime) {
  Task<void> waiting;
  Task<int> done;
  AbortHandle handle;
  {
    TestRuntime rt;
    waiting = rt.spawn(rt.clock().sleep_for(1h));
    done = rt.spawn([]() -> asio::awaitable<int> { co_return 7; }());
    handle = waiting.abort_handle();
    // Finishes the second task but leaves the first asleep, since this call never moves the
    // virtual clock.
    rt.run_until_idle();
  }
  EXPECT_FALSE(waiting.is_finished());  // destroyed with its runtime, never ended
  // Aborting through either handle must be harmless once the runtime is gone.
  handle.abort();
  waiting.abort();
  // The result of a finished task stays readable through its handle.
  auto result = done.try_join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(**result, 7);
}

TEST(TestRuntime, DestroysTasksStillWaitingWithoutLeaks) {
  // A plain int is enough, as the task runs and is destroyed on this thread.
  auto destroyed = std::make_shared<int>(0);
  auto [tx, rx] = unbounded_queue<int>();
  {
    TestRuntime rt;
    rt.spawn([](QueueReceiver<int>& rx, std::shared_ptr<int> d) -> asio::awaitable<void> {
        struct Tracker {
          std::shared_ptr<int> d;
          ~Tracker() { ++*d; }
        } tracker{std::move(d)};
        (void)co_await rx.recv();
      }(rx, destroyed))
        .detach();
    // Runs the task up to its recv(), so the Tracker exists when the runtime is destroyed.
    rt.run_until_idle();
  }
  EXPECT_EQ(*destroyed, 1);
}

}  // namespace
}  // namespace quillmost::async
