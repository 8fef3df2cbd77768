#pragma once
// For tests: what a broadcast receiver holds, taken without waiting.

#include <vector>

#include "common/async/broadcast.hpp"

namespace quillmost::testing {

// Everything the receiver holds now, oldest first; values lost to lag are
// skipped, so the answer is what a slow subscriber would still see.
template <class T>
std::vector<T> drain(async::BroadcastReceiver<T>& rx) {
  std::vector<T> out;
  for (;;) {
    auto r = rx.try_recv();
    if (r) {
      out.push_back(*r);
    } else if (r.error().lagged == 0) {
      return out;
    }
  }
}

}  // namespace quillmost::testing
