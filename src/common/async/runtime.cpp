#include "common/async/runtime.hpp"

#include <asio/strand.hpp>

#include <chrono>

namespace quillmost::async {

namespace {
// Registers the strand service before the waker service so that the waker
// service shuts down first: the coroutines it destroys unwind through their
// strands.
void register_services(asio::io_context& context) {
  (void)asio::make_strand(context);
  (void)asio::use_service<WakerService>(context);
}
}  // namespace

Runtime::Runtime(Options options) : work_(asio::make_work_guard(context_)), blocking_(options.blocking_threads) {
  register_services(context_);
  std::size_t threads = options.worker_threads;
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

TestRuntime::TestRuntime(Options options)
    : blocking_(options.blocking_threads), auto_advance_(options.auto_advance), stall_limit_(options.stall_limit) {
  register_services(context_);
}

TestRuntime::~TestRuntime() = default;

std::size_t TestRuntime::run_until_idle() {
  std::size_t total = 0;
  for (;;) {
    context_.restart();
    const std::size_t ran = context_.poll();
    if (ran == 0) return total;
    total += ran;
  }
}

void TestRuntime::advance(Duration d) {
  const Instant target = checked_add(clock_.now(), d).value_or(Instant::max());
  for (;;) {
    run_until_idle();
    auto next = clock_.next_deadline();
    if (!next || *next > target) break;
    clock_.advance_to(*next);
  }
  clock_.advance_to(target);
  run_until_idle();
}

bool TestRuntime::wait_for_io() {
  const auto give_up = std::chrono::steady_clock::now() + stall_limit_;
  while (std::chrono::steady_clock::now() < give_up) {
    context_.restart();
    if (context_.run_one_for(std::chrono::milliseconds(10)) > 0) return true;
    // A context that stopped by itself has no pending operation at all
    // (spawned tasks count as pending, so this is rare).
    if (context_.stopped()) return false;
  }
  return false;
}

void TestRuntime::drive(const std::function<bool()>& done) {
  for (;;) {
    run_until_idle();
    if (done()) return;
    if (blocking_.busy() > 0) {
      // A blocking function will post its result; time stands still meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    if (auto_advance_ && clock_.advance_to_next_deadline()) continue;
    // Nothing ready and no deadline: only real I/O can still make progress.
    if (!wait_for_io()) throw std::runtime_error("test runtime stalled: every task waits and no deadline is pending");
  }
}

}  // namespace quillmost::async
