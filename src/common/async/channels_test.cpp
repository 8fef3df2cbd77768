/*
 * Exercises the channels, the async mutex and the blocking pool through their public calls. Cases
 * that need no waiting poll with try_recv(), try_select() or try_lock(); the waiting ones run
 * coroutines, mostly on a TestRuntime that the test steps with run_until_idle() or advance(), and
 * one queue case uses a real Runtime with a second thread. Handles are dropped by moving them into
 * a short-lived local, so that a channel closes at a known point in the test.
 */
#include "common/async/async.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillmost::async {
namespace {

using namespace std::chrono_literals;

// --- broadcast -----------------------------------------------------------------

TEST(Broadcast, LaggingReceiverLosesTheOldestAndLearnsHowMany) {
  // Ten sends into four slots evict 0 to 5, so head becomes 6 while the receiver still stands at
  // position 0. It is told that 6 - 0 = 6 values are lost, and its position moves to 6.
  auto tx = broadcast<int>(4);
  auto rx = tx.subscribe();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tx.send(i), 1u);
  auto r = rx.try_recv();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), BroadcastError::lag(6));
  // Then the four newest, in order.
  for (int want = 6; want < 10; ++want) {
    auto v = rx.try_recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, want);
  }
  EXPECT_TRUE(rx.try_recv().error().is_empty());
}

TEST(Broadcast, DefaultCapacityIs64) {
  auto tx = broadcast<int>();
  auto rx = tx.subscribe();
  for (int i = 0; i < 64; ++i) tx.send(i);
  EXPECT_EQ(*rx.try_recv(), 0);  // exactly full: nothing lost
  for (int i = 64; i < 66; ++i) tx.send(i);
  // Values 0 to 65 have been sent and the ring keeps 2 to 65. The receiver had read 0 and stood at
  // position 1, so just value 1 is lost.
  EXPECT_EQ(rx.try_recv().error(), BroadcastError::lag(1));
  EXPECT_EQ(*rx.try_recv(), 2);
}

TEST(Broadcast, EachReceiverHasItsOwnPositionAndSeesOnlyLaterValues) {
  auto tx = broadcast<std::string>(8);
  // Without a receiver nothing is stored and the sequence number stays at 0, so early starts at 0
  // and late, subscribing after one stored value, at 1.
  EXPECT_EQ(tx.send("unheard"), 0u);  // nobody listening is no error
  auto early = tx.subscribe();
  tx.send("a");
  auto late = tx.subscribe();
  tx.send("b");
  EXPECT_EQ(*early.try_recv(), "a");
  EXPECT_EQ(*early.try_recv(), "b");
  EXPECT_EQ(*late.try_recv(), "b");
  EXPECT_TRUE(late.try_recv().error().is_empty());
  auto again = late.resubscribe();
  EXPECT_TRUE(again.try_recv().error().is_empty());
}

TEST(Broadcast, ClosesWhenTheLastSenderGoesAfterTheRestIsRead) {
  TestRuntime rt;
  auto tx = broadcast<int>();
  auto rx = tx.subscribe();
  // The copy raises the sender count to 2, so dropping tx leaves the channel open until tx2 goes
  // as well.
  auto tx2 = tx;
  tx.send(1);
  { auto gone = std::move(tx); }
  tx2.send(2);
  std::vector<int> got;
  bool closed = false;
  // The lambda captures nothing and takes its state as parameters: the closure is a temporary that
  // dies with this statement, while the coroutine frame, which holds the parameters, runs on. The
  // referenced locals must outlive the task.
  auto reader = rt.spawn([](BroadcastReceiver<int>& rx, std::vector<int>& got, bool& closed) -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await rx.recv();
      if (r) {
        got.push_back(*r);
      } else if (r.error().closed) {
        closed = true;
        co_return;
      }
    }
  }(rx, got, closed));
  rt.run_until_idle();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  // Both values are read, but one sender is left, so recv() waits instead of reporting closure.
  EXPECT_FALSE(closed);
  { auto gone = std::move(tx2); }
  rt.run_until_idle();
  EXPECT_TRUE(closed);
}

// --- watch -----------------------------------------------------------------------

