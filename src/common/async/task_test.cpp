/*
 * Follows tasks through joining, aborting, detaching and failing, then checks how QUILLMOST_CO_TRY
 * leaves a coroutine early. Most task tests run sleep_then and read two shared counters: one rises
 * when the coroutine's frame unwinds, the other only when its sleep ended normally. An aborted
 * task therefore shows as destroyed but not resumed. Aborts are posted to the task's strand, so a
 * test must run the runtime before it looks at their effect.
 */
#include "common/async/async.hpp"
#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace quillmost::async {
namespace {

using namespace std::chrono_literals;

// Counts destructions, to see a task's frame unwind.
struct Tracker {
  std::shared_ptr<int> destroyed;
  explicit Tracker(std::shared_ptr<int> d) : destroyed(std::move(d)) {}
  // The move empties the source's pointer, so a moved-from tracker is not counted.
  Tracker(Tracker&& o) noexcept : destroyed(std::move(o.destroyed)) {}
  ~Tracker() {
    if (destroyed) ++*destroyed;
  }
};

// Sleeps, then answers `value`. The tracker is built only once the body runs, and it goes with the
// frame on a normal end and on a cancelled sleep alike.
asio::awaitable<int> sleep_then(Clock& clock, Duration d, int value, std::shared_ptr<int> destroyed,
                                std::shared_ptr<int> resumed) {
  Tracker tracker(std::move(destroyed));
  co_await clock.sleep_for(d);
  // A cancelled sleep throws past this line, so the count stays as it was.
  ++*resumed;
  co_return value;
}

TEST(Task, JoinAnswersTheResult) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  const int v = rt.block_on([&]() -> asio::awaitable<int> {
    auto task = spawn(rt.executor(), sleep_then(rt.clock(), 5s, 42, destroyed, resumed));
    auto r = co_await task.join();
    // value() throws if the task was aborted or failed, so neither can pass for a result.
    co_return r.value();
  }());
  EXPECT_EQ(v, 42);
  EXPECT_EQ(*resumed, 1);
  EXPECT_EQ(*destroyed, 1);
}

TEST(Task, DroppingTheHandleAbortsAndRunsDestructors) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  {
    auto task = rt.spawn(sleep_then(rt.clock(), 10s, 1, destroyed, resumed));
    // Lets the task reach its sleep, so that dropping the handle cancels a wait in progress.
    rt.run_until_idle();
    EXPECT_EQ(rt.clock().sleepers(), 1u);
    EXPECT_EQ(*destroyed, 0);
  }
  rt.run_until_idle();
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(rt.clock().sleepers(), 0u);  // its sleep was withdrawn
  // Goes past the 10 s at which the sleep would have ended, to show that nothing resumes the body
  // later.
  rt.advance(20s);
  EXPECT_EQ(*resumed, 0);
}

TEST(Task, AbortedTaskJoinsAsAborted) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  auto result = rt.block_on([&]() -> asio::awaitable<Task<int>::value_type> {
    auto task = spawn(rt.executor(), sleep_then(rt.clock(), 10s, 1, destroyed, resumed));
    // Gives the task time to enter its own sleep before the abort.
    co_await rt.clock().sleep_for(1s);
    task.abort();
    co_return co_await task.join();
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskError::Kind::Aborted);
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(*resumed, 0);
}

TEST(Task, AbortBeforeTheFirstRunStopsAtTheFirstWait) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  { auto task = rt.spawn(sleep_then(rt.clock(), 1s, 1, destroyed, resumed)); }
  rt.advance(5s);
  EXPECT_EQ(*resumed, 0);
  // The tracker is made inside the body, so a count of 1 shows that the body did start and then
  // unwound at its sleep.
  EXPECT_EQ(*destroyed, 1);
}

TEST(Task, DetachedTaskRunsToItsEnd) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  // Without detach() the temporary handle would abort the task at the end of this statement.
  rt.spawn(sleep_then(rt.clock(), 3s, 1, destroyed, resumed)).detach();
  rt.advance(3s);
  EXPECT_EQ(*resumed, 1);
}

