/*
 * Polls against the steady clock, which changes to the system time do not move.
 */
#include "common/testing/wait.hpp"

#include <thread>

namespace quillmost::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

}  // namespace quillmost::testing
