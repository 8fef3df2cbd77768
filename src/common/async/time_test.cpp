/*
 * Checks sleeping, periodic ticks and time-outs, mostly on virtual time that moves without real
 * waiting, so that durations can be compared exactly. A test either drives one coroutine with
 * block_on, or spawns tasks and moves the clock by hand with advance, then compares readings with
 * the start instant. One test runs on the real steady clock and can therefore only bound the
 * elapsed time. Several time-out tests share slow_answer, whose counter shows whether the
 * operation's coroutine has unwound.
 */
#include "common/async/async.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quillmost::async {
namespace {

using namespace std::chrono_literals;

Duration since(const Clock& clock, Instant start) { return clock.now() - start; }

TEST(VirtualClock, SixHundredSecondBackOffRunsInstantly) {
  TestRuntime rt;
  const Instant start = rt.clock().now();
  const auto wall_start = std::chrono::steady_clock::now();
  std::vector<Duration> wakes;
  // The coroutine reaches its captures through this temporary closure, which lives until the end
  // of the full expression; block_on returns before that.
  rt.block_on([&]() -> asio::awaitable<void> {
    Duration delay = 500ms;
    // The delays are 0.5 s, 1 s, 2 s and so on up to 512 s at attempt 10, then 600 s for the other
    // 14: 9423.5 s of virtual time in all, against the 5 s of real time allowed below.
    for (int attempt = 0; attempt < 25; ++attempt) {
      co_await rt.clock().sleep_for(delay);
      wakes.push_back(since(rt.clock(), start));
      delay = std::min<Duration>(delay * 2, 600s);
    }
  }());
  EXPECT_LT(std::chrono::steady_clock::now() - wall_start, 5s);
  ASSERT_EQ(wakes.size(), 25u);
  EXPECT_EQ(wakes[0], 500ms);
  // Wake times add up: 500 ms plus the second delay of 1 s.
  EXPECT_EQ(wakes[1], 1500ms);
  EXPECT_EQ(wakes[24] - wakes[23], 600s);
}

TEST(VirtualClock, SleepersWakeInDeadlineOrderAtTheirDeadline) {
  TestRuntime rt;
  const Instant start = rt.clock().now();
  std::vector<std::pair<int, Duration>> order;
  auto sleeper = [](Clock& clock, Duration d, int id, Instant start,
                    std::vector<std::pair<int, Duration>>& order) -> asio::awaitable<void> {
    co_await clock.sleep_for(d);
    order.emplace_back(id, clock.now() - start);
  };
  auto a = rt.spawn(sleeper(rt.clock(), 5s, 1, start, order));
  auto b = rt.spawn(sleeper(rt.clock(), 2s, 2, start, order));
  auto c = rt.spawn(sleeper(rt.clock(), 5s, 3, start, order));
  // Lets the three tasks run up to their sleeps while the clock still stands at `start`, so their
  // deadlines lie 5 s, 2 s and 5 s after it.
  rt.run_until_idle();
  rt.advance(1s);
  EXPECT_TRUE(order.empty());
  // One step to 11 s jumps over both deadlines, yet each sleeper must read its own deadline and
  // not 11 s. The tie at 5 s is settled by spawn order, 1 before 3.
  rt.advance(10s);
  EXPECT_EQ(order, (std::vector<std::pair<int, Duration>>{{2, 2s}, {1, 5s}, {3, 5s}}));
}

TEST(SteadyClock, SleepsForRealAndCancelsItsTimer) {
  Runtime runtime({.worker_threads = 2});
  auto& clock = runtime.clock();
  auto result = runtime.block_on([](Clock& clock) -> asio::awaitable<Duration> {
    const Instant start = clock.now();
    co_await clock.sleep_for(20ms);
    auto limited = co_await with_timeout(clock, 10ms, clock.sleep_for(10s));
    EXPECT_FALSE(limited.has_value());
    co_return clock.now() - start;
  }(clock));
  ASSERT_TRUE(result.has_value());
  // 20 ms of sleep plus the 10 ms limit. The upper bound lies well under the 10 s sleep, so it
  // would fail if the time-out waited for that sleep to end.
  EXPECT_GE(*result, 30ms);
  EXPECT_LT(*result, 5s);
}

// --- interval -----------------------------------------------------------------

TEST(Interval, FirstTickIsImmediateThenEveryPeriod) {
  TestRuntime rt;
  const Instant start = rt.clock().now();
  std::vector<Duration> ticks;
  rt.block_on([&]() -> asio::awaitable<void> {
    Interval probe(rt.clock(), 2s);
    for (int i = 0; i < 4; ++i) {
      const Instant due = co_await probe.tick();
      EXPECT_EQ(due, rt.clock().now());
      ticks.push_back(since(rt.clock(), start));
    }
  }());
  EXPECT_EQ(ticks, (std::vector<Duration>{0s, 2s, 4s, 6s}));
}

TEST(Interval, LateTickDelaysTheNextOneAFullPeriod) {
  VirtualClock clock;
  const Instant start = clock.now();
  Interval interval(clock, 2s);
  EXPECT_EQ(interval.try_tick(), start);
  clock.advance(2s + 4ms);  // within tolerance: keeps the rhythm
  EXPECT_EQ(interval.try_tick(), start + 2s);
  // The next tick is counted from the due instant (2 s + 2 s), not from the 4 ms late call.
  EXPECT_EQ(interval.next_due(), start + 4s);
  clock.advance_to(start + 9s);  // missed the ticks at 4, 6 and 8 s
  // Answers the instant that was due, although the clock reads 9 s. The next one is counted from
  // the clock this time: 9 s + 2 s = 11 s.
  EXPECT_EQ(interval.try_tick(), start + 4s);
  EXPECT_FALSE(interval.try_tick());  // no burst to catch up
  EXPECT_EQ(interval.next_due(), start + 11s);
}

// --- time-outs -----------------------------------------------------------------

asio::awaitable<int> slow_answer(Clock& clock, Duration d, std::shared_ptr<int> destroyed) {
  // Lives in the coroutine's frame, so its destructor adds one whether the sleep ends normally or
  // is cancelled. A coroutine that never started would leave the count at 0.
  struct Tracker {
    std::shared_ptr<int> d;
    ~Tracker() { ++*d; }
  } tracker{std::move(destroyed)};
  co_await clock.sleep_for(d);
  co_return 5;
}

TEST(WithTimeout, AnswersInTimeOrTimesOutAndCancelsTheOperation) {
  struct Case {
    Duration work;
    Duration limit;
    bool answered;
    Duration elapsed;
  };
  const Case cases[] = {
      {500ms, 1s, true, 500ms},
      {1s, 1s, true, 1s},  // the operation and the limit end together: the answer is kept
      {5s, 1s, false, 1s},
      {0s, 1s, true, 0s},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    const Instant start = rt.clock().now();
    auto destroyed = std::make_shared<int>(0);
    auto r = rt.block_on(with_timeout(rt.clock(), c.limit, slow_answer(rt.clock(), c.work, destroyed)));
    EXPECT_EQ(r.has_value(), c.answered) << c.work.count();
    if (r) {
      EXPECT_EQ(*r, 5);
    }
    EXPECT_EQ(since(rt.clock(), start), c.elapsed) << c.work.count();
    EXPECT_EQ(*destroyed, 1) << "the operation has unwound before with_timeout returns";
    // Whichever side ends first, the other's deadline must be withdrawn too, or it would still be
    // counted here.
    EXPECT_EQ(rt.clock().sleepers(), 0u);
  }
}

TEST(WithTimeout, UnrepresentableLimitMeansNoLimit) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto r = rt.block_on(with_timeout(rt.clock(), Duration::max(), slow_answer(rt.clock(), 3s, destroyed)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 5);
}

TEST(WithTimeout, EndlessSleepIsCutByTheLimit) {
  TestRuntime rt;
  const Instant start = rt.clock().now();
  auto r = rt.block_on(with_timeout(rt.clock(), 1s, rt.clock().sleep_for(Duration::max())));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(since(rt.clock(), start), 1s);
}

TEST(WithTimeout, AbortingTheCallerCancelsTheOperation) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto task = rt.spawn(with_timeout(rt.clock(), 10s, slow_answer(rt.clock(), 100s, destroyed)));
  // At 1 s neither the 10 s limit nor the 100 s sleep is due, so only the abort can end the
  // operation. run_until_idle then lets the unwinding run before the counter is read.
  rt.advance(1s);
  task.abort();
  rt.run_until_idle();
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(task.try_join()->error().kind, TaskError::Kind::Aborted);
  EXPECT_EQ(rt.clock().sleepers(), 0u);
}

TEST(WithTimeout, AValueTakenByTheOperationIsNotLost) {
  // A receive that completes just as the limit fires keeps its value.
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<int>();
  // Nothing has been sent yet, so this receive is cancelled by its limit. The 9 sent afterwards
  // must reach the second receive and not vanish into the abandoned wait.
  auto first = rt.block_on(with_timeout(rt.clock(), 1s, rx.recv()));
  EXPECT_FALSE(first.has_value());
  tx.send(9);
  auto second = rt.block_on(with_timeout(rt.clock(), 1s, rx.recv()));
  ASSERT_TRUE(second.has_value());
  // The outer layer comes from with_timeout, the inner one from the receive itself.
  EXPECT_EQ(**second, 9);
}

TEST(TestRuntime, ReportsAStallInsteadOfHanging) {
  TestRuntime rt({.stall_limit = std::chrono::milliseconds(50)});
  auto [tx, rx] = unbounded_queue<int>();
  // `tx` is still in scope, so the queue is open but nobody sends, and no sleeper is due that
  // virtual time could move on to.
  EXPECT_THROW(rt.block_on(rx.recv()), std::runtime_error);
}

}  // namespace
}  // namespace quillmost::async
