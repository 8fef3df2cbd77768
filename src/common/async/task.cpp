#include "common/async/task.hpp"

#include "common/log.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace quillmost::async {

std::string TaskError::message() const {
  if (kind == Kind::Aborted) return "the task was aborted";
  return "the task failed: " + detail;
}

namespace detail {

TaskStateBase::TaskStateBase(const std::shared_ptr<const Executor>& strand)
    : strand_(strand), registry_(WakerService::of(*strand).registry()) {}

void TaskStateBase::abort() {
  {
    std::lock_guard lock(mutex_);
    if (finished_ || abort_requested_) return;
    abort_requested_ = true;
  }
  // Under the registry's lock the context cannot finish shutting down while
  // the abort is posted to it (nor while the strand copy below is let go).
  std::lock_guard registry_lock(registry_->mutex);
  if (registry_->shut_down) return;
  const auto strand = strand_.lock();
  if (!strand) return;  // the body has ended: nothing left to cancel
  // The signal belongs to the task's strand: emitting it there never races
  // with the task resuming. Posted (not dispatched) so that a task aborting
  // itself is cancelled at its next suspension point, not in mid-step.
  asio::post(*strand, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      if (self->finished_) return;
    }
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

bool TaskStateBase::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

Registration TaskStateBase::register_waker(const std::shared_ptr<Waker>& waker) {
  std::unique_lock lock(mutex_);
  if (finished_) {
    lock.unlock();
    waker->wake();
    return {};
  }
  std::erase_if(joiners_, [](const auto& w) { return w->fired(); });
  joiners_.push_back(waker);
  return {};
}

void TaskStateBase::finish(std::exception_ptr error) {
  static const log::Logger logger("quillmost::async");
  std::vector<std::shared_ptr<Waker>> joiners;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (error) {
      if (abort_requested_ && is_cancellation(error)) {
        error_ = TaskError{TaskError::Kind::Aborted, {}};
      } else {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        error_ = TaskError{TaskError::Kind::Failed, what};
      }
    }
    joiners.swap(joiners_);
  }
  if (error_ && error_->kind == TaskError::Kind::Failed) logger.error("task failed", {{"error", error_->detail}});
  for (auto& waker : joiners) waker->wake();
}

Executor task_strand(const Executor& executor) {
  if (auto* s = executor.target<asio::strand<asio::io_context::executor_type>>())
    return asio::make_strand(s->get_inner_executor());
  if (auto* s = executor.target<asio::strand<asio::thread_pool::executor_type>>())
    return asio::make_strand(s->get_inner_executor());
  if (auto* s = executor.target<asio::strand<Executor>>()) return asio::make_strand(s->get_inner_executor());
  return asio::make_strand(executor);
}

}  // namespace detail

void TaskSet::add(std::shared_ptr<detail::TaskStateBase> state) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const auto& t) { return t->finished(); });
  tasks_.push_back(std::move(state));
}

void TaskSet::abort_all() {
  std::vector<std::shared_ptr<detail::TaskStateBase>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->abort();
}

std::size_t TaskSet::size() {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const auto& t) { return t->finished(); });
  return tasks_.size();
}

asio::awaitable<void> TaskSet::shutdown() {
  std::vector<std::shared_ptr<detail::TaskStateBase>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->abort();
  for (auto& t : tasks) {
    while (!t->finished()) {
      co_await wait_woken([&](const std::shared_ptr<Waker>& waker) { t->register_waker(waker); });
    }
  }
}

}  // namespace quillmost::async
