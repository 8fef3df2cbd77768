/*
 * Fills buffers from the kernel's random generator and shapes random bytes into version-4 UUIDs.
 */
#include "common/random.hpp"

#include "common/errors.hpp"

#include <cerrno>
#include <sys/random.h>

namespace quillmost::random {

void fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may give fewer bytes than asked, so the next one continues after them.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    QUILLMOST_INVARIANT(n > 0, "the system random generator answers");
    done += static_cast<std::size_t>(n);
  }
}

bytes::Uuid uuid_v4() {
  bytes::Uuid id;
  fill(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10: 0xFF turns into 0xBF.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace quillmost::random
