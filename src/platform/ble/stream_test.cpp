/*
 * Exercises a stream and its sender together: delivery order, ending, refusal once the receiver is
 * gone, cancelled waits and a sender on another thread. Tests that await go through run(), which
 * drives one coroutine on the test's io_context. Those coroutines borrow the stream ends by
 * reference, which holds because run() blocks until io.run() returns.
 */
#include "platform/ble/stream.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> body) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T v) {
    // Rethrowing here carries the coroutine's exception out of io.run() and into the test.
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.run();
  // A context that ran out of work stays stopped; restart() lets the same one be run again.
  io.restart();
  return std::move(*out);
}

TEST(Stream, DeliversInOrderThenEndsWhenTheLastSenderCloses) {
  asio::io_context io;
  auto [tx, rx] = make_stream<int>();
  // The copy counts as a second sender, so closing tx leaves the stream open and 3 still arrives
  // through tx2.
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  tx.close();
  auto got = run(io, [](Stream<int>& rx, StreamSender<int>& tx2) -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    auto a = co_await rx.next();
    seen.push_back(*a);
    auto b = co_await rx.next();
    seen.push_back(*b);
    tx2.send(3);
    tx2.close();
    while (auto v = co_await rx.next()) seen.push_back(*v);
    co_return seen;
  }(rx, tx2));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Stream, SendAfterTheReceiverIsGoneIsRefused) {
  asio::io_context io;
  auto [tx, rx] = make_stream<std::string>();
  EXPECT_TRUE(tx.is_open());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.is_open());
  EXPECT_FALSE(tx.send("late"));
}

TEST(Stream, CancelledWaitLosesNothing) {
  // A next() that loses a race against a timer must leave the item that
  // arrives afterwards for the following next().
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = make_stream<int>();
  auto got = run(io, [](Stream<int>& rx, StreamSender<int>& tx) -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
    // The operator cancels the losing next() and answers a variant whose index 1 is the timer.
    auto first = co_await (rx.next() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);  // the timer won, nothing was queued
    tx.send(7);
    auto v = co_await rx.next();
    co_return v.value_or(-1);
  }(rx, tx));
  EXPECT_EQ(got, 7);
}

TEST(Stream, WakesAReceiverFromAnotherThread) {
  asio::io_context io;
  auto [tx, rx] = make_stream<int>();
  // The closure owns the only sender, so the stream ends when the finished thread destroys it; a
  // sender left in the test would keep the loop below waiting.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  auto sum = run(io, [](Stream<int>& rx) -> asio::awaitable<long> {
    long s = 0;
    while (auto v = co_await rx.next()) s += *v;
    co_return s;
  }(rx));
  producer.join();
  EXPECT_EQ(sum, 999L * 1000 / 2);
}

}  // namespace
}  // namespace quillmost::platform::ble
