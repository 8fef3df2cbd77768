#pragma once
// The one waiting mechanism under every primitive of the asynchronous runtime.
//
// A Waker is a one-shot wake-up for one suspended coroutine. Channels, locks,
// clocks and tasks keep the wakers of the coroutines that wait on them and
// wake them when their state changes; the woken coroutine then looks at the
// state again itself. Because values are only ever taken by the woken
// coroutine (never handed to it while it sleeps), a wait that is cancelled
// loses nothing: the value stays where it was.
//
//   co_await wait_woken([&](const std::shared_ptr<Waker>& waker) {
//     registrations.push_back(source.register_waker(waker));
//   });
//
// A wake-up always resumes the coroutine on its own executor (for a task: the
// task's strand), whatever thread called wake(). Cancelling the waiting
// coroutine (abort of its task, the losing side of a time-out) wakes it with
// operation_aborted, which unwinds it.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace quillmost::async {

// The executor every task and wait of this runtime runs on.
using Executor = asio::any_io_executor;

class WakerService;

// One pending wait. Shared by the waiting coroutine's registrations; wake()
// may be called from any thread, any number of times: only the first call
// has an effect.
class Waker {
 public:
  using Completion = std::move_only_function<void(std::error_code)>;

  Waker(WakerService* service, Executor executor, Completion completion);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Resumes the waiting coroutine (on its executor) with `ec`. Answers true
  // when this call did it, false when the waker had already fired (woken,
  // cancelled or dropped at shutdown).
  bool wake(std::error_code ec = {});
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  // The executor the waiting coroutine resumes on; nothing once the waker
  // has fired (a fired waker keeps no hold on its execution context).
  std::optional<Executor> executor() const;

  struct Registry;

 private:
  friend class WakerService;
  std::atomic<bool> fired_{false};
  // Shared with the service, so that a waker that outlives its execution
  // context can still learn, safely, that it has fired.
  std::shared_ptr<Registry> registry_;
  mutable std::mutex executor_mutex_;
  std::optional<Executor> executor_;
  Completion completion_;
};

// The wakers of one execution context that have not fired, behind one lock.
// A waker fires only under this lock, and posts its completion before
// releasing it, so the context's shutdown (which takes the same lock) never
// overlaps a wake-up on another thread that still uses the context.
struct Waker::Registry {
  std::mutex mutex;
  std::unordered_set<Waker*> pending;
  // Set by the context's shutdown: nothing may be posted to it any more.
  bool shut_down = false;
};

// Keeps the wakers of one execution context that have not fired, so that the
// context's shutdown can destroy the coroutines still waiting on channels
// (which would otherwise keep each other alive and leak).
class WakerService : public asio::execution_context::service {
 public:
  using key_type = WakerService;
  static inline asio::execution_context::id id;

  explicit WakerService(asio::execution_context& context);
  static WakerService& of(const Executor& executor);

  void add(Waker* waker);
  void remove(Waker* waker);
  // False once the context has shut down.
  bool alive() const { return alive_->load(std::memory_order_acquire); }
  std::shared_ptr<std::atomic<bool>> alive_flag() const { return alive_; }
  const std::shared_ptr<Waker::Registry>& registry() const { return registry_; }

 private:
  void shutdown() override;

  std::shared_ptr<Waker::Registry> registry_ = std::make_shared<Waker::Registry>();
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// What a source answers for a registered waker; destroying it withdraws the
// registration where the source supports that (clock deadlines cancel their
// timer). Must be destroyed on the waiting coroutine's executor.
class Registration {
 public:
  Registration() = default;
  explicit Registration(std::move_only_function<void()> withdraw) : withdraw_(std::move(withdraw)) {}
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      reset();
      withdraw_ = std::move(other.withdraw_);
    }
    return *this;
  }
  ~Registration() { reset(); }
  void reset() {
    if (withdraw_) {
      auto withdraw = std::move(withdraw_);
      withdraw_ = nullptr;
      withdraw();
    }
  }

 private:
  std::move_only_function<void()> withdraw_;
};

namespace detail {

// `void` results are kept as monostate internally.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct WakerCancel {
  std::weak_ptr<Waker> waker;
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (auto w = waker.lock()) w->wake(asio::error::operation_aborted);
  }
};

template <class Handler>
std::shared_ptr<Waker> make_waker(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  Executor executor = asio::get_associated_executor(handler);
  WakerService& service = WakerService::of(executor);
  auto waker = std::make_shared<Waker>(
      &service, executor, [h = std::move(handler), slot, executor](std::error_code ec) mutable {
        asio::post(executor, [h = std::move(h), slot, ec]() mutable {
          slot.clear();
          std::move(h)(ec);
        });
      });
  if (slot.is_connected()) slot.template emplace<WakerCancel>(WakerCancel{waker});
  return waker;
}

[[noreturn]] void throw_aborted();

}  // namespace detail

// Suspends the calling coroutine until a waker handed to `registrar` is woken.
// `registrar(waker)` registers the waker with every source of interest; a
// source that is ready already wakes it at once. Throws operation_aborted
// (a std::system_error) when the coroutine is cancelled before, during or
// right after the wait (woken but not yet resumed), so that a cancelled
// coroutine never goes on to take a value.
template <class Registrar>
asio::awaitable<void> wait_woken(Registrar registrar) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [&registrar](auto handler) { registrar(detail::make_waker(std::move(handler))); },
      asio::use_awaitable);
  // Woken, but cancelled before it could run again: take nothing, unwind.
  if (state.cancelled() != asio::cancellation_type::none) detail::throw_aborted();
}

// True for the exception a cancelled wait throws.
bool is_cancellation(const std::exception_ptr& error);

// The executor of the calling coroutine.
inline asio::awaitable<Executor> current_executor() { co_return co_await asio::this_coro::executor; }

}  // namespace quillmost::async
