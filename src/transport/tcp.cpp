/*
 * Opens outgoing TCP connections and reports ordinary failures as IoError values, while a caller's
 * cancellation leaves as an exception. connect_tcp takes one loopback endpoint and wraps the
 * connected socket in a SessionStream. connect_tls_socket turns a host into endpoints, by parsing
 * an address literal or by a name lookup, and hands them to connect_first, which tries them in
 * order and returns a bare socket. The lookup function is process-wide state behind a mutex,
 * replaced through set_start_lookup.
 */
#include "transport/tcp.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transport/cancellation.hpp"

namespace quillmost::transport {

namespace {
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// asio resolves on its own background thread, so no runtime thread blocks in
// the system's resolver.
void system_lookup(asio::any_io_executor executor, std::string host, std::uint16_t port,
                   detail::LookupAnswer answer) {
  // The completion handler holds a reference too, because destroying the resolver would cancel the
  // lookup still running on it.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
  resolver->async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service,
      [resolver, answer = std::move(answer)](std::error_code ec, asio::ip::tcp::resolver::results_type results) {
        Endpoints endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        answer(ec, std::move(endpoints));
      });
}

std::mutex start_lookup_mutex;
// Callers hold start_lookup_mutex while they use the returned reference. An empty function means
// system_lookup is used.
detail::StartLookup& start_lookup_override() {
  static detail::StartLookup start;
  return start;
}

detail::StartLookup current_start_lookup() {
  // The function is returned by value, so the lock is released before the lookup starts, and a
  // lookup that answers inline never runs under it.
  std::lock_guard lock(start_lookup_mutex);
  if (start_lookup_override()) return start_lookup_override();
  return system_lookup;
}

// The answer of a lookup, handed over from whichever thread the lookup ends
// on. Shared with the lookup, which may outlive the wait for it.
using AnswerChannel = asio::experimental::concurrent_channel<void(std::error_code, Endpoints)>;

}  // namespace

void detail::set_start_lookup(StartLookup start) {
  std::lock_guard lock(start_lookup_mutex);
  start_lookup_override() = std::move(start);
}

asio::awaitable<std::expected<SessionStream, IoError>> connect_tcp(asio::ip::tcp::endpoint endpoint) {
  // Plain TCP carries the rider's session in clear: it never leaves this
  // machine. Anything else goes through TLS to a named host.
  if (!endpoint.address().is_loopback()) {
    std::ostringstream text;
    text << endpoint << " is not on this machine and has no name to encrypt to";
    co_return std::unexpected(IoError::invalid_input(text.str()));
  }
  try {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(endpoint, as_tuple_awaitable);
    // An aborted connect counts as cancellation only if the caller did cancel; otherwise it is
    // returned as an IoError below.
    if (detail::is_aborted(ec) && co_await detail::caller_cancelled()) detail::throw_cancelled();
    if (ec) co_return std::unexpected(IoError::from(ec));
    co_return SessionStream::from_tcp(std::move(socket));
  } catch (const std::system_error& e) {
    if (detail::is_aborted(e.code())) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

asio::awaitable<std::expected<asio::ip::tcp::socket, IoError>> connect_first(
    std::span<const asio::ip::tcp::endpoint> endpoints) {
  try {
    const auto executor = co_await asio::this_coro::executor;
    if (endpoints.empty()) co_return std::unexpected(IoError::invalid_input("could not resolve to any address"));
    // Holds the latest failure only: if the first address times out and the second refuses, the
    // caller sees the refusal. The empty check above ensures at least one attempt sets it.
    std::error_code last;
    for (const auto& endpoint : endpoints) {
      asio::ip::tcp::socket socket(executor);
      auto [ec] = co_await socket.async_connect(endpoint, as_tuple_awaitable);
      if (!ec) co_return std::move(socket);
      if (detail::is_aborted(ec) && co_await detail::caller_cancelled()) detail::throw_cancelled();
      last = ec;
    }
    co_return std::unexpected(IoError::from(last));
  } catch (const std::system_error& e) {
    if (detail::is_aborted(e.code())) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

asio::awaitable<std::expected<asio::ip::tcp::socket, IoError>> connect_tls_socket(std::string_view host,
                                                                                 std::uint16_t port) {
  try {
    std::vector<asio::ip::tcp::endpoint> endpoints;
    std::error_code literal_error;
    const auto literal = asio::ip::make_address(std::string(host), literal_error);
    if (!literal_error) {
      endpoints.emplace_back(literal, port);
    } else {
      const auto executor = co_await asio::this_coro::executor;
      // Room for one answer lets try_send store it before async_receive begins, as happens when a
      // lookup answers inline. With no buffer that answer would be lost and the wait would not
      // end.
      auto answers = std::make_shared<AnswerChannel>(executor, 1);
      current_start_lookup()(executor, std::string(host), port, [answers](std::error_code ec, Endpoints found) {
        answers->try_send(ec, std::move(found));
      });
      // Only the wait is cancelled; the lookup runs on and its answer is
      // dropped with the channel.
      auto [ec, found] = co_await answers->async_receive(as_tuple_awaitable);
      // Checked before ec, so a cancelled wait is not reported as a failed lookup, and an answer
      // that arrives together with the cancellation starts no connect.
      if (co_await detail::caller_cancelled()) detail::throw_cancelled();
      if (ec) co_return std::unexpected(IoError::from(ec));
      endpoints = std::move(found);
    }
    // Awaited here rather than returned as a task, since connect_first only views endpoints, which
    // live in this coroutine's frame. An empty answer without an error gets its message there.
    co_return co_await connect_first(endpoints);
  } catch (const std::system_error& e) {
    if (detail::is_aborted(e.code())) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

}  // namespace quillmost::transport
