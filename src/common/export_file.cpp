/*
 * Saves bytes under a name that is still free, and makes the folder for such files. write_new_file
 * tries numbered names until one can be created, writes and flushes the bytes, and reports the
 * first error after removing its own file. own_exports_folder signals failure with an empty path,
 * which callers must check before using it as a folder.
 */
#include "common/export_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmost {

std::expected<std::filesystem::path, ExportFileError> write_new_file(
    const std::filesystem::path& folder, const std::function<std::string(unsigned copy)>& name_for,
    std::string_view bytes, unsigned most_copies) {
  auto failed = [](const std::filesystem::path& path, int error) {
    return std::unexpected(ExportFileError(
        fmt::format("could not save {}: {}", path.string(), std::generic_category().message(error))));
  };
  for (unsigned copy = 1;; ++copy) {
    const std::filesystem::path path = folder / name_for(copy);
    // O_EXCL makes the check for a free name and the creation one step, so no other process can
    // slip a file in between. A link under the name counts as taken, even a dangling one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name leads to the next copy. With most_copies 3, names 1 to 3 are tried and
      // the error names the third.
      if (errno == EEXIST && copy < most_copies) continue;
      return failed(path, errno);
    }
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // A write may take only part of the bytes, so the loop goes on from done; an interrupted
      // call is repeated.
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        error = errno;
      }
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after a failure, and an earlier error is kept over one from
    // close.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      // The file is this export's own: a partly written one goes.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return failed(path, error);
    }
    return path;
  }
}

std::filesystem::path own_exports_folder(const std::filesystem::path& data) {
  const std::filesystem::path folder = data / "exports";
  std::error_code ec;
  // mkdir makes only the last folder, so a missing data folder fails here. EEXIST may also mean a
  // plain file, which the next check turns away.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!std::filesystem::is_directory(folder, ec)) return {};
  return folder;
}

}  // namespace quillmost
