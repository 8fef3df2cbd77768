#pragma once
// Abortable tasks.
//
// spawn() starts a coroutine on its own strand of an executor and answers a
// Task<T> handle. Dropping the handle aborts the task: it is cancelled at its
// next suspension point (the wait it is in, or the next one), which unwinds
// its coroutine and runs its destructors. detach() lets it run on alone.
//
//   auto reader = async::spawn(executor, read_notifications(link, sender));
//   ...
//   reader.abort();                       // or just let `reader` go
//   auto result = co_await task.join();   // std::expected<T, TaskError>
//
// A task's body must own what it uses (take arguments by value or by shared
// pointer): after an abort it may still run until its next suspension point.
// A body must not swallow the abort: catch (...) blocks around waits must
// rethrow (async::is_cancellation tells the abort's exception apart).
// Every wait of this runtime and every co_await of another coroutine checks
// for a pending abort; a bare asio operation (a socket read) started after
// the abort was requested, with no co_await of a coroutine in between, is
// not cancelled by it — wrap such reads in a coroutine or a time-out.
//
// TaskSet keeps the tasks that live with an owner and aborts them all when
// the owner (and with it the set) goes:
//
//   class HeldShifter { async::TaskSet tasks_; ... };
//   tasks_.spawn(executor, supervise(...));
//
// Thread safety: handles may be used from any thread; the task itself runs
// on its strand, so one task never runs on two threads at once. Join waiters
// wake on their own executor. A handle may outlive its runtime: a task the
// runtime destroyed while it waited never finishes, and aborting it does
// nothing.

#include "common/async/waker.hpp"
#include "common/errors.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmost::async {

// Why a task has no result.
struct TaskError {
  enum class Kind { Aborted, Failed };
  Kind kind = Kind::Aborted;
  std::string detail;  // Failed: what the escaping exception said

  std::string message() const;
  bool operator==(const TaskError&) const = default;
};
static_assert(RiderFacingError<TaskError>);

namespace detail {

class TaskStateBase : public std::enable_shared_from_this<TaskStateBase> {
 public:
  // `strand` is owned by the task's coroutine, which lives no longer than the
  // execution context: a state (and so a handle) that outlives the context
  // then holds nothing of it.
  explicit TaskStateBase(const std::shared_ptr<const Executor>& strand);
  virtual ~TaskStateBase() = default;

  // Thread-safe; cancels the task at its next suspension point.
  void abort();
  bool finished() const;
  // Wakes `waker` when the task has ended (at once when it has).
  Registration register_waker(const std::shared_ptr<Waker>& waker);

  asio::cancellation_slot slot() { return signal_.slot(); }
  void finish(std::exception_ptr error);  // on the strand, once

 protected:
  mutable std::mutex mutex_;
  bool finished_ = false;
  bool result_taken_ = false;
  std::optional<TaskError> error_;

 private:
  std::weak_ptr<const Executor> strand_;
  asio::cancellation_signal signal_;  // touched on the strand only
  bool abort_requested_ = false;
  std::vector<std::shared_ptr<Waker>> joiners_;
  std::shared_ptr<Waker::Registry> registry_;
};

template <class T>
class TaskState final : public TaskStateBase {
 public:
  using TaskStateBase::TaskStateBase;

  void set_value(Stored<T> value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
  }

  // The result once finished; taken once.
  std::optional<std::expected<T, TaskError>> take() {
    std::lock_guard lock(mutex_);
    if (!finished_) return std::nullopt;
    QUILLMOST_INVARIANT(!result_taken_, "a task's result is taken only once");
    result_taken_ = true;
    if (value_) {
      if constexpr (std::is_void_v<T>)
        return std::expected<T, TaskError>{};
      else
        return std::expected<T, TaskError>(std::move(*value_));
    }
    return std::expected<T, TaskError>(std::unexpect, error_.value_or(TaskError{}));
  }

 private:
  std::optional<Stored<T>> value_;
};

// The strand a new task runs on: a fresh strand of the underlying executor
// (a task spawned from inside another task does not share its strand).
Executor task_strand(const Executor& executor);

template <class T>
asio::awaitable<void> run_task_body(std::shared_ptr<TaskState<T>> state, std::shared_ptr<const Executor> strand,
                                    asio::awaitable<T> body) {
  (void)strand;  // held for the task's state (see TaskStateBase)
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    state->set_value(std::monostate{});
  } else {
    state->set_value(co_await std::move(body));
  }
}

}  // namespace detail

// A copyable handle that can only abort.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::weak_ptr<detail::TaskStateBase> state) : state_(std::move(state)) {}
  void abort() const {
    if (auto s = state_.lock()) s->abort();
  }
  bool is_finished() const {
    auto s = state_.lock();
    return !s || s->finished();
  }

 private:
  std::weak_ptr<detail::TaskStateBase> state_;
};

template <class T>
class Task {
 public:
  using value_type = std::expected<T, TaskError>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      abort();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { abort(); }

  // Cancels the task at its next suspension point; the handle stays valid
  // and join() then answers Aborted (or the result, if it ended first).
  void abort() {
    if (state_) state_->abort();
  }
  // Lets the task run on without the handle.
  void detach() { state_.reset(); }
  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return !state_ || state_->finished(); }
  AbortHandle abort_handle() const { return AbortHandle(state_); }

  // Waits for the task to end and answers its result (once). Cancelling the
  // waiter leaves the result in place (cancel-safe).
  asio::awaitable<value_type> join() {
    QUILLMOST_INVARIANT(state_ != nullptr, "join needs a task handle that is not detached");
    for (;;) {
      if (auto result = state_->take()) co_return std::move(*result);
      co_await wait_woken([this](const std::shared_ptr<Waker>& waker) { state_->register_waker(waker); });
    }
  }

  // The result when the task has ended, else nothing.
  std::optional<value_type> try_join() { return state_ ? state_->take() : std::nullopt; }
  std::optional<value_type> try_select() { return try_join(); }
  Registration register_waker(const std::shared_ptr<Waker>& waker) { return state_->register_waker(waker); }

 private:
  friend class TaskSet;
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` on a new strand of `executor`.
template <class T>
Task<T> spawn(const Executor& executor, asio::awaitable<T> body) {
  auto strand = std::make_shared<const Executor>(detail::task_strand(executor));
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  asio::co_spawn(*strand, detail::run_task_body<T>(state, strand, std::move(body)),
                 asio::bind_cancellation_slot(state->slot(), [state](std::exception_ptr error) {
                   state->finish(std::move(error));
                 }));
  return Task<T>(std::move(state));
}

// Tasks owned together; destroying the set aborts every task in it.
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  template <class T>
  AbortHandle spawn(const Executor& executor, asio::awaitable<T> body) {
    Task<T> task = async::spawn(executor, std::move(body));
    auto handle = task.abort_handle();
    add(std::move(task.state_));
    return handle;
  }

  void abort_all();
  // Tasks that have not ended (ended ones are forgotten here).
  std::size_t size();
  bool empty() { return size() == 0; }
  // Aborts every task and waits until each has ended (its destructors ran).
  asio::awaitable<void> shutdown();

 private:
  void add(std::shared_ptr<detail::TaskStateBase> state);

  std::mutex mutex_;
  std::vector<std::shared_ptr<detail::TaskStateBase>> tasks_;
};

}  // namespace quillmost::async
