#pragma once
// Inside the transport: how its operations end when their caller cancels
// them. Like asio's own operations, with the std::system_error
// operation_aborted, which the runtime's time-outs and selects recognise.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

namespace quillmost::transport::detail {

inline asio::awaitable<bool> caller_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

[[noreturn]] inline void throw_cancelled() {
  throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
}

inline bool is_aborted(const std::error_code& ec) { return ec == asio::error::operation_aborted; }

}  // namespace quillmost::transport::detail
