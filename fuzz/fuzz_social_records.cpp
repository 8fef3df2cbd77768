// The friends and leaderboard records on arbitrary directory bodies: the
// first byte picks the record, the rest is the body. Reading never crashes;
// a record that reads is written and read back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "social/friends.hpp"
#include "social/leaderboard.hpp"
#include "social/records.hpp"

using namespace quillmost;
using namespace quillmost::social;

namespace {

template <class T>
void read_as(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record) {
    (void)record.error().message();
    return;
  }
  std::string written;
  json::append_compact(written, *record);
  auto again = json::read_text<T>(written);
  if (!again) std::abort();
  if constexpr (std::equality_comparable<T>) {
    if (!(*again == *record)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: read_as<Profile>(body); break;
    case 1: read_as<PresenceRecord>(body); break;
    case 2: read_as<Friend>(body); break;
    case 3: read_as<SocialSnapshot>(body); break;
    case 4: read_as<Results>(body); break;
    case 5: read_as<Invite>(body); break;
    case 6: read_as<LeaderboardQuery>(body); break;
    case 7: read_as<Leaderboard>(body); break;
    case 8: read_as<RoadSegments>(body); break;
    default: read_as<RequestTarget>(body); break;
  }
  return 0;
}
