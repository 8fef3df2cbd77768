/*
 * Hands out the current retry delay and stores its double, cut at the cap, for the next call.
 */
#include "common/backoff.hpp"

#include <limits>

#include "common/errors.hpp"

namespace quillmost {

Backoff::Duration next_backoff(Backoff& backoff) {
  using Duration = Backoff::Duration;
  const Duration now = backoff.current;
  // Checked before the doubling, since signed overflow is undefined, and therefore even where the
  // cap would win.
  QUILLMOST_INVARIANT(now.count() <= std::numeric_limits<Duration::rep>::max() / 2 &&
                          now.count() >= std::numeric_limits<Duration::rep>::min() / 2,
                      "overflow when multiplying duration by scalar");
  backoff.current = std::min(backoff.cap, now * 2);
  return now;
}

}  // namespace quillmost
