// The MP4 container reader on arbitrary bytes: the whole file walk (through
// an in-memory file), the movie box and a movie fragment. Whatever is read
// stays inside the limits: one payload per telemetry sample, of its size,
// and never more telemetry than a camera writes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "footage/camera/mp4.hpp"

using namespace quillmost::footage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quillmost::bytes::ByteView bytes(data, size);

  if (auto facts = parse_moov(bytes)) {
    if (facts->telemetry.size() > max_telemetry_samples) std::abort();
    // The same bytes as a fragment of these facts.
    (void)parse_movie_fragments(*facts, 0, bytes);
    if (facts->telemetry.size() > max_telemetry_samples) std::abort();
  }

  const int fd = ::memfd_create("mp4", 0);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto file = read_mp4_telemetry("/proc/self/fd/" + std::to_string(fd));
    if (file) {
      if (file->telemetry_payloads.size() != file->telemetry.size()) std::abort();
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < file->telemetry.size(); ++i) {
        if (file->telemetry_payloads[i].size() != file->telemetry[i].size) std::abort();
        total += file->telemetry[i].size;
      }
      if (total > max_telemetry_bytes || file->telemetry.size() > max_telemetry_samples) std::abort();
    }
  }
  ::close(fd);
  return 0;
}
