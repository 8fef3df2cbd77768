/*
 * Checks how select picks among queues, watches, broadcasts, intervals, deadlines and tasks, and
 * what becomes of the inputs it does not pick. The tests fill channels, await a select inside a
 * TestRuntime, then look at index(), the winner's place in the argument list, and at what is left
 * in the inputs. Time is the runtime's own clock, so waits of seconds can be compared exactly. A
 * closed queue counts as ready and answers an empty optional, which is also how the control loop
 * at the end is stopped.
 */
#include "common/async/async.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quillmost::async {
namespace {

using namespace std::chrono_literals;

TEST(Select, TwoAlwaysReadyInputsAreBothServed) {
  TestRuntime rt;
  auto [tx_a, rx_a] = unbounded_queue<int>();
  auto [tx_b, rx_b] = unbounded_queue<int>();
  // A thousand values per side keep both queues ready through all 1000 rounds, whichever side
  // wins.
  for (int i = 0; i < 1000; ++i) {
    tx_a.send(i);
    tx_b.send(i);
  }
  std::array<int, 2> wins{};
  rt.block_on([&]() -> asio::awaitable<void> {
    for (int round = 0; round < 1000; ++round) {
      auto r = co_await select(rx_a, rx_b);
      ++wins[r.index()];
    }
  }());
  // Each side has a fair chance every round: far from starved.
  EXPECT_GT(wins[0], 350);
  // An independent even pick would give about 500 wins with a deviation near 16, so 350 leaves
  // ample room against chance failures.
  EXPECT_GT(wins[1], 350);
  // Nothing was lost: every value not taken is still queued, in order.
  EXPECT_EQ(rx_a.size() + rx_b.size(), 1000u);
  // Values equal their position: 480 wins take 0 to 479 and leave 480 in front.
  EXPECT_EQ(*rx_a.try_recv(), wins[0]);
  EXPECT_EQ(*rx_b.try_recv(), wins[1]);
}

TEST(Select, BiasedLooksInTheGivenOrder) {
  TestRuntime rt;
  auto [stop_tx, stop_rx] = watch<bool>(false);
  auto [tx, rx] = unbounded_queue<int>();
  tx.send(1);
  stop_tx.send(true);
  auto r = rt.block_on(select_biased(stop_rx, rx));
  EXPECT_EQ(r.index(), 0u);
  EXPECT_TRUE(std::get<0>(r));
  EXPECT_EQ(rx.size(), 1u);
}

TEST(Select, LosingBranchesKeepTheirValues) {
  // Every kind of input is ready; whichever wins, the others lose nothing.
  TestRuntime rt;
  for (int round = 0; round < 50; ++round) {
    auto [qtx, qrx] = unbounded_queue<int>();
    auto btx = broadcast<int>();
    auto brx = btx.subscribe();
    auto [wtx, wrx] = watch<int>(0);
    Interval interval(rt.clock(), 1s);
    qtx.send(1);
    btx.send(2);
    wtx.send(3);
    int taken = 0;
    rt.block_on([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 4; ++i) {
        // The three channels hold one value each and the interval's first tick is due at
        // construction, so four rounds have four answers. If a loser dropped its value, a later
        // round would find nothing ready and fall through to the deadline, index 4.
        auto r = co_await select(qrx, brx, wrx, interval, deadline(rt.clock(), rt.clock().now() + 1h));
        EXPECT_NE(r.index(), 4u) << "the far deadline never wins while others are ready";
        ++taken;
      }
    }());
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(qrx.try_recv().error(), QueueError::Empty);
    EXPECT_TRUE(brx.try_recv().error().is_empty());
    EXPECT_FALSE(wrx.has_changed());
    EXPECT_FALSE(interval.try_tick());
  }
}

TEST(Select, WaitsForTheFirstInputThatBecomesReady) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<std::string>();
  // The coroutine outlives this temporary lambda, so what it needs comes in as parameters, not
  // captures.
  auto sender = rt.spawn([](Clock& clock, QueueSender<std::string> tx) -> asio::awaitable<void> {
    co_await clock.sleep_for(3s);
    tx.send("late");
  }(rt.clock(), tx));
  const Instant start = rt.clock().now();
  auto r = rt.block_on(select(rx, deadline(rt.clock(), start + 5s)));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r), std::optional<std::string>("late"));
  EXPECT_EQ(rt.clock().now() - start, 3s);
  // And the deadline when nothing comes.
  auto timed = rt.block_on(select(rx, deadline(rt.clock(), start + 5s)));
  // The outer tx still holds the queue open; a closed queue would have won at once as index 0.
  EXPECT_EQ(timed.index(), 1u);
  EXPECT_EQ(rt.clock().now() - start, 5s);
  EXPECT_EQ(rt.clock().sleepers(), 0u);
}

