#include "common/async/waker.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

#include <vector>

namespace quillmost::async {

Waker::Waker(WakerService* service, Executor executor, Completion completion)
    : registry_(service->registry()), executor_(std::move(executor)), completion_(std::move(completion)) {
  service->add(this);
}

Waker::~Waker() {
  // Every wait must end: a waker dropped without a wake-up (its source went
  // away) resumes its coroutine as cancelled rather than leaving it hanging.
  // When the context's shutdown fired it instead, wake() still waits for the
  // shutdown to let go of this waker before its members go.
  wake(asio::error::operation_aborted);
}

bool Waker::wake(std::error_code ec) {
  // Under the registry's lock: the context cannot shut down (and so cannot
  // be destroyed) between deciding to fire and handing the completion to the
  // executor, nor before the completion's own copy of the executor is gone.
  std::lock_guard lock(registry_->mutex);
  if (fired_.exchange(true, std::memory_order_acq_rel)) return false;
  registry_->pending.erase(this);
  {
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    completion(ec);
  }
  std::lock_guard executor_lock(executor_mutex_);
  executor_.reset();
  return true;
}

std::optional<Executor> Waker::executor() const {
  std::lock_guard lock(executor_mutex_);
  return executor_;
}

WakerService::WakerService(asio::execution_context& context) : asio::execution_context::service(context) {}

WakerService& WakerService::of(const Executor& executor) {
  return asio::use_service<WakerService>(asio::query(executor, asio::execution::context));
}

void WakerService::add(Waker* waker) {
  std::lock_guard lock(registry_->mutex);
  registry_->pending.insert(waker);
}

void WakerService::remove(Waker* waker) {
  std::lock_guard lock(registry_->mutex);
  registry_->pending.erase(waker);
}

void WakerService::shutdown() {
  alive_->store(false, std::memory_order_release);
  // Take the completions of every waiting coroutine without running them;
  // destroying them destroys the coroutines, whose destructors may drop
  // further wakers: those have fired by then and do nothing.
  std::vector<Waker::Completion> doomed;
  {
    std::lock_guard lock(registry_->mutex);
    registry_->shut_down = true;
    for (Waker* waker : registry_->pending) {
      if (!waker->fired_.exchange(true, std::memory_order_acq_rel)) {
        doomed.push_back(std::move(waker->completion_));
        waker->completion_ = nullptr;
        std::lock_guard executor_lock(waker->executor_mutex_);
        waker->executor_.reset();
      }
    }
    registry_->pending.clear();
  }
  doomed.clear();
}

namespace detail {
void throw_aborted() { throw std::system_error(asio::error::operation_aborted, "aborted"); }
}  // namespace detail

bool is_cancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace quillmost::async
