#pragma once
// Real loopback I/O on a virtual clock, driven by hand: one io_context and
// one VirtualClock. Time moves only when everything that real I/O can move
// has settled, deadline by deadline, so that stage limits, reply limits and
// back-offs happen at exact instants while the peer (a coroutine in this
// process or a stand-in program) answers over real sockets.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

#include "common/async/clock.hpp"

namespace quillmost::ride::testing {

// More handlers than this in one quiet moment means something wakes itself.
inline constexpr std::size_t most_handlers_at_once = 20000;

struct VirtualLoopback {
  async::VirtualClock clock;
  asio::io_context io{1};
  // A loopback port for a scripted server in this process.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  std::size_t most_at_once = 0;
  // How long nothing may happen (real time) before time may move on. A peer
  // in another process (a stand-in program) needs more than one in this
  // process, so that a busy machine does not let a limit pass before it
  // answered.
  std::chrono::microseconds quiet_for{600};

  // Runs what is ready, real loopback I/O included, until it stays quiet.
  void settle();
  // Moves time deadline by deadline up to `end` (or until `done`), letting
  // everything due run before time moves on.
  void run_until(async::Instant end, const std::function<bool()>& done = [] { return false; });
};

}  // namespace quillmost::ride::testing