TEST(Watch, ReceiverSeesOnlyTheLatestValue) {
  TestRuntime rt;
  auto [tx, rx] = watch<int>(0);
  std::vector<int> seen;
  auto reader = rt.spawn([](WatchReceiver<int>& rx, std::vector<int>& seen) -> asio::awaitable<void> {
    while (co_await rx.changed()) seen.push_back(rx.get());
  }(rx, seen));
  rt.run_until_idle();
  EXPECT_TRUE(seen.empty());  // the initial value counts as seen
  // The reader does not run between these three sends, so it finds a single change with the latest
  // value, 3.
  tx.send(1);
  tx.send(2);
  tx.send(3);
  rt.run_until_idle();
  EXPECT_EQ(seen, (std::vector<int>{3}));
  tx.send(4);
  rt.run_until_idle();
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
  { auto gone = std::move(tx); }
  rt.run_until_idle();
  EXPECT_TRUE(reader.is_finished());
}

TEST(Watch, ChangeBeforeClosureIsStillReported) {
  auto [tx, rx] = watch<std::string>("a");
  auto other = tx.subscribe();
  tx.send("b");
  { auto gone = std::move(tx); }
  // An unseen change takes precedence over closure: the first call answers true and consumes the
  // change, the second finds nothing new and answers false.
  EXPECT_EQ(rx.try_select(), std::optional<bool>(true));
  EXPECT_EQ(rx.get(), "b");
  EXPECT_EQ(rx.try_select(), std::optional<bool>(false));
  // What has been seen is tracked per receiver, so the change rx consumed is still new to other.
  EXPECT_TRUE(other.has_changed());
  EXPECT_EQ(other.get_and_update(), "b");
  EXPECT_FALSE(other.has_changed());
}

// --- queue -----------------------------------------------------------------------

TEST(Queue, DeliversInOrderAndReportsClosureToTheReceiver) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<std::unique_ptr<int>>();
  auto tx2 = tx;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(i)));
  { auto gone = std::move(tx); }
  std::vector<int> got;
  // tx2 is taken by value so that the coroutine itself owns the last sender and can close the
  // queue midway. The value 3, sent just before that, must still arrive ahead of the closure.
  bool closed = rt.block_on([](QueueReceiver<std::unique_ptr<int>>& rx, QueueSender<std::unique_ptr<int>> tx2,
                               std::vector<int>& got) -> asio::awaitable<bool> {
    // The first star opens recv()'s result, the second the unique_ptr; a move-only type shows that
    // values are moved through the queue.
    for (int i = 0; i < 3; ++i) got.push_back(**co_await rx.recv());
    tx2.send(std::make_unique<int>(3));
    { auto gone = std::move(tx2); }  // the last sender
    got.push_back(**co_await rx.recv());
    co_return !(co_await rx.recv()).has_value();
  }(rx, std::move(tx2), got));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(closed);
  EXPECT_EQ(rx.try_recv().error(), QueueError::Closed);
}

TEST(Queue, ReportsClosureToSendersWhenTheReceiverGoes) {
  auto [tx, rx] = unbounded_queue<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send("lost");
  ASSERT_FALSE(r.has_value());
  // The error carries the undelivered value back to the sender.
  EXPECT_EQ(r.error().value, "lost");
}

TEST(Queue, ReceiverWaitsUntilAValueComesFromAnotherThread) {
  Runtime runtime({.worker_threads = 2});
  auto [tx, rx] = unbounded_queue<int>();
  // The thread's closure owns the only sender. It is destroyed when the thread ends, which closes
  // the queue and lets the receiving loop finish; a sender kept in the test would leave that loop
  // waiting.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  auto sum = runtime.block_on([](QueueReceiver<int> rx) -> asio::awaitable<long> {
    long total = 0;
    while (auto v = co_await rx.recv()) total += *v;
    co_return total;
  }(std::move(rx)));
  producer.join();
  ASSERT_TRUE(sum.has_value());
  // The sum of 0 to 999 is 499500, so a lost or repeated value would show.
  EXPECT_EQ(*sum, 999L * 1000 / 2);
}

// --- mutex -----------------------------------------------------------------------