TEST(Task, AnExceptionBecomesFailed) {
  TestRuntime rt;
  auto result = rt.block_on([&]() -> asio::awaitable<Task<void>::value_type> {
    auto task = spawn(rt.executor(), []() -> asio::awaitable<void> {
      throw std::runtime_error("boom");
      // Never reached, but it makes the lambda a coroutine: the throw then happens when the task
      // runs, not while spawn's argument is built.
      co_return;
    }());
    co_return co_await task.join();
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskError::Kind::Failed);
  EXPECT_EQ(result.error().message(), "the task failed: boom");
}

TEST(Task, AbortingAParentAbortsTheChildItAwaits) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  auto parent = rt.spawn([](Executor ex, Clock& clock, std::shared_ptr<int> d, std::shared_ptr<int> r)
                             -> asio::awaitable<void> {
    // The child's handle lives in the parent's frame. Aborting the parent cancels its join, the
    // frame unwinds, and the handle's destructor aborts the child.
    auto child = spawn(ex, sleep_then(clock, 100s, 1, d, r));
    (void)co_await child.join();
  }(rt.executor(), rt.clock(), destroyed, resumed));
  rt.advance(1s);
  parent.abort();
  rt.advance(200s);
  EXPECT_EQ(*destroyed, 1);
  EXPECT_EQ(*resumed, 0);
  EXPECT_TRUE(parent.is_finished());
}

TEST(TaskSet, DestroyingTheSetAbortsEveryTask) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  {
    TaskSet set;
    // The returned AbortHandle can be ignored, as dropping it does not abort; the set keeps the
    // task.
    for (int i = 0; i < 3; ++i) set.spawn(rt.executor(), sleep_then(rt.clock(), 10s, i, destroyed, resumed));
    rt.run_until_idle();
    EXPECT_EQ(set.size(), 3u);
  }
  rt.advance(20s);
  EXPECT_EQ(*destroyed, 3);
  EXPECT_EQ(*resumed, 0);
}

TEST(TaskSet, ShutdownWaitsUntilEveryTaskHasUnwound) {
  TestRuntime rt;
  auto destroyed = std::make_shared<int>(0);
  auto resumed = std::make_shared<int>(0);
  TaskSet set;
  set.spawn(rt.executor(), sleep_then(rt.clock(), 10s, 0, destroyed, resumed));
  // Ends at 1 s, before the shutdown at 2 s, so it is the one task that resumes; the 10 s one is
  // aborted.
  set.spawn(rt.executor(), sleep_then(rt.clock(), 1s, 0, destroyed, resumed));
  rt.block_on([&]() -> asio::awaitable<void> {
    co_await rt.clock().sleep_for(2s);
    co_await set.shutdown();
    // Checked right after the await, so it is shutdown itself that waited for the unwinding.
    EXPECT_EQ(*destroyed, 2);
  }());
  EXPECT_EQ(*resumed, 1);
  EXPECT_TRUE(set.empty());
}

// QUILLMOST_CO_TRY: a coroutine goes on with the value after an await, or
// ends with the error (converted to its own) and runs nothing after it.
struct StepError {
  std::string text;
  std::string message() const { return text; }
};
// The prefix added by the conversion shows in the text, so the cases can tell a converted error
// from a bare one.
struct RunError {
  RunError(StepError e) : text("the run stopped: " + e.text) {}  // NOLINT: converts on purpose
  std::string text;
  std::string message() const { return text; }
};

asio::awaitable<std::expected<int, StepError>> step(Clock& clock, int value) {
  co_await clock.sleep_for(1s);
  if (value < 0) co_return std::unexpected(StepError{"step " + std::to_string(value) + " failed"});
  co_return value;
}

asio::awaitable<std::expected<void, StepError>> check(Clock& clock, bool ok) {
  co_await clock.sleep_for(1s);
  if (!ok) co_return std::unexpected(StepError{"the check failed"});
  co_return std::expected<void, StepError>{};
}

// `steps` counts the awaits that were passed. With 2, false, 40 the first step answers 2 and steps
// becomes 1; the check then fails, the second step is never started, and steps stays 1.
asio::awaitable<std::expected<int, RunError>> run(Clock& clock, int first, bool ok, int second, int& steps) {
  QUILLMOST_CO_TRY(a, co_await step(clock, first));
  ++steps;
  QUILLMOST_CO_TRY_VOID(co_await check(clock, ok));
  ++steps;
  QUILLMOST_CO_TRY(b, co_await step(clock, second));
  ++steps;
  co_return a + b;
}

TEST(CoTry, GoesOnWithTheValueOrEndsWithTheError) {
  struct Case {
    int first;
    bool ok;
    int second;
    // The expected sum, or the text of the expected RunError.
    std::expected<int, std::string> answer;
    int steps;
  };
  const Case cases[] = {
      {2, true, 40, 42, 3},
      {-1, true, 40, std::unexpected("the run stopped: step -1 failed"), 0},
      {2, false, 40, std::unexpected("the run stopped: the check failed"), 1},
      {2, true, -7, std::unexpected("the run stopped: step -7 failed"), 2},
  };
  for (const Case& c : cases) {
    TestRuntime rt;
    int steps = 0;
    auto answer = rt.block_on(run(rt.clock(), c.first, c.ok, c.second, steps));
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text, c.answer.error());
    }
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace quillmost::async
