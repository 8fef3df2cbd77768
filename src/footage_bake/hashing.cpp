/*
 * Reads and writes the list of camera files still to be hashed, and computes the SHA-256 of such
 * files. Parsing and writing report their errors, while `read_hashing_record` turns each failure
 * into "no record". `hash_part_files` works through the files one after another with a shared
 * buffer and stops at the first that fails, returning no digests at all in that case.
 */
#include "footage_bake/hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/json_write.hpp"

namespace quillmost::footage_bake {

std::expected<HashingRecord, FootageBakeError> parse_hashing_record(std::string_view bytes) {
  auto record = json::read_text<HashingRecord>(bytes);
  if (!record) return bake_failure(record.error().message());
  return std::move(*record);
}

std::expected<std::string, FootageBakeError> hashing_record_json(const HashingRecord& record) {
  for (const auto& p : record.parts) {
    if (!bytes::validate_utf8(p)) return bake_failure("path contains invalid UTF-8 characters");
  }
  return json::write_pretty(record);
}

std::optional<HashingRecord> read_hashing_record(const RecipePaths& paths) {
  auto text = read_file_text(hashing_record_path(paths));
  if (!text) return std::nullopt;
  auto record = parse_hashing_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::expected<std::vector<std::string>, FootageBakeError> hash_part_files(
    const std::vector<std::filesystem::path>& files, const HashProgress& progress) {
  // The sizes serve only the progress figures. A file whose size cannot be read adds nothing here;
  // if it cannot be opened either, the loop below reports it.
  std::uint64_t total = 0;
  for (const auto& f : files) {
    std::error_code error;
    const auto size = std::filesystem::file_size(f, error);
    if (!error) total += size;
  }
  std::uint64_t done = 0;
  std::vector<std::string> digests;
  // Left uninitialised because only the `n` bytes just read are ever passed on.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_buffer_bytes);
  for (const auto& f : files) {
    const std::string shown = bytes::utf8_lossy(f.string());
    // Without blocking, and only a regular file: a named pipe in a part's
    // place would otherwise hold the hashing for good.
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return bake_failure("opening " + shown + ": " + std::strerror(errno));
    struct stat st {};
    const bool told = ::fstat(fd, &st) == 0;
    if (!told || !S_ISREG(st.st_mode)) {
      // The error text is taken before `close`, which may change `errno`.
      const std::string why = told ? "it is not a regular file" : std::strerror(errno);
      ::close(fd);
      return bake_failure("opening " + shown + ": " + why);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    digest::Sha256Stream sha;
    while (true) {
      const ssize_t n = ::read(fd, buffer.get(), hash_buffer_bytes);
      // A signal that interrupts the read is no failure; the same read is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        return bake_failure("reading " + shown + ": " + std::strerror(error));
      }
      // An empty file ends here on its first read: it makes no progress call but still gets the
      // digest of zero bytes.
      if (n == 0) break;
      sha.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
      // Not reset between files: after a 10-byte file, the first 3 bytes of the next one report
      // 13.
      done += static_cast<std::uint64_t>(n);
      if (progress) progress(done, total);
    }
    ::close(fd);
    digests.push_back(digest::hex(sha.finish()));
  }
  return digests;
}

}  // namespace quillmost::footage_bake
