/*
 * Drains ready handlers until real time stays quiet, then steps virtual time to the next deadline
 * or `end`, whichever is earlier, and drains again; reaching the handler limit ends both loops.
 */
#include "ride/testing/virtual_loopback.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillmost::ride::testing {

using namespace std::chrono_literals;

void VirtualLoopback::settle() {
  auto last_ran = std::chrono::steady_clock::now();
  for (;;) {
    // An io_context that ran out of work stays stopped, and poll_one would then run nothing, hence
    // the restart.
    io.restart();
    std::size_t ran = 0;
    while (ran < most_handlers_at_once && io.poll_one() > 0) ++ran;
    most_at_once = std::max(most_at_once, ran);
    if (ran >= most_handlers_at_once) return;
    const auto now = std::chrono::steady_clock::now();
    if (ran > 0) {
      last_ran = now;
    } else if (now - last_ran >= quiet_for) {
      return;
    } else {
      std::this_thread::sleep_for(200us);
    }
  }
}

void VirtualLoopback::run_until(async::Instant end, const std::function<bool()>& done) {
  settle();
  while (!done() && clock.now() < end && most_at_once < most_handlers_at_once) {
    const auto next = clock.next_deadline();
    clock.advance_to(next && *next < end ? *next : end);
    settle();
  }
}

}  // namespace quillmost::ride::testing