TEST(AsyncMutex, WaitersGetTheLockInFifoOrder) {
  TestRuntime rt;
  Mutex<std::vector<int>> mutex;
  std::optional<MutexGuard<std::vector<int>>> first = mutex.try_lock();
  ASSERT_TRUE(first);
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(rt.spawn([](Mutex<std::vector<int>>& m, Clock& clock, int i) -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      guard->push_back(i);
      co_await clock.sleep_for(1s);  // held across a wait
    }(mutex, rt.clock(), i)));
    rt.run_until_idle();  // each queues in spawn order
  }
  EXPECT_FALSE(mutex.try_lock());  // no barging past the queue
  first.reset();
  // The five tasks hold the lock for 1 s each, one after another, which takes 5 s in total; 10 s
  // leaves room for them to finish.
  rt.advance(10s);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueAndTheLockIsNotLost) {
  TestRuntime rt;
  Mutex<int> mutex;
  auto held = mutex.try_lock();
  auto waiter = [](Mutex<int>& m, int value) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    *guard = value;
  };
  auto a = rt.spawn(waiter(mutex, 1));
  auto b = rt.spawn(waiter(mutex, 2));
  rt.run_until_idle();
  // The abort is run to completion before the unlock, so lock() has already erased this waiter
  // from the queue and the release goes straight to b.
  a.abort();
  rt.run_until_idle();
  held.reset();
  rt.run_until_idle();
  EXPECT_TRUE(b.is_finished());
  EXPECT_FALSE(mutex.is_locked());
  // A value of 2 shows that b got the lock and wrote. The temporary guard lets go again at the end
  // of the statement.
  EXPECT_EQ(**mutex.try_lock(), 2);
}

TEST(AsyncMutex, AbortRightAfterTheHandOverPassesTheLockOn) {
  TestRuntime rt;
  Mutex<int> mutex;
  auto held = mutex.try_lock();
  auto waiter = [](Mutex<int>& m, int value) -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    *guard = value;
  };
  auto a = rt.spawn(waiter(mutex, 1));
  auto b = rt.spawn(waiter(mutex, 2));
  rt.run_until_idle();
  // The abort fires `a`'s wait first; the unlock then hands the lock to `a`
  // before `a` has run, so `a` must pass it on while it unwinds.
  a.abort();
  asio::post(rt.executor(), [&held] { held.reset(); });
  rt.run_until_idle();
  // Although a was granted the lock, its wait ends by exception. The catch branch in lock() sees
  // granted set and calls release(), which hands the lock to b.
  EXPECT_EQ(a.try_join()->error().kind, TaskError::Kind::Aborted);
  EXPECT_TRUE(b.is_finished());
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_EQ(**mutex.try_lock(), 2);
}

// --- blocking pool ---------------------------------------------------------------

TEST(BlockingPool, RunsOffTheRuntimeAndAnswersTheResult) {
  TestRuntime rt;
  const auto caller = std::this_thread::get_id();
  // Capturing by reference works here, as block_on() finishes the coroutine before the temporary
  // closure dies at the end of the statement.
  auto [value, worker] = rt.block_on([&]() -> asio::awaitable<std::pair<int, std::thread::id>> {
    // The function captures nothing, so it can be written inside the co_await expression without
    // being named first.
    co_return co_await rt.blocking_pool().run([] {
      std::this_thread::sleep_for(10ms);
      return std::pair{7, std::this_thread::get_id()};
    });
  }());
  EXPECT_EQ(value, 7);
  EXPECT_NE(worker, caller);
}

TEST(BlockingPool, VirtualTimeStandsStillWhileAFunctionRuns) {
  TestRuntime rt;
  const Instant start = rt.clock().now();
  rt.block_on([&]() -> asio::awaitable<void> {
    // This sleeper gives the virtual clock a deadline to jump to. The pool being busy must hold
    // that jump back, or now() would read start + 1 h below.
    auto sleeper = spawn(rt.executor(), rt.clock().sleep_for(1h));
    co_await rt.blocking_pool().run([] { std::this_thread::sleep_for(20ms); });
    EXPECT_EQ(rt.clock().now(), start);
  }());
}

TEST(BlockingPool, ExceptionsReachTheAwaiter) {
  TestRuntime rt;
  EXPECT_THROW(rt.block_on([&]() -> asio::awaitable<void> {
    // The explicit int matters: a lambda that only throws would be deduced as returning void and
    // take the other branch of run(). The exception is caught on the pool's thread, stored in the
    // job and rethrown by run() in the awaiting task.
    co_await rt.blocking_pool().run([]() -> int { throw std::runtime_error("disk on fire"); });
  }()),
               std::runtime_error);
}

}  // namespace
}  // namespace quillmost::async
