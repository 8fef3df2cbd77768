#include "transport/tcp.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sstream>
#include <string>

#include "transport/cancellation.hpp"
#include <vector>

namespace quillmost::transport {

namespace {
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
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
      // asio resolves on its own background thread, so no runtime thread
      // blocks in the system's resolver.
      asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
      auto [ec, results] =
          co_await resolver.async_resolve(std::string(host), std::to_string(port),
                                          asio::ip::resolver_base::numeric_service, as_tuple_awaitable);
      if (detail::is_aborted(ec) && co_await detail::caller_cancelled()) detail::throw_cancelled();
      if (ec) co_return std::unexpected(IoError::from(ec));
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    co_return co_await connect_first(endpoints);
  } catch (const std::system_error& e) {
    if (detail::is_aborted(e.code())) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

}  // namespace quillmost::transport
