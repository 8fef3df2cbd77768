/*
 * Raises a thread count of zero to one; destruction joins the pool.
 */
#include "common/async/blocking.hpp"

namespace quillmost::async {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

}  // namespace quillmost::async
