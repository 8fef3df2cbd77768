/*
 * Checks the dispatcher against a real runtime: exact names, inline answers on the caller's
 * thread, runtime answers in any order, and failures or dropped tasks that still come back as
 * outcomes. The fixture's call() turns the responder into a future, so a test blocks on get()
 * until the answer arrives, and error_of() reduces an outcome to text for comparison. Each test
 * builds its own table and moves it into a Dispatcher. The shutdown test does without the fixture,
 * because it has to destroy the runtime while a task is pending.
 */
#include "shell/dispatcher.hpp"

#include "common/async/runtime.hpp"
#include "common/errors.hpp"
#include "common/log.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillmost::shell {
namespace {

using namespace std::chrono_literals;

struct PageLostFlag {
  bool lost = true;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_(hub_, runtime_.executor()) {}

  std::future<Outcome> call(Dispatcher& d, Call call) {
    // The promise is shared because std::function needs a copyable callable and Dispatcher::invoke
    // copies the responder, while a bare std::promise can only be moved.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    d.invoke(std::move(call), [promise](Outcome o) { promise->set_value(std::move(o)); });
    return future;
  }

  // `body` must be valid JSON text, since both results are dereferenced directly.
  static Call args(std::string name, std::string_view body = "{}") {
    return Call::with_json(std::move(name), *json::from_value(*json::parse_value(body)));
  }

  static std::string error_of(std::future<Outcome> f) {
    auto o = f.get();
    return o ? "<success>" : o.error().message();
  }

  // Declared before app_, whose constructor takes the hub and the runtime's executor; members are
  // built in this order.
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  EventHub hub_;
  AppHandle app_;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  CommandTable table;
  table.add_task("shift", [](AppHandle&, Call) -> asio::awaitable<Outcome> { co_return nlohmann::json("ok"); });
  Dispatcher d(std::move(table), app_);
  // Another case, a trailing space, a prefix, a longer name and the empty name must each miss.
  for (const char* name : {"Shift", "shift ", "shif", "shifts", ""}) {
    EXPECT_EQ(error_of(call(d, args(name))), fmt::format("Command {} not found", name));
  }
  EXPECT_EQ(shell::json_of(*call(d, args("shift")).get()), "ok");
}

TEST_F(DispatcherTest, InlineCommandAnswersOnTheCallingThreadBeforeReturning) {
  CommandTable table;
  std::thread::id ran_on;
  table.add_inline("take_page_lost", [&](AppHandle& app, const Call& c) -> Outcome {
    ran_on = std::this_thread::get_id();
    auto flag = app.states().take<PageLostFlag>("pageLost", c.name());
    if (!flag) return std::unexpected(flag.error());
    return nlohmann::json((*flag)->lost);
  });
  Dispatcher d(std::move(table), app_);
  // No PageLostFlag is managed yet, so take() fails. The lookup goes by type; "pageLost" only
  // fills the error text.
  EXPECT_EQ(error_of(call(d, args("take_page_lost"))),
            "state not managed for field `pageLost` on command `take_page_lost`");
  app_.states().manage(std::make_shared<PageLostFlag>());
  // A plain local captured by reference is enough, as the inline answer arrives before
  // invoke_handler returns.
  std::optional<Outcome> answered;
  EXPECT_TRUE(d.invoke_handler(args("take_page_lost", R"({"anything": [1]})"),
                               [&](Outcome o) { answered = std::move(o); }));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(shell::json_of(**answered), true);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(d.invoke_handler(args("nope"), [](Outcome) { FAIL() << "an unknown name is not answered here"; }));
}

TEST_F(DispatcherTest, RuntimeCallsAreAnsweredInAnyOrderEachOnItsOwnChannel) {
  CommandTable table;
  // This promise is the gate that holds `slow` back until set_value(). The lambda captures a
  // shared_future because a plain future could not be copied into a TaskBody.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  table.add_task("slow", [released](AppHandle& app, Call) -> asio::awaitable<Outcome> {
    // Waits off the runtime so the other call can run meanwhile.
    co_await asio::post(app.executor(), asio::use_awaitable);
    // Polls with a 1 ms timer instead of blocking on the future, which would hold one of the two
    // workers.
    while (released.wait_for(0ms) != std::future_status::ready) {
      asio::steady_timer t(app.executor(), 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return nlohmann::json("slow");
  });
  table.add_task("fast", [](AppHandle&, Call c) -> asio::awaitable<Outcome> {
    QUILLMOST_CO_TRY(n, c.required<int>("n"));
    co_return nlohmann::json(n * 2);
  });
  Dispatcher d(std::move(table), app_);
  auto slow = call(d, args("slow"));
  auto fast = call(d, args("fast", R"({"n": 21})"));
  EXPECT_EQ(shell::json_of(*fast.get()), 42);
  // `fast` was called second and has already answered 21 * 2 = 42, while `slow` is still behind
  // its gate.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  release->set_value();
  EXPECT_EQ(shell::json_of(*slow.get()), "slow");
  EXPECT_EQ(error_of(call(d, args("fast"))),
            "invalid args `n` for command `fast`: command fast missing required key n");
}

TEST_F(DispatcherTest, FailuresAndThrowsAreAnswers) {
  CommandTable table;
  table.add_task("load_world", [](AppHandle&, Call) -> asio::awaitable<Outcome> {
    co_return std::unexpected(CommandError::from_value({{"sentence", "No world"}, {"detail", "missing"}}));
  });
  table.add_task("throws", [](AppHandle&, Call) -> asio::awaitable<Outcome> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine, so the exception comes out at run_task's
    // co_await and not at the call of the body.
    co_return nullptr;
  });
  Dispatcher d(std::move(table), app_);
  log::Capture capture;
  auto world = call(d, args("load_world")).get();
  ASSERT_FALSE(world);
  EXPECT_EQ(world.error().value()["detail"], "missing");
  EXPECT_EQ(error_of(call(d, args("throws"))), "command throws failed: boom");
  // Each refusal is logged once with its cause, as the page received it.
  const auto refused = capture.find("quillmost_shell::dispatcher", "a command was refused");
  // load_world comes first because its answer was awaited before `throws` was called. The thrown
  // error also has an entry under another message, which this search leaves out.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].field("command"), "load_world");
  EXPECT_EQ(refused[0].field("error"), "No world");
  EXPECT_EQ(refused[1].field("error"), "command throws failed: boom");
}

TEST(DispatcherShutdown, ACallWhoseTaskIsDroppedIsStillAnswered) {
  EventHub hub;
  std::future<Outcome> pending;
  {
    // Built first in the block and so destroyed last, after `d` and `app`, while the timer still
    // has most of its hour to run.
    async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
    AppHandle app(hub, runtime.executor());
    CommandTable table;
    table.add_task("forever", [](AppHandle& a, Call) -> asio::awaitable<Outcome> {
      asio::steady_timer t(a.executor(), std::chrono::hours(1));
      co_await t.async_wait(asio::use_awaitable);
      co_return nullptr;
    });
    Dispatcher d(std::move(table), app);
    auto promise = std::make_shared<std::promise<Outcome>>();
    pending = promise->get_future();
    d.invoke(Call::with_json("forever", std::nullopt), [promise](Outcome o) { promise->set_value(std::move(o)); });
    // Gives the task time to start and suspend on its timer before the block ends.
    std::this_thread::sleep_for(20ms);
  }
  // The answer is expected from ~ReplyOnce; the 5 s limit makes a lost answer fail the test
  // instead of hanging it.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto o = pending.get();
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "the command forever ended without an answer");
}

}  // namespace
}  // namespace quillmost::shell
