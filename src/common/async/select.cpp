/*
 * Draws the branch index where a fair select() starts looking, using one generator per thread.
 */
#include "common/async/select.hpp"

namespace quillmost::async::detail {

std::size_t random_start(std::size_t n) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  // n must be at least 1, or n - 1 wraps.
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace quillmost::async::detail