TEST(Select, DisabledBranchesAreIgnoredAndClosureIsAnAnswer) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<int>();
  auto [wtx, wrx] = watch<int>(0);
  // Makes the watch ready, so only enabled_if keeps it from winning.
  wtx.send(1);
  { auto gone = std::move(tx); }
  auto r = rt.block_on(select(rx, enabled_if(false, wrx)));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_FALSE(std::get<0>(r).has_value());  // closed
  EXPECT_TRUE(wrx.has_changed());            // the disabled branch kept its change
}

TEST(Select, CancellingASelectTakesNothing) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<int>();
  auto waiting = rt.spawn([](QueueReceiver<int>& rx, Clock& clock) -> asio::awaitable<void> {
    (void)co_await select(rx, deadline(clock, clock.now() + 10s));
  }(rx, rt.clock()));
  // Parks the task inside its select, so that the abort meets a wait.
  rt.run_until_idle();
  // The abort is on its way when the value wakes the select; the task is
  // cancelled before it runs again and must leave the value queued.
  waiting.abort();
  tx.send(4);
  rt.run_until_idle();
  auto joined = waiting.try_join();
  ASSERT_TRUE(joined && !joined->has_value());
  EXPECT_EQ(joined->error().kind, TaskError::Kind::Aborted);
  EXPECT_EQ(rx.try_recv(), 4);
}

TEST(Select, TaskResultsAreInputsToo) {
  TestRuntime rt;
  auto worker = rt.spawn([](Clock& clock) -> asio::awaitable<int> {
    co_await clock.sleep_for(2s);
    co_return 11;
  }(rt.clock()));
  auto [tx, rx] = unbounded_queue<int>();
  // Winning takes the task's result through try_select; tx is still alive and sends nothing, so
  // the queue cannot win.
  auto r = rt.block_on(select(worker, rx));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r), Task<int>::value_type(11));
}

// The shape of a device control loop: an event queue, a demand watch enabled
// only while a link is held, and a deadline.
TEST(Select, ControlLoopShape) {
  TestRuntime rt;
  auto [events_tx, events_rx] = unbounded_queue<std::string>();
  auto [demand_tx, demand_rx] = watch<int>(0);
  std::vector<std::string> log;
  auto loop = rt.spawn([](QueueReceiver<std::string>& events, WatchReceiver<int>& demand, Clock& clock,
                          std::vector<std::string>& log) -> asio::awaitable<void> {
    bool link = false;
    for (;;) {
      // Computed anew each pass, so an event or a demand change restarts the second.
      const Instant next = clock.now() + 1s;
      auto r = co_await select(events, enabled_if(link, demand), enabled_if(link, deadline(clock, next)));
      switch (r.index()) {
        case 0: {
          auto& e = std::get<0>(r);
          if (!e) co_return;
          link = *e == "up";
          log.push_back(*e);
          break;
        }
        case 1:
          if (!std::get<1>(r)) co_return;
          log.push_back("demand " + std::to_string(demand.get()));
          break;
        case 2:
          log.push_back("tick");
          break;
      }
    }
  }(events_rx, demand_rx, rt.clock(), log));
  // Sent while its branch is disabled, the change stays pending and is answered in the first pass
  // after "up".
  demand_tx.send(100);
  rt.advance(5s);
  EXPECT_TRUE(log.empty()) << "no demand and no deadline without a link";
  events_tx.send("up");
  rt.run_until_idle();
  rt.advance(1s);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "up");
  EXPECT_EQ(log[1], "demand 100");
  EXPECT_EQ(log[2], "tick");
  { auto gone = std::move(events_tx); }
  rt.run_until_idle();
  EXPECT_TRUE(loop.is_finished());
}

}  // namespace
}  // namespace quillmost::async
