// Costs of the runtime's hot paths: a ride runs at 20 steps a second with a
// select per step, and device readings fan out over broadcast channels.
#include "common/async/async.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmost::async;

// One value through an unbounded queue to a waiting task and back.
void BM_QueuePingPong(benchmark::State& state) {
  TestRuntime rt;
  auto [to_tx, to_rx] = unbounded_queue<int>();
  auto [back_tx, back_rx] = unbounded_queue<int>();
  auto echo = rt.spawn([](QueueReceiver<int> rx, QueueSender<int> tx) -> asio::awaitable<void> {
    while (auto v = co_await rx.recv()) tx.send(*v);
  }(std::move(to_rx), std::move(back_tx)));
  rt.run_until_idle();
  for (auto _ : state) {
    to_tx.send(1);
    rt.run_until_idle();
    benchmark::DoNotOptimize(back_rx.try_recv());
  }
}
BENCHMARK(BM_QueuePingPong);

// A reading sent to three subscribers that read it without waiting.
void BM_BroadcastSendThreeReceivers(benchmark::State& state) {
  auto tx = broadcast<double>();
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto c = tx.subscribe();
  for (auto _ : state) {
    tx.send(250.0);
    benchmark::DoNotOptimize(a.try_recv());
    benchmark::DoNotOptimize(b.try_recv());
    benchmark::DoNotOptimize(c.try_recv());
  }
}
BENCHMARK(BM_BroadcastSendThreeReceivers);

// A select over a ready queue, a watch and a far deadline (no suspension).
void BM_SelectReady(benchmark::State& state) {
  TestRuntime rt;
  auto [tx, rx] = unbounded_queue<int>();
  auto [wtx, wrx] = watch<int>(0);
  const Instant far = rt.clock().now() + std::chrono::hours(1);
  for (auto _ : state) {
    tx.send(1);
    auto r = rt.block_on(select(rx, wrx, deadline(rt.clock(), far)));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SelectReady);

// Spawning a task that finishes at once, and joining it.
void BM_SpawnJoin(benchmark::State& state) {
  TestRuntime rt;
  for (auto _ : state) {
    auto v = rt.block_on([]() -> asio::awaitable<int> { co_return 3; }());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SpawnJoin);

}  // namespace

BENCHMARK_MAIN();
